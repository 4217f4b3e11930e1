#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex {

// The room's alphabet: capitals without I and O, then 2-9. New codes index into it, so the order
// is part of every code ever made.
inline constexpr std::string_view kAlfabetoCodigo = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// The labels mixed into every derivation. Changing any byte moves every room to another id and
// other keys, cutting this computer off from all others: these are fixed for good.
inline constexpr std::string_view kRotuloApp = "tarvex-sala-v1-2026|";
inline constexpr std::string_view kRotuloId = "idsala|";
inline constexpr std::string_view kRotuloCifra = "cifra|";
inline constexpr std::string_view kRotuloMac = "mac|";

// A new random code of 12 alphabet characters (already normalized).
std::string NovoCodigo();
// Upper case, then only the alphabet's characters, in order; no length is enforced.
std::string NormalizaCodigo(std::string_view texto);
// True when the normalized text has exactly 12 characters.
bool CodigoValido(std::string_view texto);
// "K7QD-M2PX-9TZA" for a valid code; otherwise the normalized text as it is.
std::string CodigoBonito(std::string_view texto);

// SHA-256 of the application label followed by the text.
std::array<uint8_t, 32> hashSala(std::string_view texto);

// One room's identity and keys, all derived from its code. Never changed after NovaSala, so any
// task may read it without a lock; the owner replaces it as a whole.
struct Sala {
  std::string Codigo;  // normalized
  std::string Id;      // 32 lower-case hex characters: all the relay learns about the room
  std::array<uint8_t, 32> chaveCifra{};
  std::array<uint8_t, 32> chaveMac{};

  // Vector (16) + AES-256-CBC ciphertext (16 * k) + first 16 bytes of the HMAC over both.
  std::string Fecha(std::string_view claro) const;
  // The plaintext, or nullopt for anything not sealed by this room's keys; never throws and
  // tells nothing more about why.
  std::optional<std::string> Abre(std::string_view selado) const;
};

Sala NovaSala(std::string_view codigo);

// Base64url without padding, the text form of sealed bytes.
std::string b64u(std::string_view bytes);
// Trailing "=" are ignored; empty bytes when the text is not valid base64url.
std::string deB64u(std::string_view texto);

// Keeps A-Z a-z 0-9 - . _ ~ and writes every other byte as %XX (upper-case hex).
std::string escapa(std::string_view valor);
// Keys and values alternately; lines "key=escaped value" joined by "\n". A last key without a
// value is ignored.
std::string MontaMsg(const std::vector<std::string>& pares);
// The body back as a map; lines without a key are skipped, a repeated key keeps the last value.
std::map<std::string, std::string> LeMsg(std::string_view corpo);

}  // namespace tarvex
