#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/instante.h"

namespace tarvex {

// The one wording of durations: "59s", "2min 05s", "25h 01min".
std::string FmtDur(double segundos);
// Local "YYYY-MM-DD HH:MM:SS".
std::string Stamp(const Instante& t);
// The reverse of Stamp, in the local zone; no monotonic reading.
std::optional<Instante> LeStamp(std::string_view texto);
// A Stamp as a spreadsheet in a Brazilian locale saves it back: "dd/mm/aaaa hh:mm" or
// "dd/mm/aaaa hh:mm:ss", the day, the month and the hour with one digit or two. Seconds the
// sheet dropped read as zero, and *semSegundos says so.
std::optional<Instante> LeStampDePlanilha(std::string_view texto, bool* semSegundos = nullptr);
// System texts before storage: ";", "|", CR and LF become ",", then white space is trimmed.
std::string Limpo(std::string_view texto);
// Spreadsheet cell guard: a cleaned value starting with = + - @ or tab gets a leading "'".
std::string campoCsv(std::string_view texto);
// The inverse of campoCsv.
std::string deCsv(std::string_view texto);

}  // namespace tarvex
