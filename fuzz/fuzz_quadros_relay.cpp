// The relay's reader of the frames members send: any bytes, cut anywhere.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/utf8.h"
#include "relay/quadros.h"

// Keeps the unread bytes in one buffer, as a connection would, and erases each whole frame from
// its front. The run ends at an error frame, or when a frame is incomplete and the input is used
// up.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t n) {
  using namespace tarvex;
  using namespace tarvex::relay;
  if (n < 1) return 0;
  // The first byte picks how the bytes arrive: in pieces of that size.
  size_t pedaco = dados[0] + 1;
  std::string entrada(reinterpret_cast<const char*>(dados) + 1, n - 1);
  constexpr size_t kLimite = 4096;
  LeitorQuadros leitor(kLimite);
  std::string buf;
  size_t lidos = 0;
  while (lidos < entrada.size() || !buf.empty()) {
    // Once the input is used up this is 0, and the loop goes on only to read the frames left in
    // the buffer.
    size_t k = std::min(pedaco, entrada.size() - lidos);
    buf.append(entrada, lidos, k);
    lidos += k;
    Quadro q = leitor.Proximo(buf.data(), buf.size());
    if (q.tipo == Quadro::Erro) {
      if (q.codigo != kFechaProtocolo && q.codigo != kFechaTextoInvalido &&
          q.codigo != kFechaGrandeDemais) {
        std::abort();
      }
      return 0;
    }
    if (q.tipo == Quadro::Falta) {
      if (q.faltam == 0) std::abort();
      if (lidos == entrada.size()) return 0;
      continue;
    }
    // A frame that took no bytes would leave the buffer as it was and the loop would never end.
    if (q.consumidos == 0 || q.consumidos > buf.size()) std::abort();
    if (q.carga.size() > kLimite) std::abort();
    if (q.tipo == Quadro::Texto && !tarvex::Utf8Valido(q.carga)) std::abort();
    if (q.tipo == Quadro::Ping && q.carga.size() > 125) std::abort();
    buf.erase(0, q.consumidos);
  }
  return 0;
}
