#pragma once

#include <string_view>

namespace tarvex {

// The program's version, the same text everywhere it is reported: the state endpoint, the
// updater's comparison, the room profile and the WebSocket request.
inline constexpr char kVersao[] = "1.10.1";
// How the program names itself to the servers it talks to (User-Agent).
inline constexpr char kAgente[] = "Tarvex/1.10.1";
static_assert(std::string_view(kAgente) == std::string_view("Tarvex/1.10.1") &&
              std::string_view(kAgente).substr(7) == kVersao);

}  // namespace tarvex
