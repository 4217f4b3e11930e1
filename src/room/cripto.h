#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvex::cripto {

// Byte strings are std::string; the primitives behind this header are the platform's
// (OpenSSL on Linux), so another build can put its own behind the same names.

std::array<uint8_t, 32> Sha256(std::string_view dados);
std::array<uint8_t, 20> Sha1(std::string_view dados);
std::array<uint8_t, 32> HmacSha256(std::string_view chave, std::string_view dados);
// PBKDF2-HMAC-SHA-256 (RFC 8018): `n` bytes from a password, a salt and an iteration count.
std::string Pbkdf2Sha256(std::string_view senha, std::string_view sal, uint32_t iteracoes,
                         size_t n);
// AES-256-CBC with PKCS#7 padding. chave: 32 bytes, iv: 16 bytes.
std::string CifraAesCbc(std::string_view chave, std::string_view iv, std::string_view claro);
// nullopt when the padding or the length is wrong.
std::optional<std::string> DecifraAesCbc(std::string_view chave, std::string_view iv,
                                         std::string_view cifrado);
// AES-256-CBC without touching the padding, for callers that check it themselves; nullopt when
// the length is not a multiple of 16 or the key or vector has the wrong size.
std::optional<std::string> DecifraAesCbcCru(std::string_view chave, std::string_view iv,
                                            std::string_view cifrado);
// Cryptographically random bytes.
std::string Aleatorio(size_t n);
// Constant-time comparison of two byte strings of equal length (false when lengths differ).
bool IguaisTempoConstante(std::string_view a, std::string_view b);
// Standard base64 with padding (the WebSocket handshake uses it).
std::string Base64(std::string_view dados);

inline std::string_view Bytes(const auto& arr) {
  return std::string_view(reinterpret_cast<const char*>(arr.data()), arr.size());
}

}  // namespace tarvex::cripto
