#pragma once

#include <filesystem>

#include "base/resultado.h"

namespace tarvex::teste {

// Sample pages written into a data folder (its outage log and detail files replaced): the
// report of a week of May 2025 and the statement of November 2026, as users would have seen
// them the morning after. With trechos, some operator outages say where the path broke.
Resultado<std::filesystem::path> EscreveRelatorioDeExemplo(const std::filesystem::path& pasta,
                                                           bool trechos);
Resultado<std::filesystem::path> EscreveExtratoDeExemplo(const std::filesystem::path& pasta,
                                                         bool trechos);

}  // namespace tarvex::teste
