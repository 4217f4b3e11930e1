// Records: reading the outage log, loading and querying the ping history, the report (main in
// principal_sao_paulo.cpp).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "records/dados.h"
#include "records/historico.h"
#include "records/relatorio.h"
#include "records/textos.h"

namespace tarvex {
namespace {

// escreveLog picks entries with i % 6, so the divisor must follow the length of this list.
const char* kCausas[] = {"Operadora", "Wi-Fi/roteador", "Repetidor", "DNS", "VPN",
                         "Modem principal"};

// A data folder of its own for each benchmark, under the temporary folder.
std::filesystem::path pastaNova(const char* nome) {
  auto p = std::filesystem::temp_directory_path() / (std::string("tarvex-bench-") + nome);
  // Removes the remains of an earlier run, so old day files can't mix with the new data.
  std::filesystem::remove_all(p);
  PrepararPasta(p);
  return p;
}

// The log depends only on n, as it starts from a fixed instant. Steps average 1,099.5 s, so
// 100,000 outages span 109,950,000 s, about three and a half years. The longest lasts 301 s and
// the shortest step is 600 s, so they don't overlap.
void escreveLog(const std::filesystem::path& pasta, int n) {
  std::ofstream f(pasta / "quedas.csv", std::ios::binary | std::ios::trunc);
  f << "\xEF\xBB\xBFInicio;Fim;Segundos;Duracao;Causa;Rede;Sinal;Obs\r\n";
  int64_t t = 1'700'000'000;
  for (int i = 0; i < n; ++i) {
    int dur = 2 + i % 300;
    f << Stamp(Instante::DeUnixSeg(t)) << ';' << Stamp(Instante::DeUnixSeg(t + dur)) << ';' << dur
      << ';' << FmtDur(dur) << ';' << kCausas[i % 6] << ";Casa 5G;" << (40 + i % 60)
      << ";roteador respondeu em 3 de 4 testes\r\n";
    t += 600 + i % 1000;
  }
}

void BM_TodasQuedas(benchmark::State& state) {
  auto pasta = pastaNova("quedas");
  escreveLog(pasta, static_cast<int>(state.range(0)));
  size_t n = 0;
  // TodasQuedas takes no path: it relies on pastaNova having prepared the folder that escreveLog
  // then filled. Keeping the size gives the result a use after the loop.
  for (auto _ : state) n = TodasQuedas().size();
  state.counters["quedas"] = static_cast<double>(n);
}
BENCHMARK(BM_TodasQuedas)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_GerarRelatorio(benchmark::State& state) {
  auto pasta = pastaNova("relatorio");
  escreveLog(pasta, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto r = GerarRelatorio(Instante::Agora());
    // An absent or empty report marks the run as an error, so a quick failure isn't taken for a
    // good time.
    if (!r || r->empty()) state.SkipWithError("no report");
  }
}
BENCHMARK(BM_GerarRelatorio)->Arg(100'000)->Unit(benchmark::kMillisecond);

// Three full days of daily files ending now.
Instante escreveHistorico(const std::filesystem::path& pasta) {
  // Returned to the caller, so that loading uses the same instant the files end at, however long
  // the writing took.
  Instante agora = Instante::Agora();
  int64_t fim = agora.UnixSeg();
  auto dir = pasta / "historico-ping";
  std::filesystem::create_directories(dir);
  std::string dia;
  std::FILE* f = nullptr;
  // Writes 259,200 lines, both ends included. Unless the span happens to line up with midnight, it
  // touches four dates and so leaves four files.
  for (int64_t s = fim - 3 * 86400 + 1; s <= fim; ++s) {
    std::string stamp = Stamp(Instante::DeUnixSeg(s));
    // The empty dia differs from the first stamp, so a file is open before the first data line is
    // printed.
    if (stamp.compare(0, 10, dia) != 0) {
      if (f) std::fclose(f);
      dia = stamp.substr(0, 10);
      f = std::fopen((dir / (dia + ".csv")).c_str(), "wb");
      std::fputs("\xEF\xBB\xBFHora;Roteador_ms;Internet_ms\r\n", f);
    }
    std::fprintf(f, "%s;%d;%s\r\n", stamp.c_str(), static_cast<int>(s % 40),
                 s % 97 == 0 ? "falhou" : "23");
  }
  if (f) std::fclose(f);
  return agora;
}

void BM_CarregaHistorico(benchmark::State& state) {
  auto pasta = pastaNova("historico");
  Instante agora = escreveHistorico(pasta);
  for (auto _ : state) {
    // Built anew in each iteration, so that every load starts from an empty history; its
    // construction and destruction are timed as well.
    historicoPing h;
    h.carrega(agora);
    benchmark::DoNotOptimize(h.inicio(agora));
  }
}
BENCHMARK(BM_CarregaHistorico)->Unit(benchmark::kMillisecond);

void BM_Trecho48h(benchmark::State& state) {
  auto pasta = pastaNova("trecho");
  Instante agora = escreveHistorico(pasta);
  historicoPing h;
  // Loaded once, outside the loop, so that only the query is timed.
  h.carrega(agora);
  // The span is exactly kJanela long and ends one second past agora, the last second written.
  int64_t ate = agora.UnixSeg() + 1, de = ate - historicoPing::kJanela;
  size_t n = 0;
  for (auto _ : state) n = h.trecho(de, ate, 450).size();
  state.counters["baldes"] = static_cast<double>(n);
}
BENCHMARK(BM_Trecho48h)->Unit(benchmark::kMicrosecond);

// Samples of one second merge in memory: the cost of adiciona without a file write.
void BM_AdicionaMesmoSegundo(benchmark::State& state) {
  pastaNova("adiciona");
  historicoPing h;
  // Never advances, so the loop stays within one second while the router time varies from 0 to 49.
  // encerra runs after the loop and is not timed.
  Instante t = Instante::DeUnixSeg(1'700'000'000);
  int i = 0;
  for (auto _ : state) h.adiciona(t, i++ % 50, 20);
  h.encerra();
}
BENCHMARK(BM_AdicionaMesmoSegundo);

// A new second every sample: closing it includes one line written to the day's file.
void BM_AdicionaNovoSegundo(benchmark::State& state) {
  pastaNova("adiciona-novo");
  historicoPing h;
  int64_t s = 1'700'000'000;
  // Seconds follow one another without gaps, so a run of more than 86,400 iterations also crosses
  // into another date.
  for (auto _ : state) h.adiciona(Instante::DeUnixSeg(s++), 10, 20);
  h.encerra();
}
BENCHMARK(BM_AdicionaNovoSegundo);

}  // namespace
}  // namespace tarvex
