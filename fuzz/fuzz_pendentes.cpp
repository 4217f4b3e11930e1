// The lines waiting for a held log, kept in the user's data folder, where anything may change
// them: their reader must take any bytes, and what it read must come back the same once written
// again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <system_error>

#include "pasta_fuzz.h"
#include "records/pendentes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  tarvex::fuzz::PastaDeFuzz();
  tarvex::fuzz::EscreveEntrada(tarvex::arqPendentes(), dados, tamanho);
  const std::deque<tarvex::Pendente> lidas = tarvex::LePendentes();
  if (!tarvex::GuardaPendentes(lidas)) std::abort();
  const std::deque<tarvex::Pendente> outra = tarvex::LePendentes();
  if (outra.size() != lidas.size()) std::abort();
  for (size_t i = 0; i < lidas.size(); ++i) {
    if (outra[i].arq != lidas[i].arq || outra[i].linha != lidas[i].linha) std::abort();
  }
  std::error_code ec;
  std::filesystem::remove(tarvex::arqPendentes(), ec);
  return 0;
}
