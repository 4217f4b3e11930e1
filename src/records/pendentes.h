#pragma once

// The lines that wait for a file that cannot be written (a spreadsheet holding it), kept on disk
// beside the logs so that a shutdown does not lose them: an entry a line, the file's path and the
// line itself, escaped.
#include <deque>
#include <filesystem>
#include <string>

namespace tarvex {

struct Pendente {
  std::filesystem::path arq;
  std::string linha;
};

// "pendentes.txt" in the data folder.
std::filesystem::path arqPendentes();

// The entries as the file's whole new content (renamed into place), or no file when there are
// none. False when the disk could not be brought to that.
bool GuardaPendentes(const std::deque<Pendente>& fila);

// The entries kept in the file, in order; none without a file. Damaged entries are skipped.
std::deque<Pendente> LePendentes();

}  // namespace tarvex
