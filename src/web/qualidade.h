#pragma once

#include <string>
#include <vector>

#include "base/instante.h"
#include "records/historico.h"
#include "records/queda.h"
#include "records/resumo.h"
#include "web/pedido.h"

namespace tarvex {

// How many days the quality request looks back: the calendar, and the weekly pattern.
inline constexpr int kDiasCalendario = 365;
inline constexpr int kDiasPadrao = 90;

// What the quality reply is made of, read at one moment.
struct fotoQualidade {
  Instante agora;
  std::vector<resumoDia> dias;     // the complete days of the calendar, oldest first
  std::vector<Queda> recentes;     // the last kDiasPadrao days, newest first, and the open one
  bool aberta = false;             // the last of recentes is the outage still open
  std::vector<std::string> meses;  // months with outages or summaries, newest first
  resumoDia deHoje;                // today so far
};

// "/api/qualidade" of a snapshot; the last 24 hours' monitored seconds come from hist.
Resposta RespostaQualidade(const fotoQualidade& f, historicoPing& hist);

}  // namespace tarvex
