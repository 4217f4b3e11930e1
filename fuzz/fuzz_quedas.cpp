// The outage log is the user's own file, opened and saved by spreadsheet programs: its reader
// must take any bytes.
#include <cstddef>
#include <cstdint>

#include "pasta_fuzz.h"
#include "records/dados.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  tarvex::fuzz::PastaDeFuzz();
  tarvex::fuzz::EscreveEntrada(tarvex::arqCsv(), dados, tamanho);
  for (const tarvex::Queda& q : tarvex::TodasQuedas()) {
    // Touch every field, so that a bad value would show under the sanitizers.
    volatile size_t soma = q.Causa.size() + q.Rede.size() + q.Sinal.size() + q.Obs.size() +
                           static_cast<size_t>(q.Segundos());
    (void)soma;
  }
  return 0;
}
