/*
 * Checks what the page's actions answer and what they leave behind. One test sends raw requests to
 * /api/acao and compares the replies byte for byte; the others mostly go through acao() and then
 * look at the returned JSON, the live state from vivo() and what the fixture recorded: calls to
 * the room, things opened, tasks put off. The cases of the big table share one fixture, so its
 * loop resets that state first and then runs preparation, action and checks in this order.
 */
#include "web/acao.h"

#include <gtest/gtest.h>

#include "apoio/pasta_temporaria.h"
#include "core/app_fixture.h"
#include "core/config.h"
#include "core/sistema.h"
#include "room/sala.h"
#include "room/servidor.h"

namespace tarvex::teste {
namespace {

using Acao = AppTeste;

TEST_F(Acao, MetodoECorpo) {
  // There are two levels of refusal: a request that cannot be read gets 400 and plain text, while
  // a readable one that names no known action gets 200 and JSON with "ok" false. Even the body
  // "null" belongs to the second kind.
  struct Caso {
    std::string metodo, corpo;
    int status;
    std::string resposta;
  };
  const std::string invalido = "pedido inválido\n";
  // On size, a body of 5,025 bytes is refused, while one of 4,225 whose JSON ends at byte 4,025
  // and is followed by spaces passes. Keys match in any case, but the action's name does not:
  // "Som" is unknown.
  const Caso casos[] = {
      {"GET", R"({"acao":"som","valor":"1"})", 405, "use POST\n"},
      {"POST", "", 400, invalido},
      {"POST", "som", 400, invalido},
      {"POST", R"({"acao":1})", 400, invalido},
      {"POST", R"({"acao":"som","valor":true})", 400, invalido},
      {"POST", R"(["som"])", 400, invalido},
      {"POST", R"({"acao":"som","valor":")" + std::string(5000, 'x') + "\"}", 400, invalido},
      {"POST", R"({"acao":"desconhecida"})", 200, "{\"msg\":\"ação desconhecida\",\"ok\":false}\n"},
      {"POST", R"({"acao":"Som","valor":"1"})", 200,
       "{\"msg\":\"ação desconhecida\",\"ok\":false}\n"},
      {"POST", "null", 200, "{\"msg\":\"ação desconhecida\",\"ok\":false}\n"},
      // Keys without regard to case, other keys ignored, only the first value read.
      {"POST", R"({"ACAO":"som","VALOR":"1","outra":[1]} lixo)", 200, "{\"ok\":true}\n"},
      {"POST",
       R"({"acao":"som","valor":")" + std::string(4000, 'x') + "\"}" + std::string(200, ' '), 200,
       "{\"ok\":true}\n"},
  };
  for (const auto& c : casos) {
    // Only the first 60 bytes are shown, which keeps the bodies of thousands of letters out of the
    // log.
    SCOPED_TRACE(c.metodo + " " + c.corpo.substr(0, 60));
    Resposta r = pede(c.metodo, "/api/acao", c.corpo);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.corpo, c.resposta);
    // The type follows the status alone, so a refused action with status 200 is still JSON.
    EXPECT_EQ(r.cabecalho("Content-Type"),
              c.status == 200 ? "application/json" : "text/plain; charset=utf-8");
    EXPECT_EQ(r.cabecalho("Cache-Control"), "");
  }
}

TEST_F(Acao, TabelaDeAcoes) {
  // An id of exactly 32 characters is accepted by "mudo"; the case with 31 is refused and leaves
  // the list empty.
  const std::string id32(32, 'a');
  // Thirty letters but sixty bytes in UTF-8: the name is accepted, and one more "é" is refused, so
  // the limit of 30 counts characters and not bytes.
  const std::string acentos30 = [] {
    std::string s;
    for (int i = 0; i < 30; ++i)
      s += "é";
    return s;
  }();
  // One row is one action on a freshly reset application. Either function may be null and is then
  // skipped; a null reply relaxes the comparison to "ok" alone, for rows whose effect is what
  // matters.
  struct Caso {
    std::string acao, valor;
    nlohmann::json resposta;  // null: only "ok" true is checked
    std::function<void()> prepara;
    std::function<void()> confere;
    bool salva;  // "config.json" rewritten
  };
  // The functions hold references to the fixture and to the locals above, so the rows are only
  // usable inside this test.
  const Caso casos[] = {
      {"som", "1", nullptr, [&] { muda([&](vivoApp& v) { v.cfg.Som = false; }); },
       [&] { EXPECT_TRUE(vivo().cfg.Som); }, true},
      {"som", "true", nullptr, nullptr, [&] { EXPECT_FALSE(vivo().cfg.Som); }, true},
      {"janela", "0", nullptr, nullptr, [&] { EXPECT_EQ(vivo().cfg.Janela, false); }, true},
      {"usarNavegador", "1", nullptr, nullptr, [&] { EXPECT_TRUE(vivo().cfg.Navegador); }, true},
      {"nome", "  Bia  ", nullptr, nullptr,
       [&] {
         // The spaces around the name are gone in the configuration and also in what the room is
         // told.
         EXPECT_EQ(vivo().cfg.Nome, "Bia");
         EXPECT_EQ(sala->chamadas, std::vector<std::string>{"MudarNome Bia"});
       },
       true},
      {"nome", acentos30, nullptr, nullptr, [&] { EXPECT_EQ(vivo().cfg.Nome, acentos30); }, true},
      {"nome",
       acentos30 + "é",
       {{"ok", false}, {"msg", "O nome precisa ter de 1 a 30 letras."}},
       nullptr,
       [&] { EXPECT_EQ(vivo().cfg.Nome, "Ana"); },
       false},
      {"nome",
       " \t ",
       {{"ok", false}, {"msg", "O nome precisa ter de 1 a 30 letras."}},
       nullptr,
       nullptr,
       false},
      {"mudo", id32, nullptr, nullptr,
       [&] {
         // Muting stores the id with the value true; a leading "-" in the next row takes the id
         // out instead of storing false.
         EXPECT_EQ(vivo().cfg.Mudos, (std::map<std::string, bool>{{id32, true}}));
       },
       true},
      {"mudo", "-" + id32, nullptr,
       [&] { muda([&](vivoApp& v) {
               // A second id is there to show that only the named one is removed.
               v.cfg.Mudos = {{id32, true}, {"b", true}};
             }); },
       [&] {
         EXPECT_EQ(vivo().cfg.Mudos, (std::map<std::string, bool>{{"b", true}}));
       },
       true},
      {"mudo",
       std::string(31, 'a'),
       {{"ok", false}},
       nullptr,
       [&] { EXPECT_TRUE(vivo().cfg.Mudos.empty()); },
       false},
      {"remover", "m1", nullptr, nullptr,
       [&] { EXPECT_EQ(sala->chamadas, std::vector<std::string>{"Remover m1"}); }, false},
      {"criar", "", nullptr, nullptr,
       [&] {
         // The code is made up by the action, so the test cannot name it: it checks the form, and
         // that the room was given the same code that was stored.
         EXPECT_TRUE(CodigoValido(vivo().cfg.Sala));
         EXPECT_EQ(sala->chamadas, std::vector<std::string>{"EntrarNaSala " + vivo().cfg.Sala});
       },
       true},
      {"entrar",
       "k7qd m2px-9tza",
       {{"ok", true}, {"codigo", "K7QD-M2PX-9TZA"}},
       nullptr,
       [&] {
         // The code is stored in capitals without separators, while the reply groups it by four:
         // "k7qd m2px-9tza" is kept as K7QDM2PX9TZA and shown as K7QD-M2PX-9TZA.
         EXPECT_EQ(vivo().cfg.Sala, "K7QDM2PX9TZA");
         EXPECT_EQ(sala->chamadas, std::vector<std::string>{"EntrarNaSala K7QDM2PX9TZA"});
       },
       true},
      {"entrar",
       "K7QD-M2PX-9TZ",
       {{"ok", false},
        {"msg",
         "Esse código não parece certo. Ele tem 16 letras e números, tipo K7QD-M2PX-9TZA-4HWR "
         "(ou 12, nas salas mais antigas, tipo K7QD-M2PX-9TZA)."}},
       nullptr,
       [&] { EXPECT_TRUE(sala->chamadas.empty()); },
       false},
      // A whole invitation sets the server and the code; a plain ws:// elsewhere than on this
      // computer asks first, and the user's yes saves it.
      {"entrar",
       "K7QD-M2PX-9TZA-4HWR em wss://sala.exemplo.com.br/",
       {{"ok", true}, {"codigo", "K7QD-M2PX-9TZA-4HWR"}},
       nullptr,
       [&] {
         // The address loses its final slash. The order of the recorded calls matters too: the
         // server changes before the room is entered, so the new code is not tried on the old
         // server.
         EXPECT_EQ(vivo().cfg.Servidor, "wss://sala.exemplo.com.br");
         EXPECT_EQ(vivo().cfg.Sala, "K7QDM2PX9TZA4HWR");
         EXPECT_EQ(sala->chamadas,
                   (std::vector<std::string>{"MudarServidor " + OrigemServidor(vivo().cfg.Servidor),
                                             "EntrarNaSala K7QDM2PX9TZA4HWR"}));
       },
       true},
      {"entrar",
       "K7QD-M2PX-9TZA-4HWR em ws://192.168.0.10:8765",
       {{"ok", false},
        {"confirmar", true},
        {"servidor", "ws://192.168.0.10:8765"},
        {"msg",
         "O servidor ws://192.168.0.10:8765 não usa conexão segura (wss://). Use só se ele "
         "estiver na sua casa. Usar mesmo assim?"}},
       nullptr,
       [&] { EXPECT_TRUE(sala->chamadas.empty()); },
       false},
      {"servidorConfirmado", "ws://192.168.0.10:8765", nullptr, nullptr,
       [&] { EXPECT_EQ(vivo().cfg.Servidor, "ws://192.168.0.10:8765"); }, true},
      {"servidor", "ws://127.0.0.1:8765", nullptr, nullptr,
       [&] { EXPECT_EQ(vivo().cfg.Servidor, "ws://127.0.0.1:8765"); }, true},
      {"servidor",
       "https://sala.exemplo.com.br",
       {{"ok", false},
        {"msg",
         "Esse endereço de servidor não parece certo. Ele é tipo wss://sala.exemplo.com.br."}},
       nullptr,
       [&] { EXPECT_EQ(vivo().cfg.Servidor, ""); },
       false},
      {"servidor",
       "wss://sala.exemplo.com.br/v1/sala/x?membro=y",
       {{"ok", false},
        {"msg",
         "Esse endereço de servidor não parece certo. Ele é tipo wss://sala.exemplo.com.br."}},
       nullptr,
       nullptr,
       false},
      // Empty, or the build's default: back to the default, the field left out of the file.
      {"servidor", "", nullptr,
       [&] { muda([&](vivoApp& v) { v.cfg.Servidor = "wss://outro.example"; }); },
       [&] { EXPECT_EQ(vivo().cfg.Servidor, ""); }, true},
      {"sairSala", "", nullptr, [&] { muda([&](vivoApp& v) { v.cfg.Sala = "K7QDM2PX9TZA"; }); },
       [&] {
         // Leaving is entering a room with an empty code, hence the space at the end of the
         // recorded call.
         EXPECT_EQ(vivo().cfg.Sala, "");
         EXPECT_EQ(sala->chamadas, std::vector<std::string>{"EntrarNaSala "});
       },
       true},
      {"aparelho", R"({"REDE":"Casa 2","papel":"repetidor","ip":" 192.168.15.2 "})", nullptr,
       [&] { muda([&](vivoApp& v) {
               // The network already has a gateway, so the checks can tell an update of the entry
               // from its replacement.
               v.cfg.Redes = {{"Casa 2", RedeCfg{"10.0.0.1", "", ""}}};
             }); },
       [&] {
         // Role and address are set, the address without its spaces, and the gateway from before
         // survives. The keys inside the value are matched in any case as well, since "REDE" found
         // the network.
         const RedeCfg r = vivo().cfg.Redes.at("Casa 2");
         EXPECT_EQ(r.Gateway, "10.0.0.1");
         EXPECT_EQ(r.Papel, "repetidor");
         EXPECT_EQ(r.IPRep, "192.168.15.2");
       },
       true},
      {"aparelho", R"({"rede":"Casa","papel":"","ip":""})", nullptr, nullptr,
       [&] { EXPECT_EQ(vivo().cfg.Redes.at("Casa").IPRep, ""); }, true},
      {"aparelho",
       R"({"rede":"Casa","papel":"Repetidor"})",
       {{"ok", false}, {"msg", "pedido inválido"}},
       nullptr,
       [&] { EXPECT_TRUE(vivo().cfg.Redes.empty()); },
       false},
      {"aparelho",
       R"({"papel":"principal"})",
       {{"ok", false}, {"msg", "pedido inválido"}},
       nullptr,
       nullptr,
       false},
      {"aparelho", "nada", {{"ok", false}, {"msg", "pedido inválido"}}, nullptr, nullptr, false},
      {"aparelho",
       R"({"rede":"Casa","ip":"8.8.8.8"})",
       {{"ok", false},
        {"msg", "Esse IP não parece certo. Ele costuma ser parecido com 192.168.15.2."}},
       nullptr,
       nullptr,
       false},
      {"aparelho",
       R"({"rede":"Casa","ip":"fe80::1"})",
       {{"ok", false},
        {"msg", "Esse IP não parece certo. Ele costuma ser parecido com 192.168.15.2."}},
       nullptr,
       nullptr,
       false},
      {"aparelho", R"({"rede":"Casa","ip":"::ffff:172.20.0.1"})", nullptr, nullptr,
       [&] { EXPECT_EQ(vivo().cfg.Redes.at("Casa").IPRep, "::ffff:172.20.0.1"); }, true},
      {"relatorio",
       "",
       {{"ok", false}, {"msg", "Ainda não há nenhuma queda registrada."}},
       nullptr,
       [&] { EXPECT_TRUE(abertos.empty()); },
       false},
      {"pasta", "", nullptr, nullptr,
       [&] { EXPECT_EQ(abertos, std::vector<std::string>{pasta().string()}); }, false},
      {"navegador", "", nullptr, nullptr,
       [&] {
         // The key travels after "#", a part of the address that a browser does not send to the
         // server.
         EXPECT_EQ(abertos,
                   std::vector<std::string>{"interface http://127.0.0.1:47321/#k=" + kChave});
       },
       false},
      {"mostrar", "", nullptr, nullptr, [&] { EXPECT_EQ(naUIs, 1); }, false},
      {"fecharAviso", "", nullptr,
       [&] {
         muda([&](vivoApp& v) {
           // Only "a" has its fourth value set. Closing the notice must drop that one and keep
           // "b", whose value is empty.
           v.alertas = {alerta{"a", "A", relogio, relogio}, alerta{"b", "B", relogio, {}}};
         });
       },
       [&] {
         ASSERT_EQ(vivo().alertas.size(), 1u);
         EXPECT_EQ(vivo().alertas[0].Id, "b");
         EXPECT_EQ(naUIs, 1);  // esconderAviso
       },
       false},
      {"abrirJanela", "", nullptr,
       [&] { muda([&](vivoApp& v) {
               v.alertas = {alerta{"a", "A", relogio, relogio}};
             }); },
       [&] {
         // Opening the window clears the notice in the same way, but needs two calls to the
         // interface instead of one.
         EXPECT_TRUE(vivo().alertas.empty());
         EXPECT_EQ(naUIs, 2);  // mostrarJanela, esconderAviso
       },
       false},
      {"encerrar", "", nullptr, nullptr,
       [&] {
         // The action only queues the shutdown. The test runs the task by hand, so it can look at
         // the state on both sides of it.
         ASSERT_EQ(tarefas.size(), 1u);
         EXPECT_EQ(fins, 0);  // the reply goes out first
         tarefas[0]();
         EXPECT_EQ(fins, 1);
         EXPECT_EQ(sala->chamadas, std::vector<std::string>{"Sair saiu"});
       },
       false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.acao + " " + c.valor);
    // The configuration goes back to its defaults before the name is set, since the refused names
    // are checked against "Ana".
    muda([&](vivoApp& v) { v.cfg = Config(); });
    muda([&](vivoApp& v) { v.cfg.Nome = "Ana"; });
    muda([&](vivoApp& v) { v.alertas.clear(); });
    sala->chamadas.clear();
    abertos.clear();
    tarefas.clear();
    naUIs = 0;
    std::error_code ec;
    // With the file removed first, its presence after the action means that the action wrote it.
    // The error code keeps a file that is already missing from throwing.
    std::filesystem::remove(arqConfig(), ec);
    if (c.prepara) c.prepara();
    auto r = acao(c.acao, c.valor);
    if (c.resposta.is_null()) {
      EXPECT_EQ(r["ok"], true);
    } else {
      EXPECT_EQ(r, c.resposta);
    }
    if (c.confere) c.confere();
    EXPECT_EQ(std::filesystem::exists(arqConfig()), c.salva);
    if (c.salva) {
      // The file must hold exactly what the live configuration serializes to, so memory and disk
      // cannot drift apart.
      EXPECT_EQ(LeArquivo(arqConfig()), EscreveConfig(vivo().cfg));
    }
  }
}

TEST_F(Acao, ChaveDeInicioAutomatico) {
  // The change has to show in the reply, in loginAtivo() and in the state sent to the page.
  // Switching off twice succeeds, so a repeated request does no harm.
  EXPECT_EQ(acao("login", "1"), nlohmann::json({{"ok", true}}));
  EXPECT_TRUE(loginAtivo());
  EXPECT_EQ(estado()["login"], true);
  EXPECT_EQ(acao("login", "0"), nlohmann::json({{"ok", true}}));
  EXPECT_FALSE(loginAtivo());
  EXPECT_EQ(acao("login", "0"), nlohmann::json({{"ok", true}}));  // already off
  EXPECT_FALSE(std::filesystem::exists(arqConfig()));             // not a setting of the file
}

TEST_F(Acao, RelatorioAbreOArquivoGerado) {
  // With an outage on record the action has something to report; the table above covers its
  // refusal when there is none.
  GravaQueda(
      Queda{Em("2024-03-05 10:00:00"), Em("2024-03-05 10:01:00"), "Operadora", "Casa", "", ""});
  EXPECT_EQ(acao("relatorio")["ok"], true);
  ASSERT_EQ(abertos.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(abertos[0]));
}

TEST_F(Acao, ExtratoDeUmMesAbreSeuArquivo) {
  GravaQueda(
      Queda{Em("2024-02-05 10:00:00"), Em("2024-02-05 10:40:00"), "Operadora", "Casa", "", ""});
  resumoDia r;
  r.dia = {2024, 2, 5};
  r.duracao = 86400;
  r.monitorados = 86400;
  // The same 40 minutes as the outage: 40 × 60 = 2,400 s. That leaves 97.22% of the day, printed
  // with one decimal and a comma.
  r.semInternet = 2400;
  GravaResumo(r);
  EXPECT_EQ(acao("extrato", "2024-02")["ok"], true);
  ASSERT_EQ(abertos.size(), 1u);
  EXPECT_EQ(std::filesystem::path(abertos[0]).filename(), "extrato-2024-02.html");
  const std::string pagina = LeArquivo(abertos[0]);
  EXPECT_NE(pagina.find("fevereiro de 2024"), std::string::npos);
  EXPECT_NE(pagina.find("97,2%"), std::string::npos);  // 84,000 of 86,400 s online

  struct Caso {
    const char* mes;
    const char* msg;
  };
  // The first three are not months in the form YYYY-MM: month 13, a single digit, and a path,
  // which matters because the month becomes part of a file name. The last is well formed but has
  // no data, so its message names the month.
  for (const Caso& c : {Caso{"2024-13", "Escolha um mês."}, Caso{"2024-2", "Escolha um mês."},
                        Caso{"../../x", "Escolha um mês."},
                        Caso{"2023-07", "Não há nada registrado em julho de 2023."}}) {
    EXPECT_EQ(acao("extrato", c.mes), nlohmann::json({{"ok", false}, {"msg", c.msg}})) << c.mes;
  }
  // Still the one from the valid month: the refusals opened nothing.
  EXPECT_EQ(abertos.size(), 1u);
}

TEST(PedidoAcao, AjudantesSobreOTexto) {
  // The no-break space and the ideographic space count as spaces at the ends, while the one
  // between the letters stays.
  EXPECT_EQ(aparaEspacos("\u00a0 a b\u3000\n"), "a b");
  // These characters take 1, 2, 3 and 4 bytes in UTF-8: ten bytes, four characters.
  EXPECT_EQ(contaCaracteres("aé€😀"), 4u);
  EXPECT_TRUE(ipPrivado("10.1.2.3"));
  EXPECT_TRUE(ipPrivado("172.31.255.255"));
  EXPECT_FALSE(ipPrivado("172.32.0.1"));
  EXPECT_FALSE(ipPrivado("192.169.0.1"));
  EXPECT_FALSE(ipPrivado("abc"));
}

}  // namespace
}  // namespace tarvex::teste
