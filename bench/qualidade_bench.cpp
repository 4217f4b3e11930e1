// The quality figures: summarising a whole day's ping file, and the quality request with ten
// years of summaries and 100,000 outages.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/app.h"
#include "records/dados.h"
#include "records/resumo.h"
#include "records/textos.h"

namespace tarvex {
namespace {

const char* kCausas[] = {"Operadora", "Wi-Fi/roteador", "Repetidor", "DNS",
                         "VPN",       "Modem principal"};

// Wipes what an earlier run left under the same name. Callers run it first, since the record
// functions used afterwards are given no folder.
std::filesystem::path pastaNova(const char* nome) {
  auto p = std::filesystem::temp_directory_path() / (std::string("tarvex-bench-") + nome);
  std::filesystem::remove_all(p);
  PrepararPasta(p);
  return p;
}

// Reads in 64 KiB blocks until fread returns zero. A file that can't be opened gives an empty
// string.
std::string leTudo(const std::filesystem::path& arq) {
  std::string s;
  std::FILE* f = std::fopen(arq.c_str(), "rb");
  char buf[65536];
  size_t n;
  while (f && (n = std::fread(buf, 1, sizeof buf, f)) > 0)
    s.append(buf, n);
  if (f) std::fclose(f);
  return s;
}

// A full day, every second, and 100 outages in it; read from disk and summarised.
void BM_ResumeDia(benchmark::State& state) {
  pastaNova("resumo");
  const diaLocal dia{2024, 3, 5};
  const int64_t ini = inicioDoDia(dia);
  std::filesystem::create_directories(pastaHistPing());
  const auto arq = pastaHistPing() / (dia.texto() + ".csv");
  {
    std::FILE* f = std::fopen(arq.c_str(), "wb");
    std::fputs("\xEF\xBB\xBFHora;Roteador_ms;Internet_ms\r\n", f);
    for (int64_t s = ini; s < ini + 86400; ++s) {
      std::fprintf(f, "%s;%d;%s\r\n", Stamp(Instante::DeUnixSeg(s)).c_str(),
                   static_cast<int>(s % 40), s % 97 == 0 ? "falhou" : "23");
    }
    std::fclose(f);
  }
  std::vector<Queda> quedas;
  for (int i = 0; i < 100; ++i) {
    // Starts are 800 s apart, so the last outage begins 79,200 s into the day and ends 30 s later,
    // well inside the 86,400.
    Instante q = Instante::DeUnixSeg(ini + i * 800);
    quedas.push_back({q, q.Mais(std::chrono::seconds(30)), kCausas[i % 6], "Casa", "", ""});
  }
  for (auto _ : state) {
    // leTudo is called inside the loop so that reading the disk is part of the time; writing the
    // file above is not.
    auto r = ResumeArquivo(dia, leTudo(arq), quedas);
    // The expected count is one per line of the file, so seconds whose internet ping reads
    // "falhou" must count as monitored too.
    if (!r || r->monitorados != 86400) state.SkipWithError("wrong summary");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ResumeDia)->Unit(benchmark::kMillisecond);

// Ten years of summaries, 100,000 outages over them (newest first), 48 hours of pings.
void BM_PedidoQualidade(benchmark::State& state) {
  pastaNova("qualidade");
  App app;
  historicoPing hist;
  app.hist = &hist;
  // A fixed clock, 14 hours after the start of 20 December 2026, keeps the data and the answer
  // independent of the day the benchmark runs.
  const Instante agora = Instante::DeUnixSeg(inicioDoDia({2026, 12, 20}) + 14 * 3600);
  app.agora = [agora] { return agora; };
  diaLocal d = diaDe(agora);
  std::vector<resumoDia> dias;
  for (int i = 0; i < 3650; ++i) {
    // Steps back before filling, so the newest summary is for 19 December and the current day has
    // none.
    d = diaAnterior(d);
    resumoDia r;
    r.dia = d;
    r.duracao = 86400;
    r.monitorados = 80000 + i % 6000;
    r.semInternet = i % 900;
    r.quedas = {i % 3, i % 2, 0, i % 5 == 0, 1, 0};
    r.rotMediana = 3;
    r.rotP95 = 9;
    r.netMediana = 14 + i % 7;
    r.netP95 = 40 + i % 30;
    dias.push_back(r);
  }
  // Built from the newest day backwards, then turned round so that the summaries go in oldest
  // first, unlike the outages.
  std::reverse(dias.begin(), dias.end());
  // Integer division gives 3,153 s. The oldest of the 100,000 outages then starts 315,296,907 s
  // before now, just inside the 315,360,000 s of summaries, and the longest, 304 s, can't reach
  // the next.
  const int64_t passo = 3650 * 86400 / 100'000;
  app.vivo.com([&](vivoApp& v) {
    v.resumos = std::move(dias);
    for (int64_t i = 0; i < 100'000; ++i) {
      Instante q = agora.Mais(std::chrono::seconds(-60 - i * passo));
      v.quedas.push_back(
          {q, q.Mais(std::chrono::seconds(5 + i % 300)), kCausas[i % 6], "Casa", "", ""});
    }
  });
  // Adds 172,800 samples, one per second up to the second before now, with -1 in place of the
  // internet time at every multiple of 101.
  for (int64_t t = agora.UnixSeg() - 48 * 3600; t < agora.UnixSeg(); ++t)
    hist.adiciona(Instante::DeUnixSeg(t), 2, t % 101 == 0 ? -1 : 14);
  size_t bytes = 0;
  for (auto _ : state) {
    // Taking the snapshot is timed together with building the answer.
    Resposta r = RespostaQualidade(app.fotoDaQualidade(), hist);
    bytes = r.corpo.size();
    if (r.status != 200) state.SkipWithError("request failed");
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PedidoQualidade)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvex

BENCHMARK_MAIN();
