/*
 * Translates between JSON text and the relay's own structures. LeMensagemCliente runs the cheap
 * tests first (the bare heartbeat, the size, the first character) and parses only what passes
 * them; its result tells the caller apart what to ignore, nullopt, from a value over its cap,
 * GrandeDemais. The Msg functions go the other way, all through texto, so escaping is done in one
 * place.
 */
#include "relay/mensagem.h"

#include <nlohmann/json.hpp>

#include "relay/config.h"
#include "relay/pedido.h"

namespace tarvex::relay {

namespace {

using nlohmann::json;

// Values only ever come from parsed JSON (valid UTF-8), but the encoder must never throw.
std::string texto(const json& j) {
  // The -1 gives compact output on one line; replace puts U+FFFD where bytes are not valid UTF-8.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

const std::string* campoTexto(const json& j, const char* chave) {
  auto it = j.find(chave);
  if (it == j.end() || !it->is_string()) return nullptr;
  // Points into j, so it is valid only while j lives; the callers below copy the string into their
  // result.
  return it->get_ptr<const std::string*>();
}

}  // namespace

std::optional<MensagemCliente> LeMensagemCliente(std::string_view t) {
  if (t == kBatida) return MensagemCliente{TipoMensagem::Batida, {}};
  if (t.size() > kLimiteMensagem || t.empty() || t.front() != '{') return std::nullopt;
  // The false makes a syntax error a discarded value instead of an exception.
  json j = json::parse(t, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  const std::string* tipo = campoTexto(j, "t");
  if (!tipo) return std::nullopt;
  if (*tipo == "sair") return MensagemCliente{TipoMensagem::Sair, {}};
  if (*tipo == "evento") {
    const std::string* d = campoTexto(j, "d");
    if (!d || d->empty()) return std::nullopt;
    // Counted in bytes after unescaping: 1024 pass, 1025 do not.
    if (d->size() > kLimiteEvento) return MensagemCliente{TipoMensagem::GrandeDemais, {}};
    return MensagemCliente{TipoMensagem::Evento, *d};
  }
  if (*tipo == "perfil") {
    const std::string* d = campoTexto(j, "d");
    // Tested before PerfilValido, so that an overlong profile is reported as too large and not
    // just ignored.
    if (d && d->size() > kLimitePerfil) return MensagemCliente{TipoMensagem::GrandeDemais, {}};
    if (!d || !PerfilValido(*d)) return std::nullopt;
    return MensagemCliente{TipoMensagem::Perfil, *d};
  }
  if (*tipo == "estado") {
    // A goodbye's reason. "online" is not one: a member that left would stay online for good.
    const std::string* e = campoTexto(j, "e");
    if (!e || e->empty() || e->size() > kLimiteEstado || *e == "online") {
      return std::nullopt;
    }
    return MensagemCliente{TipoMensagem::Estado, *e};
  }
  if (*tipo == "remover") {
    const std::string* id = campoTexto(j, "id");
    if (!id || !MembroValido(*id)) return std::nullopt;
    return MensagemCliente{TipoMensagem::Remover, *id};
  }
  return std::nullopt;
}

std::string MsgSala(int64_t intervaloMs, const std::vector<MembroVisto>& outros) {
  // Made an array from the start: with no other members it is sent as [], where a default json
  // would give null.
  json membros = json::array();
  for (const auto& m : outros) {
    membros.push_back({{"id", m.Id}, {"estado", m.Estado}, {"perfil", m.Perfil}});
  }
  return texto({{"t", "sala"}, {"intervalo", intervaloMs}, {"membros", std::move(membros)}});
}

std::string MsgMembro(const MembroVisto& m, bool novo) {
  return texto(
      {{"t", "membro"}, {"id", m.Id}, {"estado", m.Estado}, {"perfil", m.Perfil}, {"novo", novo}});
}

std::string MsgEvento(std::string_view id, std::string_view d) {
  return texto({{"t", "evento"}, {"id", id}, {"d", d}});
}

std::string MsgRemovido(std::string_view id) {
  return texto({{"t", "removido"}, {"id", id}});
}

std::string MsgIntervalo(int64_t ms) {
  return texto({{"t", "intervalo"}, {"ms", ms}});
}

}  // namespace tarvex::relay
