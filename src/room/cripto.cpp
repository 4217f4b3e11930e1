/*
 * Supplies random bytes, a byte comparison that does not stop at the first difference, and a
 * padded base64 encoder. The functions share no state and need no order of calls. The room code
 * draws codes and vectors from the first, checks tags with the second and builds its base64url on
 * the third.
 */
#include "room/cripto.h"

#include <cstdint>

#include "base/aleatorio.h"

// The parts of cripto.h that need no platform library.
namespace tarvex::cripto {

std::string Aleatorio(size_t n) {
  return BytesAleatorios(n);
}

bool IguaisTempoConstante(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Every byte pair is looked at; volatile keeps the compiler from stopping at the first
  // difference.
  volatile uint8_t diferenca = 0;
  for (size_t i = 0; i < a.size(); ++i)
    diferenca = diferenca | static_cast<uint8_t>(a[i] ^ b[i]);
  return diferenca == 0;
}

std::string Base64(std::string_view dados) {
  static constexpr char kAlfabeto[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string saida;
  // Four characters for each started group of three bytes: 4 bytes give 4 * ((4 + 2) / 3) = 8.
  saida.reserve(4 * ((dados.size() + 2) / 3));
  size_t i = 0;
  for (; i + 3 <= dados.size(); i += 3) {
    // The uint8_t cast must come before the widening: where char is signed, a byte above 0x7F
    // would otherwise spread ones over its neighbours' bits.
    uint32_t v = (uint32_t(uint8_t(dados[i])) << 16) | (uint32_t(uint8_t(dados[i + 1])) << 8) |
                 uint8_t(dados[i + 2]);
    saida += kAlfabeto[v >> 18];
    saida += kAlfabeto[(v >> 12) & 63];
    saida += kAlfabeto[(v >> 6) & 63];
    saida += kAlfabeto[v & 63];
  }
  size_t resto = dados.size() - i;
  if (resto > 0) {
    // Absent bytes count as zero: the single byte 0x4D gives v = 0x4D0000, indexes 19 and 16,
    // hence "TQ==".
    uint32_t v = uint32_t(uint8_t(dados[i])) << 16;
    if (resto == 2) v |= uint32_t(uint8_t(dados[i + 1])) << 8;
    saida += kAlfabeto[v >> 18];
    saida += kAlfabeto[(v >> 12) & 63];
    saida += resto == 2 ? kAlfabeto[(v >> 6) & 63] : '=';
    saida += '=';
  }
  return saida;
}

}  // namespace tarvex::cripto
