/*
 * Sends requests to the app's routes and checks the status, headers and exact body of the replies.
 * Most go through pede, whose defaults carry an accepted host and the right key. Where query
 * parameters are needed, a Pedido is built by hand and passed to app.rotas(); it must set the host
 * itself, and the token too on paths that ask for the key. The tests run from access checks and
 * page files to the ticket a page trades for the key, the nonce proof, and the ping and detail
 * replies.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/app_fixture.h"
#include "records/detalhe.h"
#include "web/api.h"

namespace tarvex::teste {
namespace {

using Servidor = AppTeste;

TEST_F(Servidor, ConfereHostEChave) {
  struct Caso {
    std::string host, caminho, chave;
    int status;
    std::string corpo;
  };
  const std::string negado = "endereço não permitido\n";
  const std::string semChave = "chave inválida: recarregue a página\n";
  // The host must match exactly, port and letter case included. The bad keys are empty, one
  // character short, one too long, and of the right length with the first character changed, which
  // is a wrong key only while kChave does not begin with f. The last row sends the right key under
  // a refused host and gets the host message, so the host is judged first.
  const Caso casos[] = {
      {"127.0.0.1:47321", "/ping", "", 200, "tarvex"},
      {"localhost:47321", "/ping", "", 200, "tarvex"},
      {"LOCALHOST:47321", "/ping", "", 403, negado},
      {"127.0.0.1", "/ping", "", 403, negado},
      {"localhost", "/ping", "", 403, negado},
      {"", "/ping", "", 403, negado},
      {"[::1]:47321", "/ping", "", 403, negado},
      {"0.0.0.0:47321", "/ping", "", 403, negado},
      {"127.0.0.1:47322", "/ping", "", 403, negado},
      {"evil.example:47321", "/", "", 403, negado},
      {"evil.example:47321", "/ui.js", "", 403, negado},
      {"127.0.0.1:47321", "/api/estado", "", 403, semChave},
      {"127.0.0.1:47321", "/api/estado", kChave.substr(1), 403, semChave},
      {"127.0.0.1:47321", "/api/estado", kChave + "0", 403, semChave},
      {"127.0.0.1:47321", "/api/acao", "f" + kChave.substr(1), 403, semChave},
      {"127.0.0.1:47321", "/api/ping", "", 403, semChave},
      {"127.0.0.1:47321", "/api/detalhe", "", 403, semChave},
      {"LOCALHOST:47321", "/api/estado", kChave, 403, negado},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.host + " " + c.caminho + " [" + c.chave + "]");
    Resposta r = pede("GET", c.caminho, "", c.chave, c.host);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.corpo, c.corpo);
    if (c.status == 403) {
      EXPECT_EQ(r.cabecalho("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(r.cabecalho("X-Content-Type-Options"), "nosniff");
    }
  }
}

TEST_F(Servidor, CaminhosExatosPaginasENaoEncontrado) {
  // The right key goes along by default, so each 404 is about the path itself and not about
  // access: a trailing slash, another letter case or a folder in front makes a different path.
  for (const char* caminho : {"/index.html", "/api/estado/", "/aviso/", "/ping/", "/api", "/ui.js/",
                              "/UI.JS", "/paginas/ui.js", "/ui.html"}) {
    SCOPED_TRACE(caminho);
    Resposta r = pede("GET", caminho);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.corpo, "404 page not found\n");
    EXPECT_EQ(r.cabecalho("Content-Type"), "text/plain; charset=utf-8");
  }
  for (const char* caminho : {"/", "/aviso"}) {
    SCOPED_TRACE(caminho);
    Resposta r = pede("GET", caminho, "", "");  // pages need no key
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.corpo.find("<html"), std::string::npos);
    EXPECT_EQ(r.cabecalho("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(r.cabecalho("Cache-Control"), "no-store");
    // This policy blocks inline scripts and styles, and its img-src replaces default-src for
    // images, so even an image file from this same server would not load. A page that comes to
    // need either must have this string changed with it.
    EXPECT_EQ(r.cabecalho("Content-Security-Policy"),
              "default-src 'self'; script-src 'self'; style-src 'self'; img-src data:");
    EXPECT_EQ(r.cabecalho("X-Frame-Options"), "DENY");
  }
  // Without a nonce the reply carries no headers at all.
  EXPECT_TRUE(pede("GET", "/ping").cabecalhos.empty());
}

// Every file the pages name, and every module their scripts import, is served without a key under
// its own type, never sniffed, never kept by the browser across an update.
TEST_F(Servidor, ArquivosQueAsPaginasPedemVemComTipoENosniff) {
  // Group 1 takes an absolute path from a double-quoted src or href, group 2 the path of a
  // single-quoted import without its leading dot: from './formato.js' gives /formato.js. An import
  // written in another form is not followed, so its file would not reach the set compared at the
  // end.
  const std::regex referencia(R"re((?:src|href)="(/[^"]*)"|from '\.(/[^']*)')re");
  std::vector<std::string> fila = {"/", "/aviso"};
  std::set<std::string> vistos(fila.begin(), fila.end());
  std::set<std::string> arquivos;
  while (!fila.empty()) {
    const std::string caminho = fila.back();
    fila.pop_back();
    SCOPED_TRACE(caminho);
    Resposta r = pede("GET", caminho, "", "");
    ASSERT_EQ(r.status, 200);
    ASSERT_FALSE(r.corpo.empty());
    if (caminho != "/" && caminho != "/aviso") {
      arquivos.insert(caminho);
      const bool script = caminho.ends_with(".js");
      EXPECT_TRUE(script || caminho.ends_with(".css"));
      EXPECT_EQ(r.cabecalho("Content-Type"),
                script ? "text/javascript; charset=utf-8" : "text/css; charset=utf-8");
      EXPECT_EQ(r.cabecalho("X-Content-Type-Options"), "nosniff");
      EXPECT_EQ(r.cabecalho("Cache-Control"), "no-store");
      // These files are served to requests without a key, so the key must not appear in them.
      EXPECT_EQ(r.corpo.find(kChave), std::string::npos);
    }
    for (std::sregex_iterator i(r.corpo.begin(), r.corpo.end(), referencia), fim; i != fim; ++i) {
      std::string ref = (*i)[1].matched ? (*i)[1].str() : (*i)[2].str();
      // insert tells whether the path is new, so modules that import each other are fetched once
      // and the loop ends.
      if (vistos.insert(ref).second) fila.push_back(ref);
    }
  }
  const std::set<std::string> esperados = {"/acesso.js",   "/aviso.css", "/aviso.js", "/formato.js",
                                           "/graficos.js", "/ui.css",    "/ui.js"};
  // Equality works both ways: a newly referenced file must be added to the list, and one that
  // nothing refers to any more must leave it.
  EXPECT_EQ(arquivos, esperados);
}

// The page trades its address's ticket for the key: once, within a minute, by POST only.
TEST_F(Servidor, UmaFichaAbreUmaVezDentroDeUmMinuto) {
  // Sends an empty key, since a page holding a ticket does not have the key yet.
  auto troca = [&](const std::string& ficha, const std::string& metodo = "POST") {
    return pede(metodo, "/api/entrar", nlohmann::json({{"ficha", ficha}}).dump(), "");
  };
  const std::string vencido = "link de abertura vencido: abra o Tarvex pelo ícone\n";
  const std::string t = app.novaFicha();
  ASSERT_EQ(t.size(), 32u);
  // The refused GET must not spend the ticket: the POST below still succeeds with the same one.
  EXPECT_EQ(troca(t, "GET").status, 405);
  Resposta r = troca(t);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.corpo, "{\"chave\":\"" + kChave + "\",\"ok\":true}\n");
  EXPECT_EQ(r.cabecalho("Cache-Control"), "no-store");
  // True although the request carried no key: a good ticket counts as one.
  EXPECT_TRUE(r.chaveCerta);
  // Used twice, never made, missing or of another form, expired.
  EXPECT_EQ(troca(t).corpo, vencido);
  EXPECT_EQ(troca(std::string(32, '0')).status, 403);
  EXPECT_EQ(pede("POST", "/api/entrar", "{}", "").status, 403);
  EXPECT_EQ(pede("POST", "/api/entrar", "", "").status, 403);
  EXPECT_EQ(pede("POST", "/api/entrar", R"({"ficha": 5})", "").status, 403);
  // Two tickets from the same instant are needed because use spends them: justa is accepted at
  // exactly kVidaFicha, velha is refused one second later.
  const std::string velha = app.novaFicha(), justa = app.novaFicha();
  relogio = relogio.Mais(kVidaFicha);
  EXPECT_EQ(troca(justa).status, 200) << "a minute is still within";
  relogio = relogio.Mais(std::chrono::seconds(1));
  EXPECT_EQ(troca(velha).corpo, vencido);
  // A flood of tickets keeps only the newest.
  const std::string primeira = app.novaFicha();
  // With kMaximoFichas more, primeira is the oldest of kMaximoFichas + 1 and is dropped, although
  // the clock has not moved since it was made.
  for (size_t i = 0; i < kMaximoFichas; ++i)
    app.novaFicha();
  EXPECT_EQ(troca(primeira).status, 403);
  EXPECT_LE(vivo().fichas.size(), kMaximoFichas);
}

// "/ping" with a nonce proves the answer comes from the holder of this run's key.
TEST_F(Servidor, PingProvaAChaveParaUmNonce) {
  const std::string nonce(32, 'c');
  Pedido p;
  p.metodo = "GET";
  p.caminho = "/ping";
  p.host = "127.0.0.1:47321";
  p.parametros = {{"n", nonce}};
  Resposta r = app.rotas()(p);
  EXPECT_EQ(r.corpo, "tarvex");
  // The proof depends on key, port and nonce; the next two checks change the port and then the
  // key, and each must alter it.
  EXPECT_EQ(r.cabecalho("X-Prova"), provaDeInstancia(kChave, 47321, nonce));
  EXPECT_NE(provaDeInstancia(kChave, 47322, nonce), provaDeInstancia(kChave, 47321, nonce));
  EXPECT_NE(provaDeInstancia(std::string(32, 'b'), 47321, nonce),
            provaDeInstancia(kChave, 47321, nonce));
  // The last value repeats the letter of the accepted nonce, so only its length can get it
  // refused.
  for (const char* ruim : {"", "curto", "zz", "cccccccccccccccccccccccccccccccccc"}) {
    p.parametros = {{"n", ruim}};
    EXPECT_EQ(app.rotas()(p).cabecalho("X-Prova"), "") << ruim;
  }
}

TEST_F(Servidor, IntervaloDoHistoricoDePing) {
  int64_t agora = relogio.UnixSeg();
  // 1501 samples, one a second with the current second included, enough for the 1200-second range
  // asked for below.
  for (int64_t s = agora - 1500; s <= agora; ++s) {
    hist_.adiciona(Instante::DeUnixSeg(s), 5, 10);
  }
  // Splits the query by hand, without percent-decoding. Each piece needs an '=': without one, npos
  // + 1 wraps to 0 and the whole piece becomes both name and value. An empty query sends no
  // parameters.
  auto pontos = [&](const std::string& consulta) {
    Pedido p;
    p.metodo = "GET";
    p.caminho = "/api/ping";
    p.host = "127.0.0.1:47321";
    p.token = kChave;
    size_t i = 0;
    while (i < consulta.size()) {
      size_t fim = consulta.find('&', i);
      if (fim == std::string::npos) fim = consulta.size();
      std::string par = consulta.substr(i, fim - i);
      size_t igual = par.find('=');
      p.parametros.emplace_back(par.substr(0, igual), par.substr(igual + 1));
      i = fim + 1;
    }
    Resposta r = app.rotas()(p);
    EXPECT_EQ(r.cabecalho("Cache-Control"), "no-store");
    auto j = nlohmann::json::parse(r.corpo);
    EXPECT_EQ(j["agora"], agora);
    return j["pontos"];
  };
  // No parameters: the last 60 s ending at now + 1, one second per point.
  auto p = pontos("");
  ASSERT_FALSE(p.empty());
  // The end is exclusive, so 60 seconds back from now + 1 makes agora - 59 the first second
  // allowed.
  EXPECT_GE(p.front()[0].get<int64_t>(), agora - 59);
  EXPECT_LE(p.back()[0].get<int64_t>(), agora);
  EXPECT_EQ(p.front()[1], 5);
  const std::string ate = "ate=" + std::to_string(agora + 1);
  // A start 3 days before the end is replaced by the last 60 s.
  EXPECT_EQ(pontos(ate + "&de=" + std::to_string(agora + 1 - 3 * 86400)), p);
  EXPECT_EQ(pontos(ate + "&de=abc"), p);
  // An end far in the future is brought back to now + 1, which with this start gives the same 60
  // seconds as p.
  EXPECT_EQ(pontos("ate=99999999999999&de=" + std::to_string(agora - 59)), p);
  // 1200 seconds: "max" 0 and 5000 both mean 600; 2000 stays.
  const std::string longo = ate + "&de=" + std::to_string(agora + 1 - 1200);
  // 1200 seconds in at most 600 points means two or more seconds share a point.
  EXPECT_LE(pontos(longo + "&max=0").size(), 600u);
  EXPECT_EQ(pontos(longo + "&max=0"), pontos(longo + "&max=5000"));
  // The range runs from agora - 1199 to agora, 1200 seconds at one per point; without the open
  // one, 1199 remain.
  EXPECT_EQ(pontos(longo + "&max=2000").size(), 1199u);  // the current second is still open
  // Extreme values neither wrap nor crash.
  pontos("ate=-9223372036854775808&de=-9223372036854775808&max=-1");
}

TEST_F(Servidor, Detalhe) {
  // A missing id and one that is not a number get the same JSON answer.
  EXPECT_EQ(pede("GET", "/api/detalhe").corpo, "{\"ok\":false}\n");
  Pedido p;
  p.metodo = "GET";
  p.caminho = "/api/detalhe";
  p.host = "127.0.0.1:47321";
  p.token = kChave;
  p.parametros = {{"id", "abc"}};
  Resposta r = app.rotas()(p);
  EXPECT_EQ(r.corpo, "{\"ok\":false}\n");
  EXPECT_EQ(r.cabecalho("Content-Type"), "application/json");

  gravacao g;
  g.inicio = Em("2024-03-05 13:00:00");
  g.fim = Em("2024-03-05 13:00:05");
  g.causa = "Operadora";
  // The -1 marks a ping the internet did not answer, and it must reach the reply unchanged.
  g.amostras.push_back(Amostra{Em("2024-03-05 13:00:01"), 3, -1});
  // The record must be stored before the request, which asks for it by its start in Unix seconds,
  // while the times inside the reply are in milliseconds.
  g.salva();
  p.parametros = {{"id", std::to_string(g.inicio.UnixSeg())}};
  // The record in field order inside a reply in byte order.
  EXPECT_EQ(app.rotas()(p).corpo,
            "{\"detalhe\":{\"Inicio\":" + std::to_string(ms(g.inicio)) + ",\"Fim\":" +
                std::to_string(ms(g.fim)) + ",\"Causa\":\"Operadora\",\"Amostras\":[[" +
                std::to_string(ms(g.amostras[0].T)) + ",3,-1]]},\"ok\":true}\n");
}

}  // namespace
}  // namespace tarvex::teste
