#include "update/cliente_http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "apoio/certificados.h"
#include "apoio/pasta_temporaria.h"
#include "apoio/processo.h"
#include "apoio/servidor_http.h"

namespace tarvex::teste {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The whole body of a GET, with the sizes of the pieces it came in.
struct Recebido {
  Resultado<int> status = Resultado<int>::Falha("não pedido");
  std::string corpo;
  std::vector<size_t> pedacos;
};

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

// Redirects /salto/N to /salto/N-1 (absolute or relative), /salto/0 answers.
void rotasDeSalto(ServidorHttp& s) {
  s.rotas().Get(R"(/salto/(\d+))", [&s](const httplib::Request& q, httplib::Response& r) {
    int n = std::stoi(q.matches[1]);
    if (n == 0) {
      r.set_content("chegou", "text/plain");
    } else if (n % 2) {
      r.set_redirect(s.Base() + "salto/" + std::to_string(n - 1));
    } else {
      r.set_redirect("/salto/" + std::to_string(n - 1), 307);
    }
  });
}

class ObterTeste : public testing::Test {
 protected:
  ServidorHttp servidor_;
};

TEST_F(ObterTeste, CorpoEmPedacosDeNoMaximo64KiB) {
  const std::string corpo = Carga(3 * kPedacoHttp + 12345);
  servidor_.rotas().Get("/grande", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content(corpo, "application/octet-stream");
  });
  servidor_.rotas().Get("/aos-poucos", [&](const httplib::Request&, httplib::Response& r) {
    // Written in one go, larger than a piece.
    r.set_content_provider(corpo.size(), "application/octet-stream",
                           [&](size_t desde, size_t, httplib::DataSink& sink) {
                             sink.write(corpo.data() + desde, corpo.size() - desde);
                             return true;
                           });
  });
  ASSERT_TRUE(servidor_.Inicia());
  for (const char* caminho : {"grande", "aos-poucos"}) {
    Recebido r = obtem(servidor_.Base() + caminho);
    ASSERT_TRUE(r.status) << r.status.erro();
    EXPECT_EQ(r.status.valor(), 200);
    EXPECT_TRUE(r.corpo == corpo) << caminho << ": " << r.corpo.size() << " bytes";
    ASSERT_FALSE(r.pedacos.empty());
    EXPECT_LE(*std::max_element(r.pedacos.begin(), r.pedacos.end()), kPedacoHttp) << caminho;
    EXPECT_EQ(std::count(r.pedacos.begin(), r.pedacos.end(), size_t{0}), 0) << caminho;
  }
}

TEST_F(ObterTeste, MaximoDoCorpo) {
  const std::string corpo = Carga(200000);
  servidor_.rotas().Get("/corpo", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content(corpo, "application/octet-stream");
  });
  ASSERT_TRUE(servidor_.Inicia());
  for (size_t maximo : {size_t{0}, size_t{1}, size_t{1000}, kPedacoHttp, kPedacoHttp + 1,
                        corpo.size() - 1, corpo.size(), corpo.size() + 1}) {
    PedidoHttp p;
    p.url = servidor_.Base() + "corpo";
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
  std::mutex m;
  std::string teste, agente;
  servidor_.rotas().Get("/c", [&](const httplib::Request& q, httplib::Response& r) {
    std::lock_guard l(m);
    teste = q.get_header_value("X-Teste");
    agente = q.get_header_value("User-Agent");
    r.set_content("ok", "text/plain");
  });
  ASSERT_TRUE(servidor_.Inicia());
  PedidoHttp p;
  p.url = servidor_.Base() + "c";
  p.cabecalhos = {{"X-Teste", "um valor"}};
  Recebido r = obtem(p);
  ASSERT_TRUE(r.status) << r.status.erro();
  std::lock_guard l(m);
  EXPECT_EQ(teste, "um valor");
  EXPECT_EQ(agente.rfind("Tarvex/", 0), 0u) << agente;
}

TEST_F(ObterTeste, OutroStatusNaoLeOCorpo) {
  servidor_.rotas().Get(R"(/status/(\d+))", [](const httplib::Request& q, httplib::Response& r) {
    r.status = std::stoi(q.matches[1]);
    r.set_content("corpo de erro", "text/plain");
  });
  servidor_.rotas().Get("/vazio",
                        [](const httplib::Request&, httplib::Response& r) { r.status = 204; });
  ASSERT_TRUE(servidor_.Inicia());
  for (int status : {403, 404, 500, 503}) {
    Recebido r = obtem(servidor_.Base() + "status/" + std::to_string(status));
    ASSERT_TRUE(r.status) << status << ": " << r.status.erro();
    EXPECT_EQ(r.status.valor(), status);
    EXPECT_EQ(r.corpo, "") << status;
  }
  Recebido r = obtem(servidor_.Base() + "vazio");
  ASSERT_TRUE(r.status) << r.status.erro();
  EXPECT_EQ(r.status.valor(), 204);
}

TEST_F(ObterTeste, SegueAte10Redirecionamentos) {
  rotasDeSalto(servidor_);
  ASSERT_TRUE(servidor_.Inicia());
  for (int saltos : {1, 2, 10}) {
    Recebido r = obtem(servidor_.Base() + "salto/" + std::to_string(saltos));
    ASSERT_TRUE(r.status) << saltos << ": " << r.status.erro();
    EXPECT_EQ(r.status.valor(), 200);
    EXPECT_EQ(r.corpo, "chegou");
  }
  Recebido r = obtem(servidor_.Base() + "salto/11");
  EXPECT_FALSE(r.status);
  EXPECT_NE(r.status.erro(), "");
  EXPECT_EQ(r.corpo, "");
}

TEST_F(ObterTeste, ErroDoLeitorParaATransferencia) {
  // Shared with the server's task, which may still be writing when the test body ends.
  const auto corpo = std::make_shared<const std::string>(Carga(8 << 20));
  servidor_.rotas().Get("/longo", [corpo](const httplib::Request&, httplib::Response& r) {
    r.set_content_provider(corpo->size(), "application/octet-stream",
                           [corpo](size_t desde, size_t, httplib::DataSink& sink) {
                             size_t n = std::min<size_t>(16384, corpo->size() - desde);
                             return sink.write(corpo->data() + desde, n);
                           });
  });
  ASSERT_TRUE(servidor_.Inicia());
  PedidoHttp p;
  p.url = servidor_.Base() + "longo";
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
  auto portao = std::make_shared<Portao>();
  AbreNoFim abreNoFim{portao};
  servidor_.rotas().Get("/calado", [portao](const httplib::Request&, httplib::Response& r) {
    portao->Espera();
    r.set_content("tarde", "text/plain");
  });
  servidor_.rotas().Get("/pela-metade", [portao](const httplib::Request&, httplib::Response& r) {
    r.set_content_provider(2000, "text/plain",
                           [portao](size_t desde, size_t, httplib::DataSink& sink) {
                             if (desde > 0) portao->Espera();
                             sink.write(std::string(1000, 'x').data(), 1000);
                             return true;
                           });
  });
  ASSERT_TRUE(servidor_.Inicia());
  for (const char* caminho : {"calado", "pela-metade"}) {
    PedidoHttp p;
    p.url = servidor_.Base() + caminho;
    p.limite = 1s;
    Recebido r = obtem(p);
    EXPECT_FALSE(r.status) << caminho << " gave " << (r.status ? r.status.valor() : 0);
    EXPECT_NE(r.status.erro(), "") << caminho;
  }
}

TEST(Obter, ConexaoRecusada) {
  int porta = PortaFechada();
  ASSERT_GT(porta, 0);
  Recebido r = obtem("http://127.0.0.1:" + std::to_string(porta) + "/x");
  EXPECT_FALSE(r.status);
  EXPECT_NE(r.status.erro(), "");
}

// ---------------------------------------------------------------------------------------------
// HTTPS, with an authority made here and trusted through SSL_CERT_FILE.

class Https : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    pasta_ = new PastaTemporaria;
    const fs::path& p = pasta_->caminho();
    pronto_ = CriaAutoridade(p, "ca") && CriaAutoridade(p, "outra") &&
              CriaCertificadoServidor(p, "IP:127.0.0.1");
  }
  static void TearDownTestSuite() {
    delete pasta_;
    pasta_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(pronto_) << "openssl could not make the certificates";
    seguro_ = std::make_unique<ServidorHttp>((*pasta_ / "srv.pem").string(),
                                             (*pasta_ / "srv.key").string());
    seguro_->rotas().Get("/ola", [](const httplib::Request&, httplib::Response& r) {
      r.set_content("olá por TLS", "text/plain");
    });
    seguro_->rotas().Get("/para-http", [this](const httplib::Request&, httplib::Response& r) {
      r.set_redirect(claro_.Base() + "ola");
    });
    seguro_->rotas().Get("/para-https", [this](const httplib::Request&, httplib::Response& r) {
      r.set_redirect(seguro_->Base() + "ola");
    });
    claro_.rotas().Get("/ola", [this](const httplib::Request&, httplib::Response& r) {
      ++pedidosClaros_;
      r.set_content("olá sem TLS", "text/plain");
    });
    claro_.rotas().Get("/para-https", [this](const httplib::Request&, httplib::Response& r) {
      ++pedidosClaros_;
      r.set_redirect(seguro_->Base() + "para-http");
    });
    ASSERT_TRUE(claro_.Inicia());
    ASSERT_TRUE(seguro_->Inicia());
  }

  static PastaTemporaria* pasta_;
  static bool pronto_;
  ServidorHttp claro_;
  std::unique_ptr<ServidorHttp> seguro_;
  std::atomic<int> pedidosClaros_{0};
};

PastaTemporaria* Https::pasta_ = nullptr;
bool Https::pronto_ = false;

TEST_F(Https, ConfiaNaAutoridadeDoAmbiente) {
  {
    VariavelAmbiente ca("SSL_CERT_FILE", (*pasta_ / "ca.pem").string());
    Recebido r = obtem(seguro_->Base() + "ola");
    ASSERT_TRUE(r.status) << r.status.erro();
    EXPECT_EQ(r.status.valor(), 200);
    EXPECT_EQ(r.corpo, "olá por TLS");
  }
  VariavelAmbiente outra("SSL_CERT_FILE", (*pasta_ / "outra.pem").string());
  Recebido r = obtem(seguro_->Base() + "ola");
  EXPECT_FALSE(r.status);
  EXPECT_NE(r.status.erro(), "");
}

TEST_F(Https, RedirecionamentoSoDeHttpsParaHttps) {
  VariavelAmbiente ca("SSL_CERT_FILE", (*pasta_ / "ca.pem").string());
  Recebido r = obtem(seguro_->Base() + "para-https");
  ASSERT_TRUE(r.status) << r.status.erro();
  EXPECT_EQ(r.status.valor(), 200);
  EXPECT_EQ(r.corpo, "olá por TLS");

  r = obtem(seguro_->Base() + "para-http");
  EXPECT_FALSE(r.status) << "followed to http: " << r.corpo;
  EXPECT_EQ(r.corpo, "");
  EXPECT_EQ(pedidosClaros_, 0);
}

// An exchange that reached https must not fall back to http either, wherever it began.
TEST_F(Https, DepoisDeHttpsNaoVoltaAHttp) {
  VariavelAmbiente ca("SSL_CERT_FILE", (*pasta_ / "ca.pem").string());
  Recebido r = obtem(claro_.Base() + "para-https");
  EXPECT_FALSE(r.status) << "followed back to http: " << r.corpo;
  EXPECT_EQ(r.corpo, "");
  EXPECT_EQ(pedidosClaros_, 1);
}

}  // namespace
}  // namespace tarvex::teste
