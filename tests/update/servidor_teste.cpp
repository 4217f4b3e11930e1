/*
 * Does the part of running the test servers that both platforms share: reading what they wrote at
 * the start, building their URLs and talking to them. The platform's constructor launches python
 * and then calls LeOQueComecou, which fills the ports that Base puts into URLs. Pedidos and
 * AbrePortao use the HTTP client under test itself, over the "claro" server.
 */
#include "servidor_teste.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "apoio/espera.h"
#include "apoio/pasta_temporaria.h"
#include "update/cliente_http.h"

namespace tarvex::teste {
namespace {

namespace fs = std::filesystem;

std::string obtem(const std::string& url) {
  PedidoHttp p;
  p.url = url;
  p.limite = std::chrono::seconds(10);
  std::string corpo;
  auto r = Obter(p, [&](std::string_view pedaco) -> Erro {
    corpo.append(pedaco);
    return std::nullopt;
  });
  // A failure and any status but 200 both become "", which Pedidos then reports as -1, distinct
  // from a count of 0.
  return r && r.valor() == 200 ? corpo : "";
}

}  // namespace

void ServidoresTeste::LeOQueComecou(const fs::path& pasta) {
  if (!Ate([&] { return fs::exists(pasta / "portas.json") || fs::exists(pasta / "erro.txt"); },
           std::chrono::seconds(30))) {
    erro_ = "os servidores não começaram em 30 s";
    return;
  }
  auto j = nlohmann::json::parse(LeArquivo(pasta / "portas.json"), nullptr, false);
  if (!j.is_object()) {
    erro_ = "os servidores não começaram: " + LeArquivo(pasta / "erro.txt");
    return;
  }
  for (const char* nome : {"claro", "seguro", "estranho", "nome"})
    portas_[nome] = j.value(nome, 0);
  chavePublica_ = LeArquivo(pasta / "editor.pem");
}

std::string ServidoresTeste::Base(const std::string& servidor) const {
  auto i = portas_.find(servidor);
  int porta = i == portas_.end() ? 0 : i->second;
  return std::string(servidor == "claro" ? "http" : "https") +
         "://127.0.0.1:" + std::to_string(porta) + "/";
}

int ServidoresTeste::Pedidos(const std::string& servidor) const {
  auto j = nlohmann::json::parse(obtem(Base("claro") + "contagem"), nullptr, false);
  return j.is_object() ? j.value(servidor, 0) : -1;
}

void ServidoresTeste::AbrePortao(const std::string& nome) const {
  obtem(Base("claro") + "abre/" + nome);
}

std::string Carga(size_t n) {
  std::string s(n, '\0');
  // Without the i / 251 term the bytes would repeat every 256: byte 0 is 0, but byte 256 is 1, so
  // a piece lost or moved shows.
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  return s;
}

ServidoresTeste& Servidores() {
  static ServidoresTeste servidores;
  return servidores;
}

}  // namespace tarvex::teste
