#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvex {

// What the relay and the other members say is checked here before anything of it is kept.

// A member id as the relay passes it on: 16 to 64 characters that need no escaping in a URL.
// Ids made by this program are 32 hex digits; a hand-edited one of 16 or more stays usable.
inline constexpr size_t kMinIdMembro = 16;
inline constexpr size_t kMaxIdMembro = 64;
bool IdMembroValido(std::string_view id);

// A member's state: "online", "offline" or the word it gave when it left; 1 to 16 lower-case
// ASCII letters (the program's own words are at most 8).
inline constexpr size_t kMaxEstado = 16;
bool EstadoValido(std::string_view estado);

// A member's name, as sent and as kept: longer ones are cut (a name hand-edited in the settings
// must not make the profile too long for the relay, which would then refuse this member).
inline constexpr size_t kMaxNome = 30;

// A sealed profile or event in text form. Ours are under 400 characters; our relay refuses more
// than 1024, others may take up to 4096, so that is the bound here.
inline constexpr size_t kMaxSelado = 4096;
bool SeladoValido(std::string_view texto);

// A version text: at most 32 characters of digits, letters and ".-+~"; anything else is empty.
inline constexpr size_t kMaxVersao = 32;
std::string VersaoAlheia(std::string_view versao);

// A text another member wrote (its name, an outage's cause), as it may be shown and notified:
// invalid UTF-8 dropped, control characters (C0, DEL, C1), bidirectional marks, embeddings,
// overrides and isolates, and line and paragraph separators removed, outer spaces trimmed, cut
// to `maximo` characters (code points).
std::string TextoAlheio(std::string_view texto, size_t maximo);

}  // namespace tarvex
