#include "base/json_resposta.h"

namespace tarvex {
namespace {

// One encoder for both object kinds; only the key order differs between them.
template <class Json>
std::string codifica(const Json& valor) {
  std::string bruto = valor.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string saida;
  saida.reserve(bruto.size() + 16);
  // These bytes only occur inside strings, so escaping them across the text is safe.
  for (size_t i = 0; i < bruto.size(); ++i) {
    char c = bruto[i];
    if (c == '<') {
      saida += "\\u003c";
    } else if (c == '>') {
      saida += "\\u003e";
    } else if (c == '&') {
      saida += "\\u0026";
    } else if (c == '\xE2' && i + 2 < bruto.size() && bruto[i + 1] == '\x80' &&
               (bruto[i + 2] == '\xA8' || bruto[i + 2] == '\xA9')) {
      saida += bruto[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      saida += c;
    }
  }
  saida += '\n';
  return saida;
}

}  // namespace

std::string RespostaJSON(const nlohmann::json& valor) {
  return codifica(valor);
}

template <std::same_as<nlohmann::ordered_json> Json>
std::string RespostaJSON(const Json& valor) {
  return codifica(valor);
}
template std::string RespostaJSON(const nlohmann::ordered_json& valor);

}  // namespace tarvex
