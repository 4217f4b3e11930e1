// What an update host sends as "versao.json.sig", and the keys' PEM reader: the parsers never
// read out of bounds, and a parsed signature is always r and s of 32 bytes each.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "update/assinatura.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  std::string_view texto(reinterpret_cast<const char*>(dados), tamanho);
  if (auto rs = tarvex::AssinaturaCrua(texto); rs && rs->size() != 64) std::abort();
  for (const auto& ponto : tarvex::ChavesP256(texto)) {
    if (ponto.size() != 64) std::abort();
    // A point read from anywhere is checked by the library, not trusted.
    tarvex::VerificaEcdsaP256(ponto, texto, std::string(64, '\1'));
  }
  return 0;
}
