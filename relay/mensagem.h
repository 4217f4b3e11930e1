#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::relay {

// What a member may say to the relay.
enum class TipoMensagem {
  Batida,   // "p"
  Evento,   // {"t":"evento","d":...}
  Perfil,   // {"t":"perfil","d":...}
  Estado,   // {"t":"estado","e":...}
  Sair,     // {"t":"sair"}
  Remover,  // {"t":"remover","id":...}
  // An event or a profile longer than its cap: the connection is closed with 1009.
  GrandeDemais,
};

struct MensagemCliente {
  TipoMensagem Tipo{};
  std::string Valor;  // "d", "e" or "id", as the type asks
};

// One text message from a member. nullopt for anything to ignore: not JSON, not an object,
// an unknown type, or a known type without a valid value.
std::optional<MensagemCliente> LeMensagemCliente(std::string_view texto);

// One member as the welcome lists it.
struct MembroVisto {
  std::string Id, Estado, Perfil;
};

// The relay's messages, as JSON text.
std::string MsgSala(int64_t intervaloMs, const std::vector<MembroVisto>& outros);
std::string MsgMembro(const MembroVisto& m, bool novo);
std::string MsgEvento(std::string_view id, std::string_view d);
std::string MsgRemovido(std::string_view id);
std::string MsgIntervalo(int64_t ms);
inline constexpr std::string_view kMsgCheia = R"({"t":"cheia"})";
inline constexpr std::string_view kBatida = "p";
inline constexpr std::string_view kRespostaBatida = "q";

}  // namespace tarvex::relay
