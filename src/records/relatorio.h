#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/instante.h"
#include "base/resultado.h"
#include "records/queda.h"

namespace tarvex {

std::filesystem::path arqRelatorio();

// The page for these outages, generated at agora; empty when there is no counted outage
// (every outage but the quick VPN ones).
std::string MontaRelatorio(const std::vector<Queda>& quedas, const Instante& agora);

// Writes "relatorio.html" from the outage log, as generated at agora. An empty path without
// error: nothing to report.
Resultado<std::filesystem::path> GerarRelatorio(const Instante& agora);

}  // namespace tarvex
