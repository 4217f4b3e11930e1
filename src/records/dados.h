#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/instante.h"
#include "base/resultado.h"
#include "records/queda.h"

namespace tarvex {

// The data folder, recorded by PrepararPasta: what the user reads (the logs, the summaries, the
// reports) and the settings.
const std::filesystem::path& pasta();
// This computer's own state (the member id, the running copy's port and key, the open outage,
// the ping history): a folder no sync reaches, recorded by PrepararPastaMaquina; the data folder
// while none is recorded.
const std::filesystem::path& pastaMaquina();
// Creates that folder and records it; on an error nothing is recorded and the state stays in the
// data folder.
Erro PrepararPastaMaquina(const std::filesystem::path& pasta);

// Records the data folder (forgetting a machine folder recorded before), creates it and writes the
// outage log's header when the log does not exist. An error means the folder cannot be created.
Erro PrepararPasta(const std::filesystem::path& pasta);

std::filesystem::path arqCsv();
std::filesystem::path arqLog();

// Appends one line (without terminator) to a file through the pending-line queue: lines reach
// their files in the order asked for, across all files, and wait while a file cannot be written.
void anexa(const std::filesystem::path& arq, const std::string& linha);
// Tries to write the waiting lines.
void TentarPendentes();
// The same, for callers that hold trava().
void tentaPendentesSemTrava();
// The lock of the outage and event logs and of the pending-line queue.
std::mutex& trava();
// How many lines are waiting (for tests and diagnostics).
size_t quantosPendentes();

// One event line: local date and time, two spaces, the message unchanged.
void LogTxt(const Instante& quando, const std::string& mensagem);
// One outage line of the outage log.
void GravaQueda(const Queda& q);
// Every outage in the outage log, in file order; damaged lines are skipped.
std::vector<Queda> TodasQuedas();

}  // namespace tarvex
