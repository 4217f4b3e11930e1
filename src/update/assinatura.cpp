/*
 * Reduces PEM public keys and a DER signature to the fixed-width raw forms that VerificaEcdsaP256
 * takes, then accepts the data if one key verifies it. A key block that does not decode to the
 * P-256 layout is skipped, while a signature that strays from the strict DER form fails the whole
 * check. ChavesP256 supplies the points that AssinadoPorUma tries in order.
 */
#include "update/assinatura.h"

#include <cstdint>

namespace tarvex {
namespace {

int valorBase64(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// PEM's base64: white space between the characters, '=' only at the end.
std::optional<std::string> deBase64(std::string_view texto) {
  std::string r;
  uint32_t acumulado = 0;
  int bits = 0;
  bool fim = false;
  for (char c : texto) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      fim = true;
      continue;
    }
    const int v = valorBase64(c);
    if (v < 0 || fim) return std::nullopt;
    // Bits wait here until eight are there; at most 6 are pending, so those shifted off the top
    // were already written out. "MF" is 12 and 5, or 001100 000101: the top eight bits give 0x30
    // and four stay.
    acumulado = (acumulado << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      r += static_cast<char>((acumulado >> bits) & 0xff);
    }
  }
  return r;
}

// One DER INTEGER at the front of der, as 32 bytes; der moves past it.
std::optional<std::string> inteiro(std::string_view& der) {
  if (der.size() < 2 || der[0] != 0x02) return std::nullopt;
  const size_t n = static_cast<unsigned char>(der[1]);
  // 33 leaves room for a 32-byte value and its sign zero.
  if (n == 0 || n > 33 || der.size() < 2 + n) return std::nullopt;
  std::string_view v = der.substr(2, n);
  const auto b0 = static_cast<unsigned char>(v[0]);
  if (b0 & 0x80) return std::nullopt;  // negative
  if (b0 == 0) {
    // A leading zero only where the next byte would read as negative.
    if (n == 1 || !(static_cast<unsigned char>(v[1]) & 0x80)) return std::nullopt;
    v.remove_prefix(1);
  }
  if (v.size() > 32) return std::nullopt;
  der.remove_prefix(2 + n);
  // Left padding keeps the value and fixes the width: a 31-byte r gets one zero byte in front, so
  // s starts at byte 32 of AssinaturaCrua's result.
  return std::string(32 - v.size(), '\0') + std::string(v);
}

}  // namespace

std::vector<std::string> ChavesP256(std::string_view pem) {
  constexpr std::string_view kInicio = "-----BEGIN PUBLIC KEY-----";
  constexpr std::string_view kFim = "-----END PUBLIC KEY-----";
  std::vector<std::string> chaves;
  for (size_t i = pem.find(kInicio); i != std::string_view::npos; i = pem.find(kInicio, i)) {
    i += kInicio.size();
    const size_t f = pem.find(kFim, i);
    if (f == std::string_view::npos) break;
    auto der = deBase64(pem.substr(i, f - i));
    // 27 prefix bytes and 64 of point make 91. Cutting the prefix also takes off the 0x04, leaving
    // X then Y.
    if (der && der->size() == kPrefixoP256.size() + 64 && der->starts_with(kPrefixoP256)) {
      chaves.push_back(der->substr(kPrefixoP256.size()));
    }
    i = f + kFim.size();
  }
  return chaves;
}

std::optional<std::string> AssinaturaCrua(std::string_view der) {
  if (der.size() < 2 || der[0] != 0x30) return std::nullopt;
  const size_t n = static_cast<unsigned char>(der[1]);
  if (n >= 0x80 || der.size() != 2 + n) return std::nullopt;  // short form only: at most 70
  der.remove_prefix(2);
  auto r = inteiro(der);
  if (!r) return std::nullopt;
  auto s = inteiro(der);
  if (!s || !der.empty()) return std::nullopt;
  return *r + *s;
}

bool AssinadoPorUma(const std::vector<std::string>& chaves, std::string_view dados,
                    std::string_view der) {
  auto rs = AssinaturaCrua(der);
  if (!rs) return false;
  for (const std::string& ponto : chaves) {
    if (VerificaEcdsaP256(ponto, dados, *rs)) return true;
  }
  return false;
}

}  // namespace tarvex
