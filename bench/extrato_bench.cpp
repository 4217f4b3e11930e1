// The monthly statement: building the page of a month with 1,000 operator outages, and writing
// it from a data folder holding such a month (outage log and one detail file per outage).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "apoio/hora_local.h"
#include "records/dados.h"
#include "records/detalhe.h"
#include "records/extrato.h"

namespace tarvex {
namespace {

using teste::Em;
constexpr int kQuedas = 1000;
constexpr int kAmostras = 100;  // per detail: 30 s of lead-in, then the outage

// November 2026: an operator outage every 43 minutes, of 30 s to 40 min, plus one local outage
// in ten.
std::vector<Queda> quedasDoMes() {
  std::vector<Queda> quedas;
  Instante t = Em("2026-11-01 00:05:00");
  for (int i = 0; i < kQuedas; ++i) {
    Instante fim = t.Mais(std::chrono::seconds(30 + (i * 37) % 2400));
    quedas.push_back(Queda{t, fim, "Operadora", "Casa Silva 5G", std::to_string(40 + i % 60),
                           i % 7 == 0 ? "Roteador e modem respondiam" : ""});
    if (i % 10 == 0) {
      Instante l = fim.Mais(std::chrono::seconds(60));
      quedas.push_back(
          Queda{l, l.Mais(std::chrono::seconds(20)), "Wi-Fi/roteador", "Casa Silva 5G", "35", ""});
    }
    t = t.Mais(std::chrono::seconds(43 * 60 - 7));
  }
  return quedas;
}

std::vector<resumoDia> resumosDoMes() {
  std::vector<resumoDia> r;
  for (int dia = 1; dia <= 30; ++dia) {
    resumoDia d;
    d.dia = diaLocal{2026, 11, dia};
    d.duracao = 86400;
    d.monitorados = 80000;
    d.semInternet = 20000;
    r.push_back(d);
  }
  return r;
}

gravacao gravacaoDe(const Queda& q) {
  gravacao g;
  g.inicio = q.Inicio;
  g.fim = q.Fim;
  g.causa = q.Causa;
  for (int s = -30; s < kAmostras - 30; ++s)
    g.amostras.push_back(
        Amostra{q.Inicio.Mais(std::chrono::seconds(s)), 3 + s % 4, s < 0 ? 18 : -1});
  return g;
}

Detalhe detalheDe(const gravacao& g) {
  Detalhe d;
  d.Inicio = ms(g.inicio);
  d.Fim = ms(g.fim);
  d.Causa = g.causa;
  for (const Amostra& a : g.amostras)
    d.Amostras.push_back({ms(a.T), a.Rot, a.Net});
  return d;
}

const Instante kAgora = Em("2026-12-20 08:30:00");

void BM_MontaExtrato(benchmark::State& state) {
  const std::vector<Queda> quedas = quedasDoMes();
  const std::vector<resumoDia> resumos = resumosDoMes();
  std::map<int64_t, Detalhe> detalhes;
  for (const Queda& q : quedas)
    detalhes[q.Inicio.UnixSeg()] = detalheDe(gravacaoDe(q));
  // Each lookup hands over a copy, as reading the file would.
  auto detalhe = [&](int64_t id) -> std::optional<Detalhe> {
    auto it = detalhes.find(id);
    if (it == detalhes.end()) return std::nullopt;
    return it->second;
  };
  size_t tamanho = 0;
  for (auto _ : state) {
    std::string pagina = MontaExtrato(2026, 11, quedas, resumos, "", kAgora, detalhe);
    tamanho = pagina.size();
    benchmark::DoNotOptimize(pagina);
  }
  state.counters["bytes"] = static_cast<double>(tamanho);
}
BENCHMARK(BM_MontaExtrato)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

void BM_GerarExtrato(benchmark::State& state) {
  auto dir = std::filesystem::temp_directory_path() / "tarvex-bench-extrato";
  std::filesystem::remove_all(dir);
  PrepararPasta(dir);
  for (const Queda& q : quedasDoMes()) {
    GravaQueda(q);
    if (q.Causa == "Operadora") gravacaoDe(q).salva();
  }
  // The summaries come as extras: the data folder has no summary file of its own here.
  const std::vector<resumoDia> resumos = resumosDoMes();
  for (auto _ : state) {
    auto r = GerarExtrato(2026, 11, "", resumos, kAgora);
    if (!r || r->empty()) state.SkipWithError("no statement");
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_GerarExtrato)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace tarvex
