// The detail reader on whatever a detail file may hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pasta_fuzz.h"
#include "records/detalhe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t n) {
  tarvex::fuzz::PastaDeFuzz();
  tarvex::fuzz::EscreveEntrada(tarvex::pastaDetalhes() / "1.csv", dados, n);
  auto d = tarvex::LeDetalhe(1);
  if (!d.ok()) std::abort();  // the file is there
  return 0;
}
