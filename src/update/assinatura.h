#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex {

// The update manifest's detached signature: ECDSA P-256 with SHA-256, as `openssl dgst -sha256
// -sign` writes it (DER), by one of the public keys built into the program (PEM).

// The longest signature read: a DER signature of P-256 takes at most 72 bytes.
inline constexpr size_t kMaximoAssinatura = 512;

// What every DER SubjectPublicKeyInfo of an uncompressed P-256 point begins with: the
// id-ecPublicKey and prime256v1 identifiers, then a bit string holding 0x04; X and Y follow.
inline constexpr std::string_view kPrefixoP256{
    "\x30\x59\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07"
    "\x03\x42\x00\x04",
    27};

// The points (X then Y, 64 bytes each) of every P-256 public key ("BEGIN PUBLIC KEY" blocks) in
// a PEM text, in order; a block that is not such a key is skipped.
std::vector<std::string> ChavesP256(std::string_view pem);

// r then s (32 bytes each) of a DER signature; nullopt unless it is exactly one sequence of two
// positive integers of at most 256 bits in their shortest form.
std::optional<std::string> AssinaturaCrua(std::string_view der);

// Whether der signs exactly these bytes under one of the keys (points of ChavesP256).
bool AssinadoPorUma(const std::vector<std::string>& chaves, std::string_view dados,
                    std::string_view der);

// The platform's verification (OpenSSL, BCrypt): ponto is X then Y, rs is r then s.
bool VerificaEcdsaP256(std::string_view ponto, std::string_view dados, std::string_view rs);

}  // namespace tarvex
