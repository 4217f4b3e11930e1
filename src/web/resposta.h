#pragma once

#include <concepts>
#include <nlohmann/json.hpp>
#include <string>

#include "web/pedido.h"

namespace tarvex {

// A JSON reply through the one encoder, with "Cache-Control: no-store" when semCache.
Resposta respostaJSON(const nlohmann::json& valor, bool semCache);
// The same for a reply that holds ordered records (RespostaJSON of base/json_resposta.h); its
// own keys must be inserted in byte order.
template <std::same_as<nlohmann::ordered_json> Json>
Resposta respostaJSON(const Json& valor, bool semCache);
// An error reply: the message and a line feed as plain text.
Resposta respostaErro(int status, const std::string& mensagem);

}  // namespace tarvex
