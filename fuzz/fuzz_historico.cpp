// The ping history's loader on whatever a daily file may hold, then the chart's reads and a
// few new seconds on top of what was loaded.
#include <stdlib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/instante.h"
#include "records/dados.h"
#include "records/historico.h"

namespace {

std::filesystem::path& pastaFuzz() {
  static std::filesystem::path caminho;
  return caminho;
}

void apaga() {
  std::error_code ec;
  std::filesystem::remove_all(pastaFuzz(), ec);
}

tarvex::Instante& agora() {
  static tarvex::Instante t;
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A zone with daylight-saving history, so local times meet real rules.
  setenv("TZ", "America/Sao_Paulo", 1);
  tzset();
  std::string modelo =
      (std::filesystem::temp_directory_path() / "tarvex-fuzz-historico-XXXXXX").string();
  if (!mkdtemp(modelo.data())) std::abort();
  pastaFuzz() = modelo;
  std::atexit(apaga);
  if (tarvex::PrepararPasta(pastaFuzz())) std::abort();
  std::filesystem::create_directories(tarvex::pastaHistPing());
  agora() = *tarvex::LeLocal("2024-03-10 12:00:00");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t n) {
  std::FILE* f = std::fopen((tarvex::pastaHistPing() / "2024-03-10.csv").c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(dados, 1, n, f);
  std::fclose(f);

  tarvex::historicoPing h;
  h.carrega(agora());
  int64_t s = agora().UnixSeg();
  (void)h.trecho(s - tarvex::historicoPing::kJanela, s + 1, 450);
  (void)h.trecho(INT64_MIN, INT64_MAX, 0);
  (void)h.inicio(agora());
  h.adiciona(agora(), 1, -1);
  h.adiciona(agora().Mais(std::chrono::seconds(3)), -2, 7);
  h.encerra();
  return 0;
}
