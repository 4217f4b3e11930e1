// The HTTP client (libcurl on Linux, WinHTTP on Windows) against the test servers
// (servidor_teste.py) on 127.0.0.1: one body for both builds, only the way the servers start and
// their authority is trusted differs.
#include "update/cliente_http.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "servidor_teste.h"

namespace tarvex::teste {
namespace {

using namespace std::chrono_literals;

// The status starts as a failure, so a value that no request has filled cannot pass for an answer.
// The body and the size of each piece are kept apart, because the joined text alone would not show
// how it was cut.
struct Recebido {
  Resultado<int> status = Resultado<int>::Falha("não pedido");
  std::string corpo;
  std::vector<size_t> pedacos;
};

// Returning no error from the reader tells Obter to go on. What arrived before a failure stays in
// the result, which is how the tests below can demand an empty body after a refused exchange.
Recebido obtem(PedidoHttp pedido) {
  Recebido r;
  r.status = Obter(pedido, [&](std::string_view p) -> Erro {
    r.corpo.append(p);
    r.pedacos.push_back(p.size());
    return std::nullopt;
  });
  return r;
}

Recebido obtem(const std::string& url) {
  PedidoHttp p;
  p.url = url;
  p.limite = 10s;
  return obtem(p);
}

// The first test to reach SetUp starts the servers through Servidores(); later ones reuse them. A
// fatal assertion in SetUp keeps the test body from running, and the comparison with "" prints the
// reason.
class ObterTeste : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Servidores().erro(), ""); }

  static std::string claro(const std::string& caminho) {
    return Servidores().Base("claro") + caminho;
  }
  static std::string seguro(const std::string& caminho) {
    return Servidores().Base("seguro") + caminho;
  }
};

TEST_F(ObterTeste, CorpoEmPedacosDeNoMaximo64KiB) {
  // The length is not a multiple of kPedacoHttp, so pieces of at most that size need at least four
  // calls, and they cannot all be full.
  const std::string corpo = Carga(3 * kPedacoHttp + 12345);
  for (const std::string& url : {claro("grande"), claro("aos-poucos"), seguro("grande")}) {
    Recebido r = obtem(url);
    ASSERT_TRUE(r.status) << url << ": " << r.status.erro();
    EXPECT_EQ(r.status.valor(), 200);
    // Compared inside EXPECT_TRUE, a mismatch prints the length instead of two bodies of this
    // size.
    EXPECT_TRUE(r.corpo == corpo) << url << ": " << r.corpo.size() << " bytes";
    // max_element gives end() for an empty list, which must not be dereferenced, so this check has
    // to be fatal.
    ASSERT_FALSE(r.pedacos.empty());
    EXPECT_LE(*std::max_element(r.pedacos.begin(), r.pedacos.end()), kPedacoHttp) << url;
    EXPECT_EQ(std::count(r.pedacos.begin(), r.pedacos.end(), size_t{0}), 0) << url;
  }
}

TEST_F(ObterTeste, MaximoDoCorpo) {
  const std::string corpo = Carga(200000);
  // Zero means no limit. The others sit on both sides of a piece's end and of the body's: with
  // 200,000 bytes, a limit of 199,999 loses one byte, while 200,000 and 200,001 both give the
  // whole body. Being cut short is still a success with status 200.
  for (size_t maximo : {size_t{0}, size_t{1}, size_t{1000}, kPedacoHttp, kPedacoHttp + 1,
                        corpo.size() - 1, corpo.size(), corpo.size() + 1}) {
    PedidoHttp p;
    p.url = claro("corpo");
    p.maximoCorpo = maximo;
    Recebido r = obtem(p);
    ASSERT_TRUE(r.status) << maximo << ": " << r.status.erro();
    EXPECT_EQ(r.status.valor(), 200);
    size_t esperado = maximo == 0 ? corpo.size() : std::min(maximo, corpo.size());
    EXPECT_TRUE(r.corpo == corpo.substr(0, esperado))
        << maximo << ": " << r.corpo.size() << " bytes";
  }
}

TEST_F(ObterTeste, CabecalhosDoPedido) {
  PedidoHttp p;
  p.url = claro("c");
  p.cabecalhos = {{"X-Teste", "um valor"}};
  Recebido r = obtem(p);
  ASSERT_TRUE(r.status) << r.status.erro();
  // With exceptions off, text that does not parse gives a value that is not an object, so the next
  // line fails and shows the body.
  auto eco = nlohmann::json::parse(r.corpo, nullptr, false);
  ASSERT_TRUE(eco.is_object()) << r.corpo;
  EXPECT_EQ(eco.value("teste", ""), "um valor");
  // rfind from position 0 is a prefix test: what follows the slash is free to change.
  EXPECT_EQ(eco.value("agente", "").rfind("Tarvex/", 0), 0u) << r.corpo;
}

TEST_F(ObterTeste, OutroStatusNaoLeOCorpo) {
  // An error status is still a completed exchange: the result holds the number, and only the body
  // is withheld from the reader.
  for (int status : {403, 404, 500, 503}) {
    Recebido r = obtem(claro("status/" + std::to_string(status)));
    ASSERT_TRUE(r.status) << status << ": " << r.status.erro();
    EXPECT_EQ(r.status.valor(), status);
    EXPECT_EQ(r.corpo, "") << status;
  }
  Recebido r = obtem(claro("vazio"));
  ASSERT_TRUE(r.status) << r.status.erro();
  EXPECT_EQ(r.status.valor(), 204);
}

TEST_F(ObterTeste, SegueAte10Redirecionamentos) {
  // The limit is inclusive: ten hops arrive, while the eleven asked for below end in an error with
  // no body.
  for (int saltos : {1, 2, 10}) {
    Recebido r = obtem(claro("salto/" + std::to_string(saltos)));
    ASSERT_TRUE(r.status) << saltos << ": " << r.status.erro();
    EXPECT_EQ(r.status.valor(), 200);
    EXPECT_EQ(r.corpo, "chegou");
  }
  // Resolved against /relativo/a/b, the ".." removes "a", so the request goes to /relativo/c?x=1.
  Recebido relativo = obtem(claro("relativo/a/b"));  // "../c?x=1"
  ASSERT_TRUE(relativo.status) << relativo.status.erro();
  EXPECT_EQ(relativo.corpo, "relativo");

  Recebido r = obtem(claro("salto/11"));
  EXPECT_FALSE(r.status);
  EXPECT_NE(r.status.erro(), "");
  EXPECT_EQ(r.corpo, "");
}

TEST_F(ObterTeste, ErroDoLeitorParaATransferencia) {
  PedidoHttp p;
  p.url = claro("longo");
  // The reader's error must come back word for word as the result, and the count shows that it is
  // not called again after failing.
  int chamadas = 0;
  auto status = Obter(p, [&](std::string_view) -> Erro {
    ++chamadas;
    return "disco cheio";
  });
  ASSERT_FALSE(status);
  EXPECT_EQ(status.erro(), "disco cheio");
  EXPECT_EQ(chamadas, 1);
}

TEST_F(ObterTeste, LimiteDaTrocaInteira) {
  // Neither answers until the end of the test (the server's handlers wait for the gate).
  for (const char* caminho : {"calado", "pela-metade"}) {
    PedidoHttp p;
    p.url = claro(caminho);
    p.limite = 1s;
    Recebido r = obtem(p);
    EXPECT_FALSE(r.status) << caminho << " gave " << (r.status ? r.status.valor() : 0);
    EXPECT_NE(r.status.erro(), "") << caminho;
    // Ended by our deadline while the server still held its answer (10 s).
    EXPECT_EQ(Servidores().Pedidos("limite-respondido"), 0) << caminho;
  }
  // This must follow the loop: opened earlier, the gate would let the handlers answer, and the
  // count checked above would no longer be 0. Without it they would hold on until their own time
  // runs out.
  Servidores().AbrePortao("limite");
}

TEST(Obter, ConexaoRecusada) {
  int porta = PortaFechada();
  // Zero means that no port could be found, and the test would then prove nothing.
  ASSERT_GT(porta, 0);
  Recebido r = obtem("http://127.0.0.1:" + std::to_string(porta) + "/x");
  EXPECT_FALSE(r.status);
  EXPECT_NE(r.status.erro(), "");
}

TEST(Obter, EnderecoQueNaoEHttp) {
  // Another scheme, no scheme and no text at all: each has to come back as an error with a
  // message.
  for (const char* url : {"ftp://127.0.0.1/x", "arquivo", ""}) {
    Recebido r = obtem(url);
    EXPECT_FALSE(r.status) << url;
    EXPECT_NE(r.status.erro(), "") << url;
  }
}

// ---------------------------------------------------------------------------------------------
// HTTPS: the trust the servers set up (SSL_CERT_FILE on Linux, the current user's roots on
// Windows) and the host name.

using Https = ObterTeste;

TEST_F(Https, ConfiaSoNaAutoridadeDeConfiancaEPeloNome) {
  Recebido r = obtem(seguro("ola"));
  ASSERT_TRUE(r.status) << r.status.erro();
  EXPECT_EQ(r.status.valor(), 200);
  EXPECT_EQ(r.corpo, "olá por TLS");
  // Each server spoils a different half of the check, the authority or the host name, so a client
  // that tested only one of the two would let one of them through.
  for (const char* servidor : {"estranho", "nome"}) {
    Recebido recusado = obtem(Servidores().Base(servidor) + "ola");
    EXPECT_FALSE(recusado.status) << servidor << ": " << recusado.corpo;
    EXPECT_NE(recusado.status.erro(), "") << servidor;
    EXPECT_EQ(recusado.corpo, "") << servidor;
  }
}

TEST_F(Https, RedirecionamentoSoDeHttpsParaHttps) {
  // An unchanged count proves that the http request was not sent at all, not merely that its
  // answer was dropped. Asking for the count goes through the plain server too, but on a control
  // path that is not counted.
  const int antes = Servidores().Pedidos("claro");
  Recebido r = obtem(seguro("para-https"));
  ASSERT_TRUE(r.status) << r.status.erro();
  EXPECT_EQ(r.status.valor(), 200);
  EXPECT_EQ(r.corpo, "olá por TLS");

  r = obtem(seguro("para-http"));
  EXPECT_FALSE(r.status) << "followed to http: " << r.corpo;
  EXPECT_EQ(r.corpo, "");
  EXPECT_EQ(Servidores().Pedidos("claro"), antes);
}

// An exchange that reached https must not fall back to http either, wherever it began.
TEST_F(Https, DepoisDeHttpsNaoVoltaAHttp) {
  // The one extra request is the first, which starts on plain http and is sent to https. A second
  // would mean that the way back was followed.
  const int antes = Servidores().Pedidos("claro");
  Recebido r = obtem(claro("para-https"));
  EXPECT_FALSE(r.status) << "followed back to http: " << r.corpo;
  EXPECT_EQ(r.corpo, "");
  EXPECT_EQ(Servidores().Pedidos("claro"), antes + 1);
}

}  // namespace
}  // namespace tarvex::teste
