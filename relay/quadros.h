#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "room/quadro_ws.h"

namespace tarvex::relay {

// What the next frame at the start of the bytes read so far amounts to.
struct Quadro {
  enum Tipo {
    Falta,    // not all there yet: `faltam` more bytes at least
    Parte,    // a fragment of a message, kept; nothing to do
    Texto,    // a whole text message (valid UTF-8) in `carga`
    Binario,  // a whole binary message in `carga`
    Ping,     // `carga` to be sent back in a pong
    Pong,
    Fechamento,  // the member closes; `codigo` its code (0: none given)
    Erro,        // the rules broken: close with `codigo` and drop the connection
  };
  Tipo tipo = Falta;
  std::string_view carga;
  size_t consumidos = 0;  // bytes of the input this frame took
  size_t faltam = 0;
  uint16_t codigo = 0;
};

// Reads the frames a client sends (RFC 6455, no extensions): masked, with the shortest length
// form, control frames whole and short, messages of at most `limite` bytes over all their
// fragments. The payload is unmasked in place; `carga` points into the input or, for a
// fragmented message, into the reader, and stays valid until the next call.
class LeitorQuadros {
 public:
  explicit LeitorQuadros(size_t limite) : limite_(limite) {}
  Quadro Proximo(char* dados, size_t n);

 private:
  size_t limite_;
  std::string partes_;  // the fragments of a message so far
  bool fragmentada_ = false, textoFragmentado_ = false, entregue_ = false;
};

// A frame as the server writes it: final, unmasked. Returns the header's length in `cab`.
size_t CabecalhoQuadro(uint8_t opcode, size_t tamanho, std::array<uint8_t, 10>& cab);

}  // namespace tarvex::relay
