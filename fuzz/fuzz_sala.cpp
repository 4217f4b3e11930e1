// The room's readers of what comes off the relay: bodies, text forms and sealed bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "room/sala.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t n) {
  static const tarvex::Sala sala = tarvex::NovaSala("K7QD-M2PX-9TZA");
  std::string_view entrada(reinterpret_cast<const char*>(dados), n);

  for (const auto& [chave, valor] : tarvex::LeMsg(entrada)) {
    // Whatever was read must survive being written and read again.
    auto deNovo = tarvex::LeMsg(tarvex::MontaMsg({chave, valor}));
    if (deNovo.size() != 1 || deNovo.begin()->first != chave || deNovo.begin()->second != valor) {
      std::abort();
    }
  }

  std::string bytes = tarvex::deB64u(entrada);
  auto claro = sala.Abre(bytes);
  // Forging a tag is out of reach; anything that opens must reseal and open the same.
  if (claro && sala.Abre(sala.Fecha(*claro)) != claro) std::abort();
  (void)sala.Abre(entrada);
  return 0;
}
