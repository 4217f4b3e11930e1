/*
 * Converts bytes to hexadecimal text and back, two digits per byte, high half first.
 */
#include "base/hex.h"

namespace tarvex {

namespace {
constexpr char kDigitos[] = "0123456789abcdef";

int valor(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string Hex(std::string_view bytes) {
  std::string saida;
  saida.reserve(bytes.size() * 2);
  // Unsigned, so that b >> 4 stays within 0 to 15 for bytes from 0x80 up.
  for (unsigned char b : bytes) {
    saida += kDigitos[b >> 4];
    saida += kDigitos[b & 15];
  }
  return saida;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  return Hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<std::string> DeHex(std::string_view texto) {
  if (texto.size() % 2 != 0) return std::nullopt;
  std::string saida;
  saida.reserve(texto.size() / 2);
  for (size_t i = 0; i < texto.size(); i += 2) {
    int alto = valor(texto[i]), baixo = valor(texto[i + 1]);
    if (alto < 0 || baixo < 0) return std::nullopt;
    // For "7f", alto is 7 and baixo 15, giving 7 * 16 + 15 = 127.
    saida += static_cast<char>(alto << 4 | baixo);
  }
  return saida;
}

}  // namespace tarvex
