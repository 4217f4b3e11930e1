#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/instante.h"
#include "base/resultado.h"
#include "records/detalhe.h"
#include "records/partes_operadora.h"
#include "records/queda.h"
#include "records/resumo.h"

namespace tarvex {

// The monthly statement ("Extrato do mês"): the operator's outages of one local calendar month,
// with the month's availability from the daily summaries, printable on A4.

std::filesystem::path arqExtrato(int ano, int mes);  // pasta() / "extrato-AAAA-MM.html"

// What an outage's close-up measured inside it, counted by second (a second tested twice counts
// once, and as answered when any of its tests was). All zero without a close-up.
struct EvidenciaMedida {
  int64_t rotTestados = 0, rotRespondeu = 0;
  int64_t netTestados = 0, netSemResposta = 0;
  std::optional<int64_t> medianaRotMs;  // of the router's replies, when there was one
};

// One operator outage of the month, as its row shows it.
struct QuedaDoExtrato {
  CamposLocais ini, fim;
  int64_t segundos = 0;
  bool longa = false;  // 30 minutes or more: what a claim usually rests on
  std::string rede, sinal, obs;
  EvidenciaMedida evidencia;
};

// A day with an operator outage or a summary. The whole outage counts on the day it started.
struct DiaDoExtrato {
  int dia = 0, diaSemana = 0;  // 0 = Sunday
  bool ateAgora = false;       // today, in a month still running
  int64_t quedas = 0, segundos = 0;
  bool temResumo = false;
  int64_t semInternet = 0, monitorados = 0;
};

// Every figure the statement shows, before any of it is written as HTML.
struct FigurasExtrato {
  int ano = 0, mes = 0, diasNoMes = 0;
  CamposLocais agora;
  bool emAndamento = false;  // the period ends now, not at the month's end
  int64_t periodoSeg = 0;
  std::string rede;  // named in the heading; empty for none
  // From the summaries: time the computer was off or asleep is neither online nor offline.
  bool temResumo = false;
  int64_t monitorados = 0, semInternet = 0;
  // Tenths of a percent, rounded down: a month with any time offline never reads 100,0%.
  std::optional<int64_t> disponivelMil;  // nothing when no second was monitored
  int64_t monitoradoMil = 0;
  std::vector<QuedaDoExtrato> quedas;  // by start
  int64_t quedasSeg = 0, longas = 0, maiorSeg = 0;
  PartesOperadora partes;  // the same outages by where the path broke
  std::vector<DiaDoExtrato> dias;
  int64_t outras = 0;  // the month's outages of another cause, the quick VPN ones left out
};

// The figures for that month; nothing when the month has neither an outage nor a summary.
// quedas: any outages (the function picks the month's); resumos: daily summaries (any days;
// it picks the month's; the current day may come as a partial one); detalhe: the detail file
// of an outage by its id (start in Unix seconds), nothing when there is none.
std::optional<FigurasExtrato> FigurasDoExtrato(
    int ano, int mes, const std::vector<Queda>& quedas, const std::vector<resumoDia>& resumos,
    const std::string& rede, const Instante& agora,
    const std::function<std::optional<Detalhe>(int64_t)>& detalhe);

// The page that shows them.
std::string PaginaDoExtrato(const FigurasExtrato& f);

// PaginaDoExtrato of FigurasDoExtrato; empty when there are no figures.
std::string MontaExtrato(int ano, int mes, const std::vector<Queda>& quedas,
                         const std::vector<resumoDia>& resumos, const std::string& rede,
                         const Instante& agora,
                         const std::function<std::optional<Detalhe>(int64_t)>& detalhe);

// Reads the outage log (TodasQuedas), the summaries (TodosResumos) plus extras (today's
// partial summary, not in the file yet) and the detail files (LeDetalhe), writes
// arqExtrato(ano, mes) with a BOM like the report; an empty path without error when there is
// nothing for that month.
Resultado<std::filesystem::path> GerarExtrato(int ano, int mes, const std::string& rede,
                                              const std::vector<resumoDia>& extras,
                                              const Instante& agora = Instante::Agora());

// GerarExtrato with the outages and summaries already read, for writing several months at once.
Resultado<std::filesystem::path> EscreveExtrato(int ano, int mes, const std::vector<Queda>& quedas,
                                                const std::vector<resumoDia>& resumos,
                                                const std::string& rede, const Instante& agora);

struct mesLocal {
  int ano = 0, mes = 0;
  auto operator<=>(const mesLocal&) const = default;
};
// "novembro de 2026".
std::string mesPorExtenso(int ano, int mes);
// The months, newest first, among the twelve ending with agora's month, that have at least one
// operator outage (by its start), with how many each.
std::vector<std::pair<mesLocal, int>> MesesComOperadora(const std::vector<Queda>& quedas,
                                                        const Instante& agora);

}  // namespace tarvex
