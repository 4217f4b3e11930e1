#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/instante.h"
#include "monitor/aberta.h"

namespace tarvex {

// The in-progress file: the open outage, rewritten every cycle while it lasts, so that an outage
// still open when the program or the computer stopped is recorded at the next start.
std::filesystem::path arqAberta();

// Its one line: start | causes joined by "," | cleaned network name | signal | the last time the
// outage was known to be open.
std::string linhaAberta(const aberta& o, const Instante& agora);
// The outage and its last known time, or nothing when the line does not read.
std::optional<std::pair<aberta, Instante>> leLinhaAberta(std::string_view linha);

// Rewrites the file; errors are ignored (the next cycle tries again).
void gravaAberta(const aberta& o, const Instante& agora);
// The file's content, or nothing when it cannot be read (a missing file included).
std::optional<std::string> leAberta();
void apagaAberta();

}  // namespace tarvex
