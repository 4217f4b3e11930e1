// The ping history's loader on whatever a daily file may hold, then the chart's reads and a
// few new seconds on top of what was loaded.
#include <stdlib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/instante.h"
#include "pasta_fuzz.h"
#include "records/dados.h"
#include "records/historico.h"

namespace {

tarvex::Instante& agora() {
  static tarvex::Instante t;
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A zone with daylight-saving history, so local times meet real rules.
  setenv("TZ", "America/Sao_Paulo", 1);
  tzset();
  tarvex::fuzz::PastaDeFuzz();
  agora() = *tarvex::LeLocal("2024-03-10 12:00:00");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t n) {
  tarvex::fuzz::EscreveEntrada(tarvex::pastaHistPing() / "2024-03-10.csv", dados, n);

  tarvex::historicoPing h;
  h.carrega(agora());
  int64_t s = agora().UnixSeg();
  // Whatever order the lines were in, the seconds loaded come out in order, each once.
  constexpr int64_t kJanela = tarvex::historicoPing::kJanela;
  auto segundos = h.trecho(s - kJanela, s + kJanela, static_cast<int>(2 * kJanela));
  for (size_t i = 1; i < segundos.size(); ++i) {
    if (segundos[i][0] <= segundos[i - 1][0]) std::abort();
  }
  (void)h.trecho(s - kJanela, s + 1, 450);
  (void)h.trecho(INT64_MIN, INT64_MAX, 0);
  (void)h.inicio(agora());
  h.adiciona(agora(), 1, -1);
  h.adiciona(agora().Mais(std::chrono::seconds(3)), -2, 7);
  h.encerra();
  return 0;
}
