#include "web/servidor.h"

#include <limits>
#include <memory>
#include <utility>

#include "base/hex.h"
#include "base/json_resposta.h"
#include "base/numeros.h"
#include "records/detalhe.h"
#include "room/cripto.h"
#include "web/api.h"
#include "web/paginas.h"
#include "web/resposta.h"

namespace tarvex {
namespace {

Resposta pagina(std::string_view bytes) {
  Resposta r;
  r.cabecalhos = {
      {"Content-Type", "text/html; charset=utf-8"},
      {"Cache-Control", "no-store"},
      // Scripts and styles only from the program's own files: nothing inline runs.
      {"Content-Security-Policy",
       "default-src 'self'; script-src 'self'; style-src 'self'; img-src data:"},
      {"X-Frame-Options", "DENY"},
  };
  r.corpo = std::string(bytes);
  return r;
}

Resposta comCorpoJSON(std::string corpo, bool semCache) {
  Resposta r;
  r.cabecalhos.emplace_back("Content-Type", "application/json");
  if (semCache) r.cabecalhos.emplace_back("Cache-Control", "no-store");
  r.corpo = std::move(corpo);
  return r;
}

}  // namespace

Resposta respostaJSON(const nlohmann::json& valor, bool semCache) {
  return comCorpoJSON(RespostaJSON(valor), semCache);
}

template <std::same_as<nlohmann::ordered_json> Json>
Resposta respostaJSON(const Json& valor, bool semCache) {
  return comCorpoJSON(RespostaJSON(valor), semCache);
}
template Resposta respostaJSON(const nlohmann::ordered_json& valor, bool semCache);

Resposta respostaErro(int status, const std::string& mensagem) {
  Resposta r;
  r.status = status;
  r.cabecalhos = {{"Content-Type", "text/plain; charset=utf-8"},
                  {"X-Content-Type-Options", "nosniff"}};
  r.corpo = mensagem + "\n";
  return r;
}

std::string provaDeInstancia(const std::string& chave, int porta, std::string_view nonce) {
  // Port and purpose in the message: an answer made for one port or use serves no other.
  return Hex(cripto::Bytes(cripto::HmacSha256(
      chave, "tarvex-ping " + std::to_string(porta) + " " + std::string(nonce))));
}

Manipulador Protegido(const std::string& token, Manipulador h) {
  return [token, h = std::move(h)](const Pedido& p) {
    if (!cripto::IguaisTempoConstante(p.token, token)) {
      return respostaErro(403, "chave inválida: recarregue a página");
    }
    Resposta r = h(p);
    r.chaveCerta = true;
    return r;
  };
}

namespace {

// The page trades the one-time ticket of its address for the key: the address a browser keeps
// in its history or restores opens nothing once the ticket is spent or a minute old.
Resposta entrar(const Pedido& p, const ServicosApi& s) {
  if (p.metodo != "POST") return respostaErro(405, "use POST");
  std::string ficha;
  auto corpo = nlohmann::json::parse(p.corpo, nullptr, false);
  if (corpo.is_object() && corpo.contains("ficha") && corpo["ficha"].is_string()) {
    ficha = corpo["ficha"].get<std::string>();
  }
  if (ficha.size() != 32 || !s.estado->TrocaFicha(ficha)) {
    return respostaErro(403, "link de abertura vencido: abra o Tarvex pelo ícone");
  }
  Resposta r = respostaJSON({{"chave", s.token}, {"ok", true}}, true);
  r.chaveCerta = true;
  return r;
}

Resposta pingHist(const Pedido& p, const ServicosApi& s) {
  int64_t agoraSeg = s.agora().UnixSeg();
  int64_t ate = agoraSeg + 1;
  if (auto v = LeInt64(p.parametro("ate")); v && *v <= agoraSeg + 1) ate = *v;
  // Wide arithmetic: "ate" may be any 64-bit value, and ate - 60 must not wrap.
  __int128 de = static_cast<__int128>(ate) - 60;
  if (auto v = LeInt64(p.parametro("de"));
      v && *v < ate && static_cast<__int128>(ate) - *v <= 172800) {
    de = *v;
  }
  if (de < std::numeric_limits<int64_t>::min()) de = std::numeric_limits<int64_t>::min();
  int max = 600;
  if (auto v = LeInt64(p.parametro("max")); v && *v >= 1 && *v <= 2000) {
    max = static_cast<int>(*v);
  }
  nlohmann::json pontos = nlohmann::json::array();
  for (const auto& b : s.hist->trecho(static_cast<int64_t>(de), ate, max))
    pontos.push_back(b);
  return respostaJSON(
      {{"agora", agoraSeg}, {"inicio", s.hist->inicio(s.agora())}, {"pontos", pontos}}, true);
}

Resposta detalhe(const Pedido& p) {
  auto id = LeInt64(p.parametro("id"));
  if (id) {
    auto d = LeDetalhe(*id);
    if (d) {
      // The record keeps its field order; the reply's own keys go in byte order.
      nlohmann::ordered_json r;
      r["detalhe"] = {
          {"Inicio", d->Inicio}, {"Fim", d->Fim}, {"Causa", d->Causa}, {"Amostras", d->Amostras}};
      // The operator's first hop only where the file names one: older replies stay as they were.
      if (!d->Salto.empty()) {
        r["detalhe"]["Salto"] = d->Salto;
        r["detalhe"]["PingSalto"] = d->PingSalto;
      }
      r["ok"] = true;
      return respostaJSON(r, true);
    }
  }
  return respostaJSON({{"ok", false}}, true);
}

}  // namespace

Manipulador RotasApi(const ServicosApi& s) {
  std::string hostIp = "127.0.0.1:" + std::to_string(s.porta);
  std::string hostNome = "localhost:" + std::to_string(s.porta);
  auto montaEstado = std::make_shared<RespostaEstado>();
  Manipulador estadoH = Protegido(
      s.token, [s, montaEstado](const Pedido&) { return montaEstado->Monta(s.estado->Foto()); });
  Manipulador acaoH = Protegido(s.token, [s](const Pedido& p) { return RespondeAcao(p, s); });
  Manipulador pingH = Protegido(s.token, [s](const Pedido& p) { return pingHist(p, s); });
  Manipulador detalheH = Protegido(s.token, [](const Pedido& p) { return detalhe(p); });
  Manipulador qualidadeH = Protegido(
      s.token, [s](const Pedido&) { return RespostaQualidade(s.estado->Qualidade(), *s.hist); });
  return [=](const Pedido& p) {
    if (p.host != hostIp && p.host != hostNome) {
      return respostaErro(403, "endereço não permitido");
    }
    const std::string& c = p.caminho;
    if (c == "/ping") {
      Resposta r;
      r.corpo = "tarvex";
      // A copy starting up tells this one from any other server on the port (a squatter,
      // another user's copy): only the holder of this run's key can answer its nonce.
      if (std::string n = p.parametro("n"); n.size() == 32 && DeHex(n)) {
        r.cabecalhos.emplace_back("X-Prova", provaDeInstancia(s.token, s.porta, n));
      }
      return r;
    }
    if (c == "/aviso") return pagina(embutido::paginaAviso);
    if (c == "/api/entrar") return entrar(p, s);
    if (c == "/api/estado") return estadoH(p);
    if (c == "/api/acao") return acaoH(p);
    if (c == "/api/ping") return pingH(p);
    if (c == "/api/detalhe") return detalheH(p);
    if (c == "/api/qualidade") return qualidadeH(p);
    if (c == "/") return pagina(embutido::paginaUi);
    if (auto r = ArquivoDasPaginas(c)) return *std::move(r);
    return respostaErro(404, "404 page not found");
  };
}

}  // namespace tarvex
