// The room's readers of what comes off the relay: bodies, text forms, sealed bytes, the second
// protocol's envelope and the cleaning of other members' texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "room/alheio.h"
#include "room/envelope.h"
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

  (void)tarvex::LeEnvelopeV2(tarvex::LeMsg(entrada));
  // A cleaned text is valid UTF-8, holds no control character, and cleaning it again changes
  // nothing.
  std::string limpo = tarvex::TextoAlheio(entrada, 30);
  for (unsigned char c : limpo) {
    if (c < 0x20 || c == 0x7F) std::abort();
  }
  if (tarvex::TextoAlheio(limpo, 30) != limpo) std::abort();
  (void)tarvex::IdMembroValido(entrada);
  (void)tarvex::VersaoAlheia(entrada);
  return 0;
}
