// The outage log is the user's own file, opened and saved by spreadsheet programs: its reader
// must take any bytes.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "records/dados.h"

namespace {

void removePasta();

// Never destroyed, so that the removal at exit can still use it.
const std::filesystem::path& pastaDeTeste() {
  static const std::filesystem::path* pasta = [] {
    std::string modelo = (std::filesystem::temp_directory_path() / "fuzz-quedas-XXXXXX").string();
    if (!mkdtemp(modelo.data())) std::abort();
    auto* p = new std::filesystem::path(modelo);
    if (tarvex::PrepararPasta(*p)) std::abort();
    std::atexit(removePasta);
    return p;
  }();
  return *pasta;
}

void removePasta() {
  std::error_code ec;
  std::filesystem::remove_all(pastaDeTeste(), ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  pastaDeTeste();
  std::FILE* f = std::fopen(tarvex::arqCsv().c_str(), "wb");
  if (!f) std::abort();
  if (tamanho > 0 && std::fwrite(dados, 1, tamanho, f) != tamanho) std::abort();
  std::fclose(f);
  for (const tarvex::Queda& q : tarvex::TodasQuedas()) {
    // Touch every field, so that a bad value would show under the sanitizers.
    volatile size_t soma = q.Causa.size() + q.Rede.size() + q.Sinal.size() + q.Obs.size() +
                           static_cast<size_t>(q.Segundos());
    (void)soma;
  }
  return 0;
}
