#pragma once

namespace tarvex {

// The program's version, the same text everywhere it is reported: the state endpoint, the
// updater's comparison, the room profile and the WebSocket request.
inline constexpr char kVersao[] = "1.10.1";

}  // namespace tarvex
