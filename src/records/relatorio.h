#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/instante.h"
#include "base/resultado.h"
#include "records/extrato.h"
#include "records/partes_operadora.h"
#include "records/queda.h"

namespace tarvex {

std::filesystem::path arqRelatorio();

// An outage as the report lists it.
struct QuedaDoRelatorio {
  CamposLocais ini, fim;
  int64_t segundos = 0;
  bool operadora = false;
  std::string causa, rede, sinal, obs;
};

struct CausaDoRelatorio {
  std::string causa;  // exactly as stored: an empty cause is a group of its own
  int64_t quedas = 0, segundos = 0;
};

// A day by the start of its outages: the whole outage counts on the day it started.
struct DiaDoRelatorio {
  CamposLocais dia;
  int64_t quedas = 0, segundos = 0;
};

// Every figure the report shows, before any of it is written as HTML. The counted outages are
// every outage but the quick VPN ones, which are listed apart.
struct FigurasRelatorio {
  CamposLocais primeiroInicio, ultimoFim, agora;
  int64_t quedas = 0, segundos = 0;
  int64_t daOperadora = 0;
  PartesOperadora partesDaOperadora;  // those outages by where the path broke
  int64_t maiorSeg = 0;
  CamposLocais maiorInicio;                        // on a tie, the first in the outage log
  std::vector<CausaDoRelatorio> porCausa;          // most outages first
  std::vector<DiaDoRelatorio> porDia;              // newest first
  std::vector<QuedaDoRelatorio> lista, vpn;        // newest first
  std::vector<std::pair<mesLocal, int>> extratos;  // the statements linked, newest first
};

// The figures for these outages, generated at agora; nothing when there is no counted outage.
std::optional<FigurasRelatorio> FigurasDoRelatorio(const std::vector<Queda>& quedas,
                                                   const Instante& agora);

// The page that shows them.
std::string PaginaDoRelatorio(const FigurasRelatorio& f);

// PaginaDoRelatorio of FigurasDoRelatorio; empty when there are no figures.
std::string MontaRelatorio(const std::vector<Queda>& quedas, const Instante& agora);

// Writes "relatorio.html" from the outage log, as generated at agora. An empty path without
// error: nothing to report.
Resultado<std::filesystem::path> GerarRelatorio(const Instante& agora);

}  // namespace tarvex
