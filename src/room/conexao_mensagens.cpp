// What goes over the wire besides the sealed bodies: the relay's JSON messages, ours, and the
// room's address.
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/json_resposta.h"
#include "room/conexao.h"

namespace tarvex {
namespace {

using json = nlohmann::json;

// Each reader leaves `destino` alone when the key is missing or null, and fails on another type.
bool leTexto(const json& o, const char* chave, std::string& destino) {
  auto it = o.find(chave);
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  destino = it->get<std::string>();
  return true;
}

bool leInteiro(const json& o, const char* chave, int64_t& destino) {
  auto it = o.find(chave);
  if (it == o.end() || it->is_null()) return true;
  // Tests the stored JSON type, not the value: 20000 passes, while 20000.0 is a float and makes
  // the whole message fail.
  if (!it->is_number_integer()) return false;
  // The library keeps non-negative numbers as unsigned, so 9223372036854775808 gets this far;
  // without this test the conversion below would turn it negative.
  if (it->is_number_unsigned() &&
      it->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return false;
  }
  destino = it->get<int64_t>();
  return true;
}

bool leBooleano(const json& o, const char* chave, bool& destino) {
  auto it = o.find(chave);
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_boolean()) return false;
  destino = it->get<bool>();
  return true;
}

std::optional<msgServidor> decodifica(std::string_view texto) {
  // With exceptions off, a syntax error yields a discarded value, which the next line turns into
  // nullopt.
  json j = json::parse(texto.begin(), texto.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  msgServidor m;
  // Keys not listed here are ignored. A message without "t" still decodes, with an empty type that
  // matches no branch of recebe.
  if (!leTexto(j, "t", m.t) || !leTexto(j, "id", m.id) || !leTexto(j, "estado", m.estado) ||
      !leTexto(j, "perfil", m.perfil) || !leTexto(j, "d", m.d) || !leBooleano(j, "novo", m.novo) ||
      !leInteiro(j, "intervalo", m.intervalo) || !leInteiro(j, "ms", m.ms)) {
    return std::nullopt;
  }
  auto membros = j.find("membros");
  if (membros != j.end() && !membros->is_null()) {
    if (!membros->is_array()) return std::nullopt;
    for (const json& e : *membros) {
      msgServidor::Membro mb;
      // A null entry stays in the list as a Membro with empty fields, but one malformed entry
      // rejects the whole message.
      if (!e.is_null()) {
        if (!e.is_object() || !leTexto(e, "id", mb.id) || !leTexto(e, "estado", mb.estado) ||
            !leTexto(e, "perfil", mb.perfil)) {
          return std::nullopt;
        }
      }
      m.membros.push_back(std::move(mb));
    }
  }
  return m;
}

}  // namespace

std::optional<msgServidor> LeMsgServidor(std::string_view texto) {
  try {
    return decodifica(texto);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string jsonMsg(const std::vector<std::string>& pares) {
  // Starting from an object rather than a default json makes an empty list give {} instead of
  // null.
  json o = json::object();
  // With three texts only i = 0 runs, dropping the odd key; a repeated key keeps its last value.
  for (size_t i = 0; i + 1 < pares.size(); i += 2)
    o[pares[i]] = pares[i + 1];
  std::string texto = RespostaJSON(o);
  texto.pop_back();  // the replies' line feed
  return texto;
}

std::string EnderecoSala(std::string_view origem, const Sala& sala, std::string_view membro,
                         std::string_view perfil) {
  std::string e(origem);
  // Any Versao other than 2 takes the v1 path.
  e += sala.Versao == 2 ? "/v2/sala/" : "/v1/sala/";
  e += escapa(sala.Id);
  e += "?membro=";
  e += escapa(membro);
  e += "&perfil=";
  e += escapa(perfil);
  return e;
}

}  // namespace tarvex
