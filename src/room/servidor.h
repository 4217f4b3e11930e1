#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvex {

// The relay's origin: "TARVEX_SERVIDOR" when set; else the one the user saved (empty: none);
// else the build's default.
std::string OrigemServidor(std::string_view doUsuario = {});
// The build's default origin, as the room dialog shows it.
std::string ServidorPadrao();
// Whether "TARVEX_SERVIDOR" decides, whatever the user saves.
bool ServidorDoAmbiente();

// What the room dialog may save as the relay's origin: "wss://host[:port]" (Sim); "ws://" on a
// loopback address (Sim) or anywhere else, a relay on the home network, only once the user has
// confirmed it (Confirmar); anything else, a path, a query or another scheme (Nao).
enum class ServidorAceito { Sim, Confirmar, Nao };
ServidorAceito ConfereServidor(std::string_view origem);

// An invitation: a code, and the relay's origin when it is not the default ("K7QD-M2PX-9TZA-4HWR
// em wss://sala.exemplo.com.br"). Reading one, the code is normalized and the origin may be
// empty (a code alone).
struct Convite {
  std::string codigo, servidor;
};
Convite LeConvite(std::string_view texto);
// The code's display form, followed by " em " and the origin when that is not the default.
std::string TextoConvite(std::string_view codigo, std::string_view servidor);

}  // namespace tarvex
