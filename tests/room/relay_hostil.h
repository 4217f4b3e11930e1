#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "room/relay_roteirizado.h"
#include "room/sala.h"

namespace tarvex::teste {

// What a hostile-relay run looks at in the program under test.
struct SondasPrograma {
  std::function<nlohmann::json()> estado;               // /api/estado, null when it fails
  std::function<std::optional<size_t>()> memoria;       // resident bytes
  std::function<std::optional<size_t>()> avisosDaSala;  // room balloons so far, when visible
  std::function<std::string()> codigoSalvo;             // "sala" of config.json
};

// A relay that lies, played against a program that rejoins `sala` quietly at start-up through
// `relay`: a welcome naming ten members, a thousand joins and falls of fresh ids, the held members
// flapping, oversized ids and fields, events that open with no key, and a "cheia" on the quiet
// rejoin that follows. Fails the calling test (gtest assertions) when the program keeps more than
// the room holds, grows, says too much, or gives up its saved code.
void RoteiroHostil(RelayRoteirizado& relay, const Sala& sala, const SondasPrograma& sondas);

}  // namespace tarvex::teste
