#include "update/atualizacao.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "apoio/pasta_temporaria.h"
#include "update/resumo_sha256.h"
#ifndef _WIN32
#include "apoio/servidor_http.h"
#endif

namespace tarvex::teste {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The digest of "abc", a published test vector.
constexpr const char* kSha256Abc =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// This build's package in a manifest, as the tests fill it in.
#ifdef _WIN32
constexpr pacoteVersao fichaVersao::*kNossoPacote = &fichaVersao::Windows;
#else
constexpr pacoteVersao fichaVersao::*kNossoPacote = &fichaVersao::Linux;
#endif

[[maybe_unused]] std::string sha256(std::string_view dados) {
  ResumoSha256 r;
  r.Adiciona(dados);
  return r.Hex();
}

TEST(ResumoSha256, VetoresPublicadosEmPedacos) {
  EXPECT_EQ(sha256("abc"), kSha256Abc);
  EXPECT_EQ(sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The same digest whatever the pieces.
  const std::string texto = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  ResumoSha256 r;
  for (size_t i = 0; i < texto.size(); i += 7)
    r.Adiciona(std::string_view(texto).substr(i, 7));
  EXPECT_EQ(r.Hex(), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// ---------------------------------------------------------------------------------------------
// Versions.

TEST(VersaoMaior, ComparaPartePorParte) {
  struct Caso {
    const char *a, *b;
    bool maior;
  } casos[] = {
      {"1.10.2", "1.10.1", true},
      {"1.11", "1.10.1", true},
      {"1.10.1", "1.10.1", false},
      {"1.10.1.0", "1.10.1", false},
      {"1.10.1.1", "1.10.1", true},
      {"1.9.9", "1.10.1", false},
      {"1.10.1-beta", "1.10.1", false},  // "1-beta" reads as 0
      {"1.10.1", "1.10.1-beta", true},
      {"1.10.1", "1.9.9", true},
      {"", "1.10.1", false},
      {"1.10.1", "", true},
      {"", "", false},
      {"2", "1.10.1", true},
      {"1", "1.10.1", false},
      {"1.10.1.", "1.10.1", false},
      {"1..10", "1.0.10", false},
      {".1", "0.1", false},
      {"1.10.9223372036854775807", "1.10.1", true},
      {"1.10.1", "1.10.9223372036854775807", false},
      {"10.0", "9.99", true},  // numbers, not text
      {"01.10.2", "1.10.1", true},
      {"x.y", "0", false},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(versaoMaior(c.a, c.b), c.maior) << '"' << c.a << "\" > \"" << c.b << '"';
  }
}

// ---------------------------------------------------------------------------------------------
// The manifest.

TEST(LeFichaVersao, LeTodosOsCampos) {
  auto f = LeFichaVersao(R"({
    "versao": "1.11.0", "notas": "Melhorias\nnovas", "outra": [1, {"x": 2}],
    "windows": {"arquivo": "baixar/tarvex.exe", "sha256": "AB", "tamanho": 10},
    "mac": {"arquivo": "baixar/tarvex.dmg", "sha256": "cd", "tamanho": 9223372036854775807},
    "linux": {"arquivo": "baixar/tarvex", "sha256": "ef", "tamanho": -3, "extra": true}
  })");
  ASSERT_TRUE(f) << f.erro();
  EXPECT_EQ(f->Versao, "1.11.0");
  EXPECT_EQ(f->Notas, "Melhorias\nnovas");
  EXPECT_EQ(f->Windows.Arquivo, "baixar/tarvex.exe");
  EXPECT_EQ(f->Windows.Sha256, "AB");
  EXPECT_EQ(f->Windows.Tamanho, 10);
  EXPECT_EQ(f->Mac.Arquivo, "baixar/tarvex.dmg");
  EXPECT_EQ(f->Mac.Sha256, "cd");
  EXPECT_EQ(f->Mac.Tamanho, 9223372036854775807);
  EXPECT_EQ(f->Linux.Arquivo, "baixar/tarvex");
  EXPECT_EQ(f->Linux.Sha256, "ef");
  EXPECT_EQ(f->Linux.Tamanho, -3);
  EXPECT_EQ(&PacoteDaPlataforma(f.valor()), &(f.valor().*kNossoPacote));
}

TEST(LeFichaVersao, ChavesAusentesOuNulasFicamVazias) {
  for (const char* texto : {
           "{}",
           "null",
           R"({"versao": null, "notas": null, "windows": null, "mac": null, "linux": null})",
           R"({"linux": {}, "windows": {"arquivo": null, "sha256": null, "tamanho": null}})",
       }) {
    auto f = LeFichaVersao(texto);
    ASSERT_TRUE(f) << texto << ": " << f.erro();
    EXPECT_EQ(f->Versao, "") << texto;
    EXPECT_EQ(f->Notas, "") << texto;
    for (const pacoteVersao* p : {&f->Windows, &f->Mac, &f->Linux}) {
      EXPECT_EQ(p->Arquivo, "") << texto;
      EXPECT_EQ(p->Sha256, "") << texto;
      EXPECT_EQ(p->Tamanho, 0) << texto;
    }
  }
}

TEST(LeFichaVersao, SoOPrimeiroValorELido) {
  for (const char* texto : {
           R"({"versao": "2.0"} lixo que não é JSON)",
           R"({"versao": "2.0"}{"versao": "3.0"})",
           "  \n{\"versao\": \"2.0\"}\n",
       }) {
    auto f = LeFichaVersao(texto);
    ASSERT_TRUE(f) << texto << ": " << f.erro();
    EXPECT_EQ(f->Versao, "2.0") << texto;
  }
}

TEST(LeFichaVersao, ErrosDeTipoEDeFormato) {
  struct Caso {
    const char* texto;
    const char* erro;  // the whole text, or nullptr when only its presence matters
  } casos[] = {
      {R"({"versao": 2})", "o campo \"versao\" não é texto"},
      {R"({"notas": ["a"]})", "o campo \"notas\" não é texto"},
      {R"({"linux": "baixar/x"})", "o campo \"linux\" não é um objeto"},
      {R"({"linux": []})", "o campo \"linux\" não é um objeto"},
      {R"({"mac": 1})", "o campo \"mac\" não é um objeto"},
      {R"({"windows": {"arquivo": 1}})", "o campo \"arquivo\" não é texto"},
      {R"({"linux": {"sha256": false}})", "o campo \"sha256\" não é texto"},
      {R"({"linux": {"tamanho": 1.5}})", "o campo \"tamanho\" não é um número inteiro de 64 bits"},
      {R"({"linux": {"tamanho": "10"}})", "o campo \"tamanho\" não é um número inteiro de 64 bits"},
      {R"({"linux": {"tamanho": 9223372036854775808}})",
       "o campo \"tamanho\" não é um número inteiro de 64 bits"},
      {R"({"linux": {"tamanho": 18446744073709551616}})",
       "o campo \"tamanho\" não é um número inteiro de 64 bits"},
      {R"({"linux": {"tamanho": 1e3}})", "o campo \"tamanho\" não é um número inteiro de 64 bits"},
      {"[]", "a resposta não é um objeto JSON"},
      {R"([{"versao": "2.0"}])", "a resposta não é um objeto JSON"},
      {R"("2.0")", "a resposta não é um objeto JSON"},
      {"3", "a resposta não é um objeto JSON"},
      {"", nullptr},
      {"   ", nullptr},
      {"<html>erro</html>", nullptr},
      {R"({"versao": "2.0", "linux": {"arquivo": "baix)", nullptr},
      {R"({"versao": "2.0",)", nullptr},
      {R"({"versao": "2.0")", nullptr},
  };
  for (const Caso& c : casos) {
    auto f = LeFichaVersao(c.texto);
    ASSERT_FALSE(f) << '"' << c.texto << '"';
    if (c.erro) {
      EXPECT_EQ(f.erro(), c.erro) << c.texto;
    } else {
      EXPECT_NE(f.erro(), "") << c.texto;
      EXPECT_EQ(f.erro().find("[json.exception"), std::string::npos) << f.erro();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Offers.

TEST(TemOferta, PedeVersaoNovaCaminhoEImpressaoDe64) {
  const std::string h64(64, 'a');
  struct Caso {
    const char* nome;
    std::string versao, arquivo, sha256;
    bool oferta;
  } casos[] = {
      {"completa", "1.10.2", "baixar/tarvex", h64, true},
      {"digest maiúsculo", "1.10.2", "baixar/tarvex", std::string(64, 'A'), true},
      {"digest de 63", "1.10.2", "baixar/tarvex", std::string(63, 'a'), false},
      {"digest de 65", "1.10.2", "baixar/tarvex", std::string(65, 'a'), false},
      {"sem digest", "1.10.2", "baixar/tarvex", "", false},
      {"sem caminho", "1.10.2", "", h64, false},
      {"mesma versão", "1.10.1", "baixar/tarvex", h64, false},
      {"versão mais velha", "1.9.20", "baixar/tarvex", h64, false},
      {"sem versão", "", "baixar/tarvex", h64, false},
  };
  for (const Caso& c : casos) {
    fichaVersao f;
    f.Versao = c.versao;
    f.*kNossoPacote = {c.arquivo, c.sha256, 100};
    EXPECT_EQ(TemOferta(f, "1.10.1"), c.oferta) << c.nome;
  }
}

TEST(TemOferta, SoOPacoteDestaPlataformaConta) {
  fichaVersao f;
  f.Versao = "9.0";
  f.Windows = {"baixar/tarvex.exe", std::string(64, 'b'), 5};
  f.Mac = {"baixar/tarvex.dmg", std::string(64, 'c'), 0};
  f.Linux = {"baixar/tarvex", std::string(64, 'd'), 0};
  EXPECT_TRUE(TemOferta(f, "1.10.1"));
  EXPECT_FALSE(TemOferta(f, "9.0"));
  f.*kNossoPacote = {};
  EXPECT_FALSE(TemOferta(f, "1.10.1"));  // the other platforms' packages offer nothing
}

#ifndef _WIN32  // cpp-httplib's servers; the Windows build has these in
                // atualizacao_windows_test.cpp
// A server that counts every request it gets.
class ComServidor : public testing::Test {
 protected:
  void SetUp() override {
    servidor_.rotas().set_logger(
        [this](const httplib::Request&, const httplib::Response&) { ++pedidos_; });
  }

  ServidorHttp servidor_;
  std::atomic<int> pedidos_{0};
};

// ---------------------------------------------------------------------------------------------
// Fetching the manifest.

using BuscaFichaTeste = ComServidor;

TEST_F(BuscaFichaTeste, DecodificaEPedeSemCache) {
  std::mutex m;
  std::vector<std::string> cacheControl, caminhos;
  servidor_.rotas().Get("/atualiza/versao.json",
                        [&](const httplib::Request& q, httplib::Response& r) {
                          {
                            std::lock_guard l(m);
                            cacheControl.push_back(q.get_header_value("Cache-Control"));
                            caminhos.push_back(q.path);
                          }
                          r.set_content(R"({"versao": "1.12", "notas": "n",
        "linux": {"arquivo": "baixar/t", "sha256": "ab", "tamanho": 7}})",
                                        "application/json");
                        });
  ASSERT_TRUE(servidor_.Inicia());
  auto f = BuscaFicha(servidor_.Base() + "atualiza/");
  ASSERT_TRUE(f) << f.erro();
  EXPECT_EQ(f->Versao, "1.12");
  EXPECT_EQ(f->Notas, "n");
  EXPECT_EQ(f->Linux.Arquivo, "baixar/t");
  EXPECT_EQ(f->Linux.Tamanho, 7);
  std::lock_guard l(m);
  EXPECT_EQ(caminhos, std::vector<std::string>{"/atualiza/versao.json"});
  EXPECT_EQ(cacheControl, std::vector<std::string>{"no-cache"});
}

TEST_F(BuscaFichaTeste, StatusDiferenteDe200) {
  servidor_.rotas().Get("/404/versao.json", [](const httplib::Request&, httplib::Response& r) {
    r.status = 404;
    r.set_content(R"({"versao": "9.9"})", "application/json");
  });
  servidor_.rotas().Get("/500/versao.json",
                        [](const httplib::Request&, httplib::Response& r) { r.status = 500; });
  ASSERT_TRUE(servidor_.Inicia());
  for (int status : {404, 500}) {
    auto f = BuscaFicha(servidor_.Base() + std::to_string(status) + "/");
    ASSERT_FALSE(f) << status;
    EXPECT_EQ(f.erro(), "o servidor respondeu " + std::to_string(status));
  }
}

TEST_F(BuscaFichaTeste, LeNoMaximo64KiB) {
  const std::string ficha = R"({"versao": "1.12"})";
  // The value ends well before the cut; the padding that follows is never read.
  const std::string curtaComSobra = ficha + std::string(kMaximoFicha + 100000, ' ');
  // The value would only end after the cut.
  const std::string longa =
      R"({"notas": ")" + std::string(kMaximoFicha, 'n') + R"(", "versao": "1.12"})";
  // The value ends exactly at the last byte read.
  const std::string justa =
      R"({"notas": ")" + std::string(kMaximoFicha - 31, 'n') + R"(", "versao": "1.12"})";
  ASSERT_EQ(justa.size(), kMaximoFicha);
  servidor_.rotas().Get("/curta/versao.json", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content(curtaComSobra, "application/json");
  });
  servidor_.rotas().Get("/longa/versao.json", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content(longa, "application/json");
  });
  servidor_.rotas().Get("/justa/versao.json", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content(justa + "}", "application/json");
  });
  ASSERT_TRUE(servidor_.Inicia());
  auto curta = BuscaFicha(servidor_.Base() + "curta/");
  ASSERT_TRUE(curta) << curta.erro();
  EXPECT_EQ(curta->Versao, "1.12");
  auto j = BuscaFicha(servidor_.Base() + "justa/");
  ASSERT_TRUE(j) << j.erro();
  EXPECT_EQ(j->Versao, "1.12");
  auto l = BuscaFicha(servidor_.Base() + "longa/");
  EXPECT_FALSE(l);
  EXPECT_NE(l.erro(), "");
}

TEST(BuscaFicha, ConexaoRecusada) {
  int porta = PortaFechada();
  ASSERT_GT(porta, 0);
  auto f = BuscaFicha("http://127.0.0.1:" + std::to_string(porta) + "/");
  ASSERT_FALSE(f);
  EXPECT_NE(f.erro(), "");
}

// ---------------------------------------------------------------------------------------------
// Downloading the package.

class BaixaPacoteTeste : public ComServidor {
 protected:
  std::string destino() const { return (pasta_ / "tarvex.novo").string(); }
  bool existe() const { return fs::exists(pasta_ / "tarvex.novo"); }

  PastaTemporaria pasta_;
};

TEST_F(BaixaPacoteTeste, CaminhoEstranhoNemChegaAoServidor) {
  servidor_.rotas().Get(".*", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("x", "application/octet-stream");
  });
  ASSERT_TRUE(servidor_.Inicia());
  int progresso = 0;
  for (const char* arquivo : {"baixar/../x", "outra/x", "x", "baixar/a..b", "", "/baixar/x",
                              "Baixar/x", "baixar", "../baixar/x"}) {
    EXPECT_EQ(
        BaixaPacote(servidor_.Base(), arquivo, kSha256Abc, 1, destino(), [&](int) { ++progresso; }),
        "endereço de download estranho")
        << arquivo;
  }
  EXPECT_EQ(pedidos_, 0);
  EXPECT_EQ(progresso, 0);
  EXPECT_FALSE(existe());
}

TEST_F(BaixaPacoteTeste, GravaOArquivoExecutavel) {
  const std::string corpo = Carga(300000);
  ASSERT_EQ(sha256("abc"), kSha256Abc);
  std::mutex m;
  std::string pedido;
  servidor_.rotas().Get("/sub/baixar/tarvex-1.12",
                        [&](const httplib::Request& q, httplib::Response& r) {
                          {
                            std::lock_guard l(m);
                            pedido = q.path;
                          }
                          r.set_content(corpo, "application/octet-stream");
                        });
  servidor_.rotas().Get("/sub/baixar/abc", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("abc", "application/octet-stream");
  });
  servidor_.rotas().Get("/sub/baixar/vazio", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("", "application/octet-stream");
  });
  ASSERT_TRUE(servidor_.Inicia());
  const std::string base = servidor_.Base() + "sub/";
  std::vector<int> progresso;
  ASSERT_EQ(BaixaPacote(base, "baixar/tarvex-1.12", sha256(corpo), 300000, destino(),
                        [&](int p) { progresso.push_back(p); }),
            std::nullopt);
  EXPECT_EQ(LeArquivo(destino()), corpo);
  EXPECT_NE(fs::status(destino()).permissions() & fs::perms::owner_exec, fs::perms::none);
  ASSERT_FALSE(progresso.empty());
  EXPECT_EQ(progresso.back(), 100);
  EXPECT_TRUE(std::is_sorted(progresso.begin(), progresso.end()));
  {
    std::lock_guard l(m);
    EXPECT_EQ(pedido, "/sub/baixar/tarvex-1.12");
  }

  // An old file of that name is replaced; a digest in upper case matches.
  std::string maiusculo = kSha256Abc;
  for (char& c : maiusculo)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_EQ(BaixaPacote(base, "baixar/abc", maiusculo, 3, destino(), nullptr), std::nullopt);
  EXPECT_EQ(LeArquivo(destino()), "abc");

  // An empty package is still a file.
  ASSERT_EQ(BaixaPacote(base, "baixar/vazio", sha256(""), 0, destino(), nullptr), std::nullopt);
  EXPECT_TRUE(existe());
  EXPECT_EQ(fs::file_size(destino()), 0u);
}

TEST_F(BaixaPacoteTeste, ErrosNaoDeixamArquivo) {
  const std::string corpo = Carga(200000);
  servidor_.rotas().Get("/baixar/p", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content(corpo, "application/octet-stream");
  });
  servidor_.rotas().Get("/baixar/proibido", [](const httplib::Request&, httplib::Response& r) {
    r.status = 403;
    r.set_content("não", "text/plain");
  });
  // Announces 200000 bytes and drops the connection halfway.
  servidor_.rotas().Get("/baixar/cortado", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content_provider(corpo.size(), "application/octet-stream",
                           [&](size_t desde, size_t, httplib::DataSink& sink) {
                             if (desde >= corpo.size() / 2) return false;
                             sink.write(corpo.data(), corpo.size() / 2);
                             return true;
                           });
  });
  ASSERT_TRUE(servidor_.Inicia());
  const std::string certo = sha256(corpo);
  struct Caso {
    const char* arquivo;
    std::string sha256;
    int64_t tamanho;
    const char* erro;  // nullptr: any error
  } casos[] = {
      {"baixar/p", certo, 199999, "o arquivo veio maior que o esperado"},
      {"baixar/p", sha256(corpo + "x"), 200000,
       "o arquivo baixado não confere com a impressão digital (SHA-256); nada foi trocado"},
      {"baixar/p", certo.substr(0, 63), 0,
       "o arquivo baixado não confere com a impressão digital (SHA-256); nada foi trocado"},
      {"baixar/proibido", certo, 200000, "o servidor respondeu 403"},
      {"baixar/cortado", certo, 200000, nullptr},
  };
  for (const Caso& c : casos) {
    Erro e = BaixaPacote(servidor_.Base(), c.arquivo, c.sha256, c.tamanho, destino(), nullptr);
    ASSERT_TRUE(e) << c.arquivo;
    if (c.erro) {
      EXPECT_EQ(*e, c.erro) << c.arquivo;
    }
    EXPECT_FALSE(existe()) << c.arquivo << ": " << *e;
  }
  // The size is not checked when it is not given.
  EXPECT_EQ(BaixaPacote(servidor_.Base(), "baixar/p", certo, 0, destino(), nullptr), std::nullopt);
  EXPECT_EQ(BaixaPacote(servidor_.Base(), "baixar/p", certo, -1, destino(), nullptr), std::nullopt);
}

TEST_F(BaixaPacoteTeste, DestinoQueNaoSePodeCriar) {
  servidor_.rotas().Get("/baixar/abc", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("abc", "application/octet-stream");
  });
  ASSERT_TRUE(servidor_.Inicia());
  const fs::path destino = pasta_ / "nao-existe" / "tarvex.novo";
  Erro e = BaixaPacote(servidor_.Base(), "baixar/abc", kSha256Abc, 3, destino.string(), nullptr);
  ASSERT_TRUE(e);
  EXPECT_NE(*e, "");
  EXPECT_FALSE(fs::exists(destino.parent_path()));
}

TEST_F(BaixaPacoteTeste, ProgressoAcompanhaOQueChegou) {
  const std::string corpo = Carga(1000000);
  auto portao = std::make_shared<Portao>();
  AbreNoFim abreNoFim{portao};
  servidor_.rotas().Get(
      "/baixar/lento", [&, portao](const httplib::Request&, httplib::Response& r) {
        r.set_content_provider(corpo.size(), "application/octet-stream",
                               [&, portao](size_t desde, size_t, httplib::DataSink& sink) {
                                 if (desde == 0) {
                                   sink.write(corpo.data(), 250000);
                                 } else {
                                   portao->Espera();
                                   sink.write(corpo.data() + desde, corpo.size() - desde);
                                 }
                                 return true;
                               });
      });
  servidor_.rotas().Get("/baixar/semtamanho", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content(corpo, "application/octet-stream");
  });
  ASSERT_TRUE(servidor_.Inicia());

  std::atomic<int> ultimo{-1};
  std::atomic<bool> acima{false};
  Erro resultado = "não terminou";
  std::thread baixa([&] {
    resultado = BaixaPacote(servidor_.Base(), "baixar/lento", sha256(corpo), 1000000, destino(),
                            [&](int p) {
                              if (p < ultimo) acima = true;  // never goes back
                              ultimo = p;
                            });
  });
  auto ate = std::chrono::steady_clock::now() + 10s;
  while (ultimo < 25 && std::chrono::steady_clock::now() < ate)
    std::this_thread::sleep_for(5ms);
  // Paused at the server: nothing beyond the 250000 bytes may be counted.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(ultimo, 25);
  portao->Abre();
  baixa.join();
  EXPECT_EQ(resultado, std::nullopt);
  EXPECT_EQ(ultimo, 100);
  EXPECT_FALSE(acima);

  int chamadas = 0;
  EXPECT_EQ(BaixaPacote(servidor_.Base(), "baixar/semtamanho", sha256(corpo), 0, destino(),
                        [&](int) { ++chamadas; }),
            std::nullopt);
  EXPECT_EQ(chamadas, 0);
  EXPECT_EQ(LeArquivo(destino()), corpo);
}

TEST(BaixaPacote, ConexaoRecusada) {
  PastaTemporaria pasta;
  int porta = PortaFechada();
  ASSERT_GT(porta, 0);
  Erro e = BaixaPacote("http://127.0.0.1:" + std::to_string(porta) + "/", "baixar/x", kSha256Abc, 3,
                       (pasta / "x").string(), nullptr);
  ASSERT_TRUE(e);
  EXPECT_NE(*e, "");
  EXPECT_FALSE(fs::exists(pasta / "x"));
}

#endif

// ---------------------------------------------------------------------------------------------
// Swapping the program file.

class TrocaProgramaTeste : public testing::Test {
 protected:
  void SetUp() override {
    EscreveArquivo(p_, "velho");
    EscreveArquivo(novo_, "novo");
    EscreveArquivo(antigo_, "de outra vez");
  }

  PastaTemporaria pasta_;
  const fs::path p_ = pasta_ / "tarvex", novo_ = pasta_ / "tarvex.novo",
                 antigo_ = pasta_ / "tarvex.antigo";
};

TEST_F(TrocaProgramaTeste, PoeONovoNoLugarEIniciaUmaVez) {
  int chamadas = 0;
  std::string noInicio;
  EXPECT_EQ(TrocaPrograma(p_.string(),
                          [&]() -> Erro {
                            ++chamadas;
                            noInicio = LeArquivo(p_);
                            return std::nullopt;
                          }),
            std::nullopt);
  EXPECT_EQ(chamadas, 1);
  EXPECT_EQ(noInicio, "novo");  // started after the swap
  EXPECT_EQ(LeArquivo(p_), "novo");
  EXPECT_EQ(LeArquivo(antigo_), "velho");
  EXPECT_FALSE(fs::exists(novo_));
}

TEST_F(TrocaProgramaTeste, FalhaAoIniciarDesfazATroca) {
  int chamadas = 0;
  EXPECT_EQ(TrocaPrograma(p_.string(),
                          [&]() -> Erro {
                            ++chamadas;
                            return "fork: sem memória";
                          }),
            "fork: sem memória");
  EXPECT_EQ(chamadas, 1);
  EXPECT_EQ(LeArquivo(p_), "velho");
  EXPECT_EQ(LeArquivo(novo_), "novo");
}

TEST_F(TrocaProgramaTeste, SemOProgramaApagaONovo) {
  fs::remove(p_);
  int chamadas = 0;
  Erro e = TrocaPrograma(p_.string(), [&]() -> Erro {
    ++chamadas;
    return std::nullopt;
  });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->rfind("não consegui trocar o programa (", 0), 0u) << *e;
  const std::string fim = "); tente baixar de novo pelo site";
  ASSERT_GT(e->size(), fim.size());
  EXPECT_EQ(e->substr(e->size() - fim.size()), fim) << *e;
  EXPECT_NE(e->find(p_.string()), std::string::npos) << *e;
  EXPECT_EQ(chamadas, 0);
  EXPECT_FALSE(fs::exists(novo_));
  EXPECT_FALSE(fs::exists(p_));
}

TEST_F(TrocaProgramaTeste, SemONovoDevolveOProgramaAoLugar) {
  fs::remove(novo_);
  int chamadas = 0;
  Erro e = TrocaPrograma(p_.string(), [&]() -> Erro {
    ++chamadas;
    return std::nullopt;
  });
  ASSERT_TRUE(e);
  EXPECT_NE(e->find(novo_.string()), std::string::npos) << *e;
  EXPECT_EQ(e->find("não consegui trocar"), std::string::npos) << *e;
  EXPECT_EQ(chamadas, 0);
  EXPECT_EQ(LeArquivo(p_), "velho");
  EXPECT_FALSE(fs::exists(novo_));
}

}  // namespace
}  // namespace tarvex::teste
