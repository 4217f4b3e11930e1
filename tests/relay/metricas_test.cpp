// The operators' listener: Prometheus text whose counts match what the test did and that never
// names a room or a member, and the health answer.
#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <regex>
#include <sstream>

#include "apoio_relay.h"
#include "room/tcp.h"

namespace tarvex::relay::teste {
namespace {

// Gives each test a relay with the metrics listener on, and helpers that query that listener or
// join one fixed room. A test needing other settings replaces relay_ with its own.
class Metricas : public testing::Test {
 protected:
  void SetUp() override {
    ConfigRelay cfg = ConfigTeste();
    // Port 0 lets the system choose a free one, which PortaMetricas() then reports; hence the
    // check below that it is not 0.
    cfg.PortaMetricas = 0;
    relay_ = std::make_unique<RelayTeste>(std::move(cfg));
    ASSERT_TRUE(relay_->relay);
    ASSERT_NE(relay_->relay->PortaMetricas(), 0);
  }
  httplib::Result pede(const std::string& caminho, const std::string& metodo = "GET") {
    httplib::Client c("127.0.0.1", relay_->relay->PortaMetricas());
    c.set_read_timeout(5, 0);
    // Any method other than GET is sent as an empty POST.
    return metodo == "GET" ? c.Get(caminho) : c.Post(caminho, "", "text/plain");
  }
  // Every sample as "name{labels}" → value; a line that is not Prometheus text fails the test.
  std::map<std::string, uint64_t> amostras(std::string* texto = nullptr) {
    auto r = pede("/metrics");
    std::map<std::string, uint64_t> m;
    if (!r || r->status != 200) {
      // A fatal ASSERT needs a void function, so the failure is recorded by hand and an empty map
      // returned.
      ADD_FAILURE() << "/metrics did not answer";
      return m;
    }
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    if (texto) *texto = r->body;
    static const std::regex comentario(R"(# (HELP|TYPE) [a-z_]+ .+)");
    // At most one label and a whole number as value. For `tarvex_relay_membros{estado="ausente"}
    // 1`, group 1 is the name with its label, group 2 the label alone and group 3 the 1.
    static const std::regex amostra(R"(([a-z_]+(\{[a-z_]+="[a-z_]+"\})?) ([0-9]+))");
    std::istringstream linhas(r->body);
    std::string linha;
    std::smatch g;
    while (std::getline(linhas, linha)) {
      if (std::regex_match(linha, comentario)) continue;
      if (!std::regex_match(linha, g, amostra)) {
        ADD_FAILURE() << "not Prometheus text: " << linha;
        continue;
      }
      m[g[1]] = std::stoull(g[3]);
    }
    return m;
  }
  // Joins the room all these tests use and reads the welcome, so the relay has admitted the member
  // before the test goes on.
  std::unique_ptr<Cliente> entra(int membro) {
    auto c = Cliente::Abre(relay_->Endereco(SalaTeste(1), MembroTeste(membro)));
    if (!c || !c->Espera("sala")) return nullptr;
    return c;
  }

  std::unique_ptr<RelayTeste> relay_;
};

TEST_F(Metricas, ContamOQueAconteceuENuncaDizemUmId) {
  std::vector<std::unique_ptr<Cliente>> membros;
  for (int i = 1; i <= 4; ++i) {
    membros.push_back(entra(i));
    ASSERT_TRUE(membros.back());
  }
  // Three members receive this event, yet the relayed total below is 1: it counts events, not
  // deliveries.
  ASSERT_FALSE(membros[0]->Envia(R"({"t":"evento","d":"QUJD"})"));
  for (int i = 1; i < 4; ++i)
    ASSERT_TRUE(membros[i]->Espera("evento"));
  // A fifth is told the room is full; a request that is no upgrade is refused.
  auto quinto = Cliente::Abre(relay_->Endereco(SalaTeste(1), MembroTeste(5)));
  ASSERT_TRUE(quinto);
  EXPECT_TRUE(quinto->Espera("cheia"));
  EXPECT_TRUE(quinto->Encerrada());
  quinto->Fecha();  // as the program does once its connection has ended
  {
    httplib::Client c("127.0.0.1", relay_->porta);
    auto r = c.Get("/v1/sala/nada");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
  }
  // A member that leaves is away, not gone.
  membros[3]->Fecha();

  std::string texto;
  std::map<std::string, uint64_t> m;
  // The relay notices a closed connection in its own time, so the page is fetched again until
  // three remain. The last fetch stays in m and texto for the checks that follow.
  ASSERT_TRUE(Ate(
      [&] {
        m = amostras(&texto);
        return m["tarvex_relay_conexoes"] == 3;
      },
      5s))
      << texto;
  EXPECT_EQ(m["tarvex_relay_salas"], 1u);
  EXPECT_EQ(m[R"(tarvex_relay_membros{estado="conectado"})"], 3u);
  EXPECT_EQ(m[R"(tarvex_relay_membros{estado="ausente"})"], 1u);
  EXPECT_EQ(m["tarvex_relay_eventos_repassados_total"], 1u);
  // Four members, the refused fifth and the plain HTTP request. The fetches of /metrics go to
  // another listener and do not count.
  EXPECT_EQ(m["tarvex_relay_conexoes_aceitas_total"], 6u);
  EXPECT_EQ(m[R"(tarvex_relay_recusas_total{motivo="sala_cheia"})"], 1u);
  EXPECT_EQ(m[R"(tarvex_relay_recusas_total{motivo="pedido_invalido"})"], 1u);
  EXPECT_EQ(m[R"(tarvex_relay_recusas_total{motivo="sem_vaga"})"], 0u);
  EXPECT_EQ(m["tarvex_relay_conexoes_contidas_total"], 0u);
  // Only a lower bound of 25 bytes, the event's text, since framing and the other traffic may add
  // to it.
  EXPECT_GE(m["tarvex_relay_bytes_recebidos_total"],
            std::string(R"({"t":"evento","d":"QUJD"})").size());
  EXPECT_GT(m["tarvex_relay_bytes_enviados_total"], 0u);
  // The search covers the raw page, comment lines included, and also looks for the refused
  // member's id and the event's content.
  for (const std::string& id : {SalaTeste(1), MembroTeste(1), MembroTeste(2), MembroTeste(3),
                                MembroTeste(4), MembroTeste(5), std::string("QUJD")}) {
    EXPECT_EQ(texto.find(id), std::string::npos) << id;
  }
}

TEST_F(Metricas, SaudeEOResto) {
  auto r = pede("/saude");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "ok\n");
  r = pede("/outra");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  // A known path with the wrong method gives 405, unlike the unknown path above.
  r = pede("/metrics", "POST");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 405);
}

TEST_F(Metricas, UmaConexaoContidaContaUmaVez) {
  ConfigRelay cfg = ConfigTeste();
  cfg.PortaMetricas = 0;
  // With a burst of 2 and 2 a second, six events leave about four waiting, so the connection is
  // held back repeatedly but must count once.
  cfg.Taxa = 2;
  cfg.Rajada = 2;
  // The new relay is built before the assignment destroys the one from SetUp, so for a moment both
  // exist.
  relay_ = std::make_unique<RelayTeste>(std::move(cfg));
  ASSERT_TRUE(relay_->relay);
  auto a = entra(1), b = entra(2);
  ASSERT_TRUE(a && b);
  for (int i = 0; i < 6; ++i)
    ASSERT_FALSE(a->Envia(R"({"t":"evento","d":"QUJD"})"));
  // Held events are delayed, not dropped. Reading all six ensures the holding has already happened
  // when the counter is fetched.
  for (int i = 0; i < 6; ++i)
    ASSERT_TRUE(b->Espera("evento"));
  EXPECT_EQ(amostras()["tarvex_relay_conexoes_contidas_total"], 1u);
}

}  // namespace
}  // namespace tarvex::relay::teste
