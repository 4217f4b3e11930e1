// Fetching the manifest and downloading the package through WinHTTP, against the test servers
// (servidor_teste.py) on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "apoio/assinador.h"
#include "apoio/pasta_temporaria.h"
#include "servidor_teste.h"
#include "update/assinatura.h"
#include "update/atualizacao.h"
#include "update/resumo_sha256.h"

namespace tarvex::teste {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// SHA-256 of the three bytes "abc". It is the true digest for "baixar/abc", and elsewhere just a
// well-formed value for calls that must fail for another reason.
constexpr const char* kSha256Abc =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

std::string sha256(std::string_view dados) {
  ResumoSha256 r;
  r.Adiciona(dados);
  return r.Hex();
}

class ComServidores : public testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests can take running servers for
  // granted.
  void SetUp() override { ASSERT_EQ(Servidores().erro(), ""); }

  static std::string base() { return Servidores().Base("claro"); }
  // The servers' own signing key, as if built into the program.
  static std::vector<std::string> chaves() { return ChavesP256(Servidores().ChavePublica()); }
};

using BuscaFichaWindows = ComServidores;

TEST_F(BuscaFichaWindows, DecodificaEPedeSemCache) {
  // The server answers only a request that asks for no cache.
  for (const char* servidor : {"claro", "seguro"}) {
    // The same manifest is fetched from both servers, so the checks below hold for each base
    // address.
    auto f = BuscaFicha(Servidores().Base(servidor) + "atualiza/", chaves());
    ASSERT_TRUE(f) << servidor << ": " << f.erro();
    EXPECT_EQ(f->Versao, "1.12");
    EXPECT_EQ(f->Notas, "n");
    EXPECT_EQ(PacoteDaPlataforma(f.valor()).Arquivo, "baixar/t");
    EXPECT_EQ(PacoteDaPlataforma(f.valor()).Tamanho, 7);
  }
}

TEST_F(BuscaFichaWindows, StatusDiferenteDe200) {
  for (int status : {404, 500}) {
    // The status is part of the path: 404 asks for base() + "404/" and must come back in the
    // message as "o servidor respondeu 404".
    auto f = BuscaFicha(base() + std::to_string(status) + "/", chaves());
    ASSERT_FALSE(f) << status;
    EXPECT_EQ(f.erro(), "o servidor respondeu " + std::to_string(status));
  }
}

// Whatever lies past the 64 KiB read was signed too: a manifest that long never verifies.
TEST_F(BuscaFichaWindows, LeNoMaximo64KiB) {
  // This one must verify, which shows that the refusals below come from the manifests themselves
  // and not from the keys or the server.
  auto justa = BuscaFicha(base() + "justa/", chaves());
  ASSERT_TRUE(justa) << justa.erro();
  EXPECT_EQ(justa->Versao, "1.12");
  for (const char* longa : {"curta/", "longa/"}) {
    auto f = BuscaFicha(base() + longa, chaves());
    ASSERT_FALSE(f) << longa;
    // rfind with position 0 can match only at the start, so this checks that the message begins
    // with kRecusada and leaves the rest of the text free.
    EXPECT_EQ(f.erro().rfind(kRecusada, 0), 0u) << f.erro();
  }
}

// Signed by another key, or not signed: refused before anything else, through BCrypt.
TEST_F(BuscaFichaWindows, SemAAssinaturaDeUmaChaveEmbutidaRecusa) {
  Assinador outro;
  // The loop variable hides the fixture's chaves() inside the loop; the call after the loop uses
  // the fixture's again. An empty key list must refuse too, not skip the check.
  for (const auto& [nome, chaves] : {std::pair{"outra chave", ChavesP256(outro.PublicaPem())},
                                     std::pair{"nenhuma", std::vector<std::string>{}}}) {
    auto f = BuscaFicha(base() + "atualiza/", chaves);
    ASSERT_FALSE(f) << nome;
    EXPECT_EQ(f.erro().rfind(kRecusada, 0), 0u) << f.erro();
  }
  auto sem = BuscaFicha(base() + "sem-assinatura/", chaves());
  ASSERT_FALSE(sem);
  EXPECT_EQ(sem.erro().rfind(kRecusada, 0), 0u) << sem.erro();
}

TEST(AssinaturaWindows, BCryptConfereOQueOpensslConfere) {
  Assinador a;
  const std::string ficha = R"({"versao": "1.12"})";
  EXPECT_TRUE(AssinadoPorUma(ChavesP256(a.PublicaPem()), ficha, a.Assina(ficha)));
  // The signature covers the exact bytes: one trailing space, harmless to the JSON, must already
  // break it.
  EXPECT_FALSE(AssinadoPorUma(ChavesP256(a.PublicaPem()), ficha + " ", a.Assina(ficha)));
}

TEST(BuscaFichaSemServidor, ConexaoRecusada) {
  int porta = PortaFechada();
  ASSERT_GT(porta, 0);
  auto f = BuscaFicha("http://127.0.0.1:" + std::to_string(porta) + "/", {});
  ASSERT_FALSE(f);
  EXPECT_NE(f.erro(), "");
}

// gtest builds a new fixture for each test, so every test starts with its own pasta_ and no file
// left by another.
class BaixaPacoteWindows : public ComServidores {
 protected:
  std::string destino() const { return (pasta_ / "tarvex.exe.novo").string(); }
  bool existe() const { return fs::exists(pasta_ / "tarvex.exe.novo"); }

  PastaTemporaria pasta_;
};

TEST_F(BaixaPacoteWindows, CaminhoEstranhoNemChegaAoServidor) {
  // The servers are shared between tests, so the count is compared with its earlier value and not
  // with zero.
  const int antes = Servidores().Pedidos("claro");
  int progresso = 0;
  // The prefix must be exactly "baixar/", case included, and ".." is refused anywhere, even inside
  // a name as in "a..b".
  for (const char* arquivo : {"baixar/../x", "outra/x", "x", "baixar/a..b", "", "/baixar/x",
                              "Baixar/x", "baixar", "../baixar/x"}) {
    EXPECT_EQ(BaixaPacote(base(), arquivo, kSha256Abc, 1, destino(), [&](int) { ++progresso; }),
              "endereço de download estranho")
        << arquivo;
  }
  EXPECT_EQ(Servidores().Pedidos("claro"), antes);
  EXPECT_EQ(progresso, 0);
  EXPECT_FALSE(existe());
}

TEST_F(BaixaPacoteWindows, GravaOArquivo) {
  const std::string corpo = Carga(300000);
  std::vector<int> progresso;
  ASSERT_EQ(BaixaPacote(base() + "sub/", "baixar/tarvex-1.12", sha256(corpo), 300000, destino(),
                        [&](int p) { progresso.push_back(p); }),
            std::nullopt);
  // Compared inside EXPECT_TRUE so that a mismatch does not print 300000 bytes twice.
  EXPECT_TRUE(LeArquivo(destino()) == corpo);
  ASSERT_FALSE(progresso.empty());
  EXPECT_EQ(progresso.back(), 100);
  // Equal neighbours pass: a percentage may repeat but must not go down.
  EXPECT_TRUE(std::is_sorted(progresso.begin(), progresso.end()));

  // An old file of that name is replaced; a digest in upper case matches; over HTTPS too.
  std::string maiusculo = kSha256Abc;
  for (char& c : maiusculo)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The destination still holds the 300000 bytes from above, so reading back exactly "abc" proves
  // that nothing of the old file remains. The null callback must be accepted as well.
  ASSERT_EQ(BaixaPacote(Servidores().Base("seguro") + "sub/", "baixar/abc", maiusculo, 3, destino(),
                        nullptr),
            std::nullopt);
  EXPECT_EQ(LeArquivo(destino()), "abc");
}

TEST_F(BaixaPacoteWindows, ErrosNaoDeixamArquivo) {
  const std::string corpo = Carga(200000);
  const std::string certo = sha256(corpo);
  struct Caso {
    const char* arquivo;
    // Each case spoils one thing: the first announces one byte too few with the right digest, the
    // second keeps the size but takes the digest of a body one byte longer.
    std::string sha256;
    int64_t tamanho;
    const char* erro;  // nullptr: any error
  } casos[] = {
      {"baixar/p", certo, 199999, "o arquivo veio maior que o esperado"},
      {"baixar/p", sha256(corpo + "x"), 200000,
       "o arquivo baixado não confere com a impressão digital (SHA-256); nada foi trocado"},
      {"baixar/proibido", certo, 200000, "o servidor respondeu 403"},
      {"baixar/cortado", certo, 200000, nullptr},
  };
  for (const Caso& c : casos) {
    Erro e = BaixaPacote(base(), c.arquivo, c.sha256, c.tamanho, destino(), nullptr);
    ASSERT_TRUE(e) << c.arquivo;
    if (c.erro) {
      EXPECT_EQ(*e, c.erro) << c.arquivo;
    }
    EXPECT_FALSE(existe()) << c.arquivo << ": " << *e;
  }
  // No size: refused before any request.
  const int antes = Servidores().Pedidos("claro");
  EXPECT_EQ(BaixaPacote(base(), "baixar/p", certo, 0, destino(), nullptr),
            "o tamanho anunciado do pacote não serve");
  EXPECT_EQ(Servidores().Pedidos("claro"), antes);
}

TEST_F(BaixaPacoteWindows, DestinoQueNaoSePodeCriar) {
  // The parent folder does not exist, and the download must fail without creating it.
  const fs::path destino = pasta_ / "nao-existe" / "tarvex.exe.novo";
  Erro e = BaixaPacote(base(), "baixar/abc", kSha256Abc, 3, destino.string(), nullptr);
  ASSERT_TRUE(e);
  EXPECT_NE(*e, "");
  EXPECT_FALSE(fs::exists(destino.parent_path()));
}

TEST_F(BaixaPacoteWindows, ProgressoAcompanhaOQueChegou) {
  const std::string corpo = Carga(1000000);
  // Starts below any percentage, so a first report of 0 does not count as going back. Atomic
  // because this thread polls it while the download runs.
  std::atomic<int> ultimo{-1};
  std::atomic<bool> voltou{false};
  // Starts as an error, so only a real success can clear it. It is a plain variable: read it only
  // after join().
  Erro resultado = "não terminou";
  std::thread baixa([&] {
    resultado = BaixaPacote(base(), "baixar/lento", sha256(corpo), 1000000, destino(), [&](int p) {
      if (p < ultimo) voltou = true;
      ultimo = p;
    });
  });
  // The deadline keeps a stalled download from hanging the wait; the check for 25 then fails
  // instead.
  auto ate = std::chrono::steady_clock::now() + 10s;
  while (ultimo < 25 && std::chrono::steady_clock::now() < ate)
    std::this_thread::sleep_for(5ms);
  // The server waits after 250000 bytes: nothing beyond may be counted.
  std::this_thread::sleep_for(100ms);
  // 250000 of 1000000 bytes is 25%. This must stay an EXPECT: an ASSERT would return with the
  // thread still joinable, and its destructor would end the whole program.
  EXPECT_EQ(ultimo, 25);
  // The gate has to open before join(), since the download cannot finish while the server holds
  // back the rest.
  Servidores().AbrePortao("lento");
  baixa.join();
  EXPECT_EQ(resultado, std::nullopt);
  EXPECT_EQ(ultimo, 100);
  EXPECT_FALSE(voltou);
}

}  // namespace
}  // namespace tarvex::teste
