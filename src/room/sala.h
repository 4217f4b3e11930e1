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

// The second protocol's derivation: PBKDF2-HMAC-SHA-256 over the normalized code with this salt
// and count gives a master key; HKDF-SHA-256 (no salt) expands it once per label. Fixed for good,
// like the labels above.
inline constexpr std::string_view kSalV2 = "tarvex-sala-v2|pbkdf2";
inline constexpr uint32_t kIteracoesV2 = 600000;
inline constexpr std::string_view kInfoIdV2 = "tarvex-sala-v2|id";
inline constexpr std::string_view kInfoCifraV2 = "tarvex-sala-v2|cifra";
inline constexpr std::string_view kInfoMacV2 = "tarvex-sala-v2|mac";

// A code's length says its protocol: 12 characters a first-protocol room, 16 a second's.
inline constexpr size_t kTamCodigoV1 = 12;
inline constexpr size_t kTamCodigoV2 = 16;

// A new random code of 16 alphabet characters (already normalized): new rooms are v2.
std::string NovoCodigo();
// Upper case, then only the alphabet's characters, in order; no length is enforced.
std::string NormalizaCodigo(std::string_view texto);
// 1 or 2 for a normalized text of 12 or 16 characters; 0 for anything else.
int VersaoCodigo(std::string_view texto);
// True when the normalized text has 12 or 16 characters.
bool CodigoValido(std::string_view texto);
// "K7QD-M2PX-9TZA" or "K7QD-M2PX-9TZA-4HWR" for a valid code; otherwise the normalized text.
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
  int Versao = 1;         // of the code: 1 or 2
  bool Derivada = false;  // false for a room known by its code only (SalaSemChaves)

  // Vector (16) + AES-256-CBC ciphertext (16 * k) + first 16 bytes of the HMAC over both.
  std::string Fecha(std::string_view claro) const;
  // The same with the vector given: for the published test vectors only.
  std::string FechaComVetor(std::string_view iv, std::string_view claro) const;
  // The plaintext, or nullopt for anything not sealed by this room's keys; never throws and
  // tells nothing more about why.
  std::optional<std::string> Abre(std::string_view selado) const;
};

// The room of a code with its id and keys. For a 16-character code this is the slow derivation
// (600,000 iterations: a noticeable fraction of a second), to be run off any thread that others
// wait for.
Sala NovaSala(std::string_view codigo);
// The room of a code before its derivation: the code and its version, no id, no keys. A
// 12-character code's is derived at once (it costs three hashes).
Sala SalaSemChaves(std::string_view codigo);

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
