// The relay's messages as the room connection reads them, and our own JSON messages.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "room/conexao.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t n) {
  std::string_view entrada(reinterpret_cast<const char*>(dados), n);

  // Whatever decodes must be handled without a connection and leave sound members behind.
  if (auto m = tarvex::LeMsgServidor(entrada)) {
    static const auto sala =
        std::make_shared<const tarvex::Sala>(tarvex::NovaSala("K7QD-M2PX-9TZA"));
    auto c = tarvex::NovaConexao("0123456789abcdef0123456789abcdef", "Eu", "1.10.1");
    c->sala = sala;
    c->conectado = true;
    c->recebe(sala, entrada);
    c->recebe(sala, entrada);  // the same message again, over the state it made
    if (c->intervalo < std::chrono::milliseconds(tarvex::Conexao::kIntervaloMinimoMs)) std::abort();
    for (const auto& p : c->Pessoas()) {
      if (p.Nome.empty() || p.Nome.size() > 4 * 30) std::abort();
    }
  }

  // Texts split at NUL bytes as keys and values: the result is one JSON object with one member
  // per distinct key.
  std::vector<std::string> pares;
  size_t ini = 0;
  for (size_t i = 0; i <= entrada.size(); ++i) {
    if (i == entrada.size() || entrada[i] == '\0') {
      pares.emplace_back(entrada.substr(ini, i - ini));
      ini = i + 1;
    }
  }
  std::set<std::string> chaves;
  for (size_t i = 0; i + 1 < pares.size(); i += 2)
    chaves.insert(pares[i]);
  auto objeto = nlohmann::json::parse(tarvex::jsonMsg(pares), nullptr, false);
  if (!objeto.is_object()) std::abort();
  // Invalid UTF-8 in keys is replaced, which may merge two keys into one.
  if (objeto.size() > chaves.size() || (objeto.empty() && !chaves.empty())) std::abort();
  return 0;
}
