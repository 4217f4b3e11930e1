// The detail reader on whatever a detail file may hold.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "records/dados.h"
#include "records/detalhe.h"

namespace {

std::filesystem::path& pastaFuzz() {
  static std::filesystem::path caminho;
  return caminho;
}

void apaga() {
  std::error_code ec;
  std::filesystem::remove_all(pastaFuzz(), ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string modelo =
      (std::filesystem::temp_directory_path() / "tarvex-fuzz-detalhe-XXXXXX").string();
  if (!mkdtemp(modelo.data())) std::abort();
  pastaFuzz() = modelo;
  std::atexit(apaga);
  if (tarvex::PrepararPasta(pastaFuzz())) std::abort();
  std::filesystem::create_directories(tarvex::pastaDetalhes());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t n) {
  std::FILE* f = std::fopen((tarvex::pastaDetalhes() / "1.csv").c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(dados, 1, n, f);
  std::fclose(f);

  auto d = tarvex::LeDetalhe(1);
  if (!d.ok()) std::abort();  // the file is there
  return 0;
}
