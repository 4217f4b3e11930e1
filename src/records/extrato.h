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
#include "records/queda.h"
#include "records/resumo.h"

namespace tarvex {

// The monthly statement ("Extrato do mês"): the operator's outages of one local calendar month,
// with the month's availability from the daily summaries, printable on A4.

std::filesystem::path arqExtrato(int ano, int mes);  // pasta() / "extrato-AAAA-MM.html"

// The page for that month; empty when the month has neither an outage nor a summary.
// quedas: any outages (the function picks the month's); resumos: daily summaries (any days;
// it picks the month's; the current day may come as a partial one); detalhe: the detail file
// of an outage by its id (start in Unix seconds), nothing when there is none.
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
