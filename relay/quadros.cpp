/*
 * Splits a client's bytes into WebSocket frames and builds the headers of the server's own. While
 * a frame is incomplete, Proximo returns Falta and leaves the bytes as they were, so the caller
 * repeats them with more behind. Once it is complete the payload is unmasked in place, so those
 * bytes must not be passed again. Fragments gather in partes_ until the final one; control frames
 * arriving between them leave it alone.
 */
#include "relay/quadros.h"

#include <cstring>

#include "base/utf8.h"

namespace tarvex::relay {
namespace {

Quadro erro(uint16_t codigo) {
  Quadro q;
  q.tipo = Quadro::Erro;
  q.codigo = codigo;
  return q;
}

Quadro falta(size_t n) {
  Quadro q;
  q.faltam = n;
  return q;
}

// Codes a peer may send in a close frame.
bool codigoValido(uint16_t c) {
  return (c >= 1000 && c <= 1003) || (c >= 1007 && c <= 1014) || (c >= 3000 && c <= 4999);
}

void desmascara(char* p, size_t n, const unsigned char* chave) {
  // Eight bytes at a time: the mask repeats every four.
  uint64_t m = 0;
  // Key byte i goes to bits 8*i, matching what memcpy loads on a little-endian machine.
  for (int i = 0; i < 8; ++i)
    m |= static_cast<uint64_t>(chave[i % 4]) << (8 * i);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t v;
    std::memcpy(&v, p + i, 8);
    v ^= m;
    std::memcpy(p + i, &v, 8);
  }
  // The tail starts at a multiple of eight, so the key is still in step: of 13 bytes, the last
  // five use key bytes 0, 1, 2, 3, 0.
  for (; i < n; ++i)
    p[i] = static_cast<char>(p[i] ^ static_cast<char>(chave[i % 4]));
}

}  // namespace

Quadro LeitorQuadros::Proximo(char* dados, size_t n) {
  // The previous call's `carga` pointed into partes_, so it could not be emptied until now.
  // Swapping with a new string gives the memory back, where clear() could keep it.
  if (entregue_) {
    std::string().swap(partes_);
    fragmentada_ = entregue_ = false;
  }
  if (n < 2) return falta(2 - n);
  const auto* b = reinterpret_cast<const unsigned char*>(dados);
  bool fin = b[0] & 0x80;
  uint8_t op = b[0] & 0x0F;
  uint64_t tamanho = b[1] & 0x7F;
  // No extension was agreed, so no reserved bit may be set; clients must mask.
  if ((b[0] & 0x70) || !(b[1] & 0x80)) return erro(kFechaProtocolo);
  bool controle = op >= kOpFechamento;
  if (op != kOpContinuacao && op != kOpTexto && op != kOpBinario && op != kOpFechamento &&
      op != kOpPing && op != kOpPong) {
    return erro(kFechaProtocolo);
  }
  if (controle && (!fin || tamanho > 125)) return erro(kFechaProtocolo);
  // The header is 6, 8 or 14 bytes long, the four of the mask included.
  size_t extra = tamanho == 126 ? 2 : tamanho == 127 ? 8 : 0;
  size_t cabecalho = 2 + extra + 4;
  if (n < cabecalho) return falta(cabecalho - n);
  if (extra) {
    tamanho = 0;
    for (size_t i = 0; i < extra; ++i)
      tamanho = (tamanho << 8) | b[2 + i];
    // Only the shortest form passes: 100 sent in two bytes or 65535 sent in eight is refused, as
    // is a 64-bit length with its top bit set.
    if ((extra == 2 && tamanho < 126) || (extra == 8 && (tamanho >> 63 || tamanho <= 0xFFFF))) {
      return erro(kFechaProtocolo);
    }
  }
  if (!controle) {
    // A continuation needs an open message, and a new message needs none open. The limit below
    // keeps partes_ within limite_, so its subtraction cannot wrap.
    if ((op == kOpContinuacao) != fragmentada_) return erro(kFechaProtocolo);
    // Refused before its payload arrives, so it is never held.
    if (tamanho > limite_ - partes_.size()) return erro(kFechaGrandeDemais);
  }
  if (n - cabecalho < tamanho) return falta(cabecalho + tamanho - n);
  char* carga = dados + cabecalho;
  auto t = static_cast<size_t>(tamanho);
  desmascara(carga, t, b + 2 + extra);

  Quadro q;
  q.consumidos = cabecalho + t;
  q.carga = std::string_view(carga, t);
  switch (op) {
    case kOpPing:
      q.tipo = Quadro::Ping;
      return q;
    case kOpPong:
      q.tipo = Quadro::Pong;
      return q;
    case kOpFechamento: {
      if (t == 1) return erro(kFechaProtocolo);
      if (t >= 2) {
        // `b` looks at the same buffer as `carga`, so these bytes are already unmasked: 0x03 0xE8
        // is 1000.
        q.codigo = static_cast<uint16_t>((b[cabecalho] << 8) | b[cabecalho + 1]);
        if (!codigoValido(q.codigo)) return erro(kFechaProtocolo);
        if (!Utf8Valido(q.carga.substr(2))) return erro(kFechaTextoInvalido);
      }
      q.tipo = Quadro::Fechamento;
      q.carga = {};
      return q;
    }
    default:
      break;
  }
  bool texto = op == kOpTexto || (op == kOpContinuacao && textoFragmentado_);
  if (!fin || fragmentada_) {
    // Continuations do not carry the type, so the first fragment's is remembered.
    if (!fragmentada_) {
      fragmentada_ = true;
      textoFragmentado_ = op == kOpTexto;
    }
    partes_.append(carga, t);
    if (!fin) {
      q.tipo = Quadro::Parte;
      q.carga = {};
      return q;
    }
    entregue_ = true;
    q.carga = partes_;
  }
  // Checked over the whole message, since a character may be split between two fragments.
  if (texto && !Utf8Valido(q.carga)) return erro(kFechaTextoInvalido);
  q.tipo = texto ? Quadro::Texto : Quadro::Binario;
  return q;
}

size_t CabecalhoQuadro(uint8_t opcode, size_t tamanho, std::array<uint8_t, 10>& cab) {
  cab[0] = static_cast<uint8_t>(0x80 | opcode);
  if (tamanho <= 125) {
    cab[1] = static_cast<uint8_t>(tamanho);
    return 2;
  }
  // For example, 300 becomes 126, 0x01, 0x2C.
  if (tamanho <= 0xFFFF) {
    cab[1] = 126;
    cab[2] = static_cast<uint8_t>(tamanho >> 8);
    cab[3] = static_cast<uint8_t>(tamanho);
    return 4;
  }
  cab[1] = 127;
  for (int i = 0; i < 8; ++i)
    cab[2 + i] = static_cast<uint8_t>(static_cast<uint64_t>(tamanho) >> (8 * (7 - i)));
  return 10;
}

}  // namespace tarvex::relay
