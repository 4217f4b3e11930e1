/*
 * Follows a program update through its stages: hashing, comparing versions, reading the manifest,
 * deciding on an offer, checking signatures, downloading the package and swapping the program
 * file. BuscaFicha returns a manifest once its signature matches a given key, AvaliaFicha decides
 * whether it is an offer, BaixaPacote writes the package to a file ending in ".novo", and
 * TrocaPrograma puts that file in the program's place. The network tests are built outside Windows
 * and talk to a local HTTP server whose handlers run on other threads. Many errors are compared by
 * their exact text, so rewording a message breaks tests here.
 */
#include "update/atualizacao.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "apoio/assinador.h"
#include "apoio/pasta_temporaria.h"
#include "base/hex.h"
#include "servidor_teste.h"
#include "update/assinatura.h"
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
// As a pointer to member, it lets a test write f.*kNossoPacote for the field this build reads,
// with no platform branch in the tables.
constexpr pacoteVersao fichaVersao::*kNossoPacote = &fichaVersao::Linux;
#endif

// Hashes a whole text in one call; the download tests use it to get the digest of the bodies they
// serve.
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
  // The text has 56 bytes, fed as eight pieces of 7. At that length the padding no longer fits in
  // the first 64-byte block, so the final step has to process a second one.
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
  // Reading does not judge: unknown keys are skipped, the digest keeps its upper case and a
  // negative size comes through as -3. Refusing such values is left to AvaliaFicha.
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
  // Comparing addresses shows that the function returns the field inside this very manifest and
  // not a copy or another platform's package.
  EXPECT_EQ(&PacoteDaPlataforma(f.valor()), &(f.valor().*kNossoPacote));
}

TEST(LeFichaVersao, ChavesAusentesOuNulasFicamVazias) {
  // A null counts as an absent key at each level, even for the whole document. The result is an
  // empty manifest rather than an error, and an empty version offers nothing in AvaliaFicha.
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
  // Reading stops after the first complete value, so what follows may be rubbish or a second
  // manifest, and its version 3.0 is ignored.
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
  // The size must be written as an integer that fits in 64 signed bits. 9223372036854775807 is
  // read in the test above, one more is an error here, and 1e3 is refused although its value is
  // whole. Only a null escapes the type checks.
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
      // When the text is not valid JSON the wording is left open, but the JSON library's own
      // exception prefix must not reach the user.
      EXPECT_EQ(f.erro().find("[json.exception"), std::string::npos) << f.erro();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Offers.

TEST(AvaliaFicha, OfertaSoComVersaoNovaCaminhoImpressaoETamanho) {
  const std::string h64(64, 'a');
  // The running version is 1.10.1 in each case. There are two ways to get no offer: silently, when
  // the version is not newer or the path or digest is unusable, and with a refusal text, when the
  // size is wrong or a higher version has already run here.
  struct Caso {
    const char* nome;
    std::string versao, arquivo, sha256;
    int64_t tamanho;
    // With 1.11 recorded, 1.10.2 is refused although it is newer than the running 1.10.1. So is
    // 1.11 itself, because the new version must be above the record, and 1.11.1 passes.
    std::string maior;  // the highest version run
    bool oferta;
    const char* recusa;  // the start of the refusal, nullptr for none
  } casos[] = {
      {"completa", "1.10.2", "baixar/tarvex", h64, 100, "", true, nullptr},
      {"digest maiúsculo", "1.10.2", "baixar/tarvex", std::string(64, 'A'), 100, "", true, nullptr},
      {"no limite", "1.10.2", "baixar/tarvex", h64, kMaximoPacote, "", true, nullptr},
      {"digest de 63", "1.10.2", "baixar/tarvex", std::string(63, 'a'), 100, "", false, nullptr},
      {"digest de 65", "1.10.2", "baixar/tarvex", std::string(65, 'a'), 100, "", false, nullptr},
      {"sem caminho", "1.10.2", "", h64, 100, "", false, nullptr},
      {"mesma versão", "1.10.1", "baixar/tarvex", h64, 100, "", false, nullptr},
      {"versão mais velha", "1.9.20", "baixar/tarvex", h64, 100, "", false, nullptr},
      {"sem versão", "", "baixar/tarvex", h64, 100, "", false, nullptr},
      {"sem tamanho", "1.10.2", "baixar/tarvex", h64, 0, "", false,
       "Atualização recusada: a lista de versões não diz o tamanho do pacote."},
      {"tamanho negativo", "1.10.2", "baixar/tarvex", h64, -1, "", false,
       "Atualização recusada: a lista de versões não diz o tamanho do pacote."},
      {"acima do limite", "1.10.2", "baixar/tarvex", h64, kMaximoPacote + 1, "", false,
       "Atualização recusada: o pacote anunciado passa de 256 MiB."},
      {"abaixo da maior que já rodou", "1.10.2", "baixar/tarvex", h64, 100, "1.11", false,
       "Atualização recusada: a versão 1.10.2 é mais antiga que a 1.11, que já rodou neste "
       "computador"},
      {"igual à maior que já rodou", "1.11", "baixar/tarvex", h64, 100, "1.11", false,
       "Atualização recusada: a versão 1.11 é mais antiga"},
      {"acima da maior que já rodou", "1.11.1", "baixar/tarvex", h64, 100, "1.11", true, nullptr},
  };
  for (const Caso& c : casos) {
    fichaVersao f;
    f.Versao = c.versao;
    f.*kNossoPacote = {c.arquivo, c.sha256, c.tamanho};
    const avaliacaoFicha a = AvaliaFicha(f, "1.10.1", c.maior);
    EXPECT_EQ(a.oferta, c.oferta) << c.nome;
    if (c.recusa) {
      // rfind with position 0 can match only at the start, so this is a prefix test; the rest of
      // the message stays free.
      EXPECT_EQ(a.recusa.rfind(c.recusa, 0), 0u) << c.nome << ": " << a.recusa;
    } else {
      EXPECT_EQ(a.recusa, "") << c.nome;
    }
  }
}

TEST(AvaliaFicha, SoOPacoteDestaPlataformaConta) {
  fichaVersao f;
  f.Versao = "9.0";
  f.Windows = {"baixar/tarvex.exe", std::string(64, 'b'), 5};
  f.Mac = {"baixar/tarvex.dmg", std::string(64, 'c'), 5};
  f.Linux = {"baixar/tarvex", std::string(64, 'd'), 5};
  EXPECT_TRUE(AvaliaFicha(f, "1.10.1", "").oferta);
  EXPECT_FALSE(AvaliaFicha(f, "9.0", "").oferta);
  // Clearing this build's package leaves at least two complete ones in the manifest, and they must
  // not be taken instead.
  f.*kNossoPacote = {};
  EXPECT_FALSE(AvaliaFicha(f, "1.10.1", "").oferta);  // the other platforms' packages offer nothing
}

TEST(EnderecoPermitido, HttpsOuOProprioComputador) {
  // Over plain http only the computer itself is accepted: 127.x.x.x, localhost or [::1], with or
  // without a port.
  for (const char* sim :
       {"https://atualiza.example/", "https://10.0.0.1/x/", "http://127.0.0.1:8000/",
        "http://127.1.2.3/", "http://localhost:80/", "http://[::1]:8/"}) {
    EXPECT_TRUE(EnderecoPermitido(sim)) << sim;
  }
  for (const char* nao : {"http://atualiza.example/", "http://10.0.0.1/",
                          "http://127.0.0.1.example/", "http://localhost.example/",
                          "http://127.0.0.1@example/", "ftp://x/", "HTTPS://x/", "", "http://"}) {
    EXPECT_FALSE(EnderecoPermitido(nao)) << nao;
  }
}

// ---------------------------------------------------------------------------------------------
// Signatures.

TEST(Assinatura, ConfereComAChaveCertaEOsBytesExatos) {
  Assinador a, b, c;
  const std::string ficha = R"({"versao": "1.12"})";
  // Two keys built in (one on its way in, one on its way out): either one signs.
  const auto chaves = ChavesP256(a.PublicaPem() + "\n" + b.PublicaPem());
  ASSERT_EQ(chaves.size(), 2u);
  EXPECT_TRUE(AssinadoPorUma(chaves, ficha, a.Assina(ficha)));
  EXPECT_TRUE(AssinadoPorUma(chaves, ficha, b.Assina(ficha)));
  EXPECT_FALSE(AssinadoPorUma(chaves, ficha, c.Assina(ficha))) << "a key not built in";
  EXPECT_FALSE(AssinadoPorUma(chaves, ficha + " ", a.Assina(ficha))) << "other bytes";
  EXPECT_FALSE(AssinadoPorUma({}, ficha, a.Assina(ficha))) << "no key";
  std::string trocada = a.Assina(ficha);
  // Flipping the lowest bit of the last byte leaves the DER structure intact, so it is the
  // signature check itself that has to fail.
  trocada[trocada.size() - 1] ^= 1;
  EXPECT_FALSE(AssinadoPorUma(chaves, ficha, trocada));
}

TEST(Assinatura, SoDerEstritoDeDoisInteirosPositivos) {
  const std::string r(32, '\x11'), s(32, '\x22');
  // Builds a DER sequence: tag 0x30, one length byte, then the body. A single length byte is valid
  // up to 127; the longest body here, three integers of 34 bytes, has 102.
  auto der = [](const std::string& corpo) {
    return std::string{'\x30', char(corpo.size())} + corpo;
  };
  auto inteiro = [](const std::string& v) { return std::string{'\x02', char(v.size())} + v; };
  // The raw form is r followed by s, 32 bytes each, which is why shorter numbers have to be padded
  // and longer ones refused.
  EXPECT_EQ(AssinaturaCrua(der(inteiro(r) + inteiro(s))), r + s);
  // A high bit needs a leading zero; a short number is padded.
  const std::string alto(32, '\x81');
  EXPECT_EQ(AssinaturaCrua(der(inteiro(std::string(1, '\0') + alto) + inteiro("\x05"))),
            alto + std::string(31, '\0') + "\x05");
  for (const std::string& ruim : {
           std::string(),
           der(inteiro(r)),                                      // one integer
           der(inteiro(r) + inteiro(s) + inteiro(s)),            // three
           der(inteiro(alto) + inteiro(s)),                      // negative
           der(inteiro(std::string(1, '\0') + r) + inteiro(s)),  // needless zero
           der(inteiro(std::string(33, '\x11')) + inteiro(s)),   // 264 bits
           der(inteiro(r) + inteiro(s)) + "x",                   // trailing bytes
           der(inteiro(r) + inteiro(s)).substr(0, 50),           // cut
           std::string{'\x31', 4, '\x02', 1, 1, '\x02', 1, 1},   // a set, not a sequence
       }) {
    // A refused encoding gives an empty result rather than a partly filled signature; the bytes
    // are printed in hexadecimal because they are not text.
    EXPECT_FALSE(AssinaturaCrua(ruim)) << Hex(ruim);
  }
}

TEST(Assinatura, ChavesQueNaoSaoP256FicamDeFora) {
  Assinador a;
  const std::string pem = a.PublicaPem();
  EXPECT_EQ(ChavesP256("").size(), 0u);
  // The broken block comes first on purpose: it is skipped, and the valid key after it must still
  // be found.
  EXPECT_EQ(ChavesP256("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n" + pem).size(),
            1u);
  EXPECT_EQ(ChavesP256(pem.substr(0, pem.size() - 10)).size(), 0u) << "no end line";
  // A P-384 key (its own identifiers) is not taken for a P-256 one.
  const std::string p384 =
      "-----BEGIN PUBLIC KEY-----\n"
      "MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAEAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
      "\n"
      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n"
      "-----END PUBLIC KEY-----\n";
  EXPECT_EQ(ChavesP256(p384).size(), 0u);
}

#ifndef _WIN32  // cpp-httplib's servers; the Windows build has these in
                // atualizacao_windows_test.cpp
// A server that counts every request it gets.
class ComServidor : public testing::Test {
 protected:
  void SetUp() override {
    // The logger runs on the server's threads while the tests read the count on their own, hence
    // the atomic counter. Tests compare it to show that a refused call sent no request.
    servidor_.rotas().set_logger(
        [this](const httplib::Request&, const httplib::Response&) { ++pedidos_; });
  }

  ServidorHttp servidor_;
  std::atomic<int> pedidos_{0};
};

// ---------------------------------------------------------------------------------------------
// Fetching the manifest.

// A manifest and its signature at caminho ("/x/versao.json" and "/x/versao.json.sig").
void publica(httplib::Server& rotas, const std::string& caminho, const std::string& ficha,
             const std::string& assinatura) {
  // The handlers hold copies of the texts, because they are called after this function has
  // returned and its arguments may be gone.
  rotas.Get(caminho, [ficha](const httplib::Request&, httplib::Response& r) {
    r.set_content(ficha, "application/json");
  });
  rotas.Get(caminho + ".sig", [assinatura](const httplib::Request&, httplib::Response& r) {
    r.set_content(assinatura, "application/octet-stream");
  });
}

class BuscaFichaTeste : public ComServidor {
 protected:
  Assinador editor_, proxima_;  // the key in use and the next one, both built in
  // Built from the two signers above, so it must stay declared after them: members are initialised
  // in the order of their declaration.
  const std::vector<std::string> chaves_ = ChavesP256(editor_.PublicaPem() + proxima_.PublicaPem());
};

TEST_F(BuscaFichaTeste, DecodificaEPedeSemCache) {
  std::mutex m;
  std::vector<std::string> cacheControl, caminhos;
  const std::string ficha = R"({"versao": "1.12", "notas": "n",
        "linux": {"arquivo": "baixar/t", "sha256": "ab", "tamanho": 7}})";
  const std::string assinatura = editor_.Assina(ficha);
  // One pattern answers for both the manifest and its signature, so the two lists record every
  // request in the order of arrival.
  servidor_.rotas().Get(
      R"(/atualiza/versao\.json(\.sig)?)", [&](const httplib::Request& q, httplib::Response& r) {
        {
          std::lock_guard l(m);
          cacheControl.push_back(q.get_header_value("Cache-Control"));
          caminhos.push_back(q.path);
        }
        r.set_content(q.path.ends_with(".sig") ? assinatura : ficha, "application/json");
      });
  ASSERT_TRUE(servidor_.Inicia());
  // The base must end with a slash: the file name is appended to it directly.
  auto f = BuscaFicha(servidor_.Base() + "atualiza/", chaves_);
  ASSERT_TRUE(f) << f.erro();
  EXPECT_EQ(f->Versao, "1.12");
  EXPECT_EQ(f->Notas, "n");
  EXPECT_EQ(f->Linux.Arquivo, "baixar/t");
  EXPECT_EQ(f->Linux.Tamanho, 7);
  std::lock_guard l(m);
  // The manifest is asked for first and the signature second. Both requests must ask for no cached
  // copy, or an old signature could meet a new manifest and fail.
  EXPECT_EQ(caminhos,
            (std::vector<std::string>{"/atualiza/versao.json", "/atualiza/versao.json.sig"}));
  EXPECT_EQ(cacheControl, (std::vector<std::string>{"no-cache", "no-cache"}));
}

// Every manifest below offers a newer version; only the signature tells them apart.
TEST_F(BuscaFichaTeste, SoUmaAssinaturaDeUmaChaveEmbutidaPassa) {
  const std::string ficha = R"({"versao": "1.12"})";
  const std::string outra = R"({"versao": "9.99"})";
  Assinador estranho;
  const std::string recusa =
      "Atualização recusada: a lista de versões não tem uma assinatura válida do Tarvex; nada "
      "foi baixado.";
  // The erro pointers lead into the text of recusa, which must outlive the table. In the last case
  // a valid signature is followed by kMaximoAssinatura zero bytes, so it exceeds the limit however
  // short the signature is.
  struct Caso {
    const char* nome;
    std::string assinatura;  // empty: no signature published (404)
    const char* erro;        // nullptr: accepted
  } casos[] = {
      {"a chave em uso", editor_.Assina(ficha), nullptr},
      {"a próxima chave", proxima_.Assina(ficha), nullptr},
      {"sem assinatura", "", recusa.c_str()},
      {"chave desconhecida", estranho.Assina(ficha), recusa.c_str()},
      {"assinatura de outros bytes", editor_.Assina(outra), recusa.c_str()},
      {"assinatura que não é DER", "assinatura", recusa.c_str()},
      {"assinatura longa demais", editor_.Assina(ficha) + std::string(kMaximoAssinatura, '\0'),
       recusa.c_str()},
  };
  // Each case gets a folder of its own, /0/, /1/ and so on. The second loop counts again from zero
  // over the same table, so both loops must keep the same order.
  int n = 0;
  for (const Caso& c : casos) {
    const std::string caminho = "/" + std::to_string(n++) + "/versao.json";
    // Here the manifest is published alone. The request for the signature ends in a 404, which
    // must count as a refusal and not as a server failure.
    if (c.assinatura.empty()) {
      servidor_.rotas().Get(caminho, [ficha](const httplib::Request&, httplib::Response& r) {
        r.set_content(ficha, "application/json");
      });
    } else {
      publica(servidor_.rotas(), caminho, ficha, c.assinatura);
    }
  }
  ASSERT_TRUE(servidor_.Inicia());
  n = 0;
  for (const Caso& c : casos) {
    auto f = BuscaFicha(servidor_.Base() + std::to_string(n++) + "/", chaves_);
    if (!c.erro) {
      ASSERT_TRUE(f) << c.nome << ": " << f.erro();
      EXPECT_EQ(f->Versao, "1.12") << c.nome;
    } else {
      ASSERT_FALSE(f) << c.nome;
      EXPECT_EQ(f.erro(), c.erro) << c.nome;
      EXPECT_EQ(f.tipo(), TipoErro::Recusada) << c.nome;
    }
  }
  // With no key built in nothing is accepted.
  EXPECT_FALSE(BuscaFicha(servidor_.Base() + "0/", {}));
}

TEST_F(BuscaFichaTeste, EnderecoSemHttpsNemChegaAoServidor) {
  // Addresses outside this computer: refused before any packet is sent.
  for (const char* base : {"http://10.200.9.9/", "http://atualiza.example/", "ftp://x/"}) {
    auto f = BuscaFicha(base, chaves_);
    ASSERT_FALSE(f) << base;
    EXPECT_EQ(f.erro(), "o serviço de atualização precisa de um endereço https") << base;
  }
  EXPECT_EQ(pedidos_, 0);
}

TEST_F(BuscaFichaTeste, StatusDiferenteDe200) {
  // The error answer carries a well-formed manifest, so a client that looked at the body before
  // the status would read it.
  servidor_.rotas().Get("/404/versao.json", [](const httplib::Request&, httplib::Response& r) {
    r.status = 404;
    r.set_content(R"({"versao": "9.9"})", "application/json");
  });
  servidor_.rotas().Get("/500/versao.json",
                        [](const httplib::Request&, httplib::Response& r) { r.status = 500; });
  // A signature the server fails to give is a failed check, not a refusal.
  servidor_.rotas().Get("/assinatura500/versao.json",
                        [](const httplib::Request&, httplib::Response& r) {
                          r.set_content(R"({"versao": "9.9"})", "application/json");
                        });
  servidor_.rotas().Get("/assinatura500/versao.json.sig",
                        [](const httplib::Request&, httplib::Response& r) { r.status = 500; });
  ASSERT_TRUE(servidor_.Inicia());
  // The kind of error depends on the status: 404 for the manifest means that the server refused,
  // while 500 is a general failure for the manifest and for the signature alike.
  const struct {
    const char* pasta;
    int status;
    TipoErro tipo;
  } casos[] = {
      {"404", 404, TipoErro::ServidorRecusou},
      {"500", 500, TipoErro::Outro},
      {"assinatura500", 500, TipoErro::Outro},
  };
  for (const auto& c : casos) {
    auto f = BuscaFicha(servidor_.Base() + c.pasta + "/", chaves_);
    ASSERT_FALSE(f) << c.pasta;
    EXPECT_EQ(f.erro(), "o servidor respondeu " + std::to_string(c.status)) << c.pasta;
    EXPECT_EQ(f.tipo(), c.tipo) << c.pasta;
  }
}

TEST_F(BuscaFichaTeste, LeNoMaximo64KiB) {
  // The value ends exactly at the last byte read.
  const std::string justa =
      R"({"notas": ")" + std::string(kMaximoFicha - 31, 'n') + R"(", "versao": "1.12"})";
  // The fixed text around the run of n takes 11 bytes before it and 20 after, 31 in all, so the
  // manifest has exactly kMaximoFicha bytes. The version stands last, so losing even one byte
  // would break the JSON.
  ASSERT_EQ(justa.size(), kMaximoFicha);
  // One byte more: what is read is not what was signed.
  const std::string longa = justa + " ";
  publica(servidor_.rotas(), "/justa/versao.json", justa, editor_.Assina(justa));
  publica(servidor_.rotas(), "/longa/versao.json", longa, editor_.Assina(longa));
  ASSERT_TRUE(servidor_.Inicia());
  auto j = BuscaFicha(servidor_.Base() + "justa/", chaves_);
  ASSERT_TRUE(j) << j.erro();
  EXPECT_EQ(j->Versao, "1.12");
  // The signature is valid for the long text, but the client checks it against the first
  // kMaximoFicha bytes. The extra space is harmless to JSON, so the refusal comes from the
  // signature and not from parsing.
  auto l = BuscaFicha(servidor_.Base() + "longa/", chaves_);
  ASSERT_FALSE(l);
  EXPECT_EQ(l.erro().rfind(kRecusada, 0), 0u) << l.erro();
}

// The publisher's script writes exactly what the program accepts.
TEST(AssinaVersao, OScriptoAssinaComoOProgramaConfere) {
  PastaTemporaria pasta;
  // Accented letters and the final newline are there so that a script which re-encoded or trimmed
  // the text before signing would produce a signature that fails.
  const std::string ficha = R"({"versao": "1.12", "notas": "ção"})"
                            "\n";
  EscreveArquivo(pasta / "versao.json", ficha);
  const std::string p = pasta.caminho().string();
  // Makes a fresh P-256 key pair with the openssl command, which must be installed, and runs the
  // script from the source folder. The commands are joined with &&, so the first failure gives a
  // non-zero result and stops the test.
  ASSERT_EQ(
      std::system(("openssl ecparam -name prime256v1 -genkey -noout -out '" + p +
                   "/privada.pem' && openssl ec -in '" + p + "/privada.pem' -pubout -out '" + p +
                   "/publica.pem' 2>/dev/null && " TARVEX_FONTES "/scripts/assina-versao '" + p +
                   "/privada.pem' '" + p + "/versao.json' >/dev/null")
                      .c_str()),
      0);
  const auto chaves = ChavesP256(LeArquivo(pasta / "publica.pem"));
  ASSERT_EQ(chaves.size(), 1u);
  EXPECT_TRUE(AssinadoPorUma(chaves, ficha, LeArquivo(pasta / "versao.json.sig")));
}

TEST(BuscaFicha, ConexaoRecusada) {
  int porta = PortaFechada();
  ASSERT_GT(porta, 0);
  // No key is passed because no answer will arrive to be checked. The wording of the error is left
  // open; it just has to say something.
  auto f = BuscaFicha("http://127.0.0.1:" + std::to_string(porta) + "/", {});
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
  // The server would answer any path with a body, so a request let through by mistake would be
  // counted.
  servidor_.rotas().Get(".*", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("x", "application/octet-stream");
  });
  ASSERT_TRUE(servidor_.Inicia());
  int progresso = 0;
  // A path must begin with "baixar/", in lower case, and hold no "..", not even inside a name such
  // as "a..b". A leading slash is refused as well.
  for (const char* arquivo : {"baixar/../x", "outra/x", "x", "baixar/a..b", "", "/baixar/x",
                              "Baixar/x", "baixar", "../baixar/x"}) {
    EXPECT_EQ(
        BaixaPacote(servidor_.Base(), arquivo, kSha256Abc, 1, destino(), [&](int) { ++progresso; }),
        "endereço de download estranho")
        << arquivo;
  }
  EXPECT_EQ(pedidos_, 0);
  // The refusal comes before the first progress report, so a caller sees no download begin.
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
  ASSERT_TRUE(servidor_.Inicia());
  // The base has a folder of its own, and the package path is appended to it: the server must see
  // /sub/baixar/tarvex-1.12.
  const std::string base = servidor_.Base() + "sub/";
  std::vector<int> progresso;
  // An empty optional means success; any text is an error.
  ASSERT_EQ(BaixaPacote(base, "baixar/tarvex-1.12", sha256(corpo), 300000, destino(),
                        [&](int p) { progresso.push_back(p); }),
            std::nullopt);
  EXPECT_EQ(LeArquivo(destino()), corpo);
  // The downloaded file must already be executable by its owner, since it is going to be started
  // in the program's place.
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
  // The cast to unsigned char comes first because toupper is undefined for negative values.
  for (char& c : maiusculo)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Three bytes now replace a file of 300000, so a file that was overwritten without being emptied
  // would show. The null callback means that progress is optional.
  ASSERT_EQ(BaixaPacote(base, "baixar/abc", maiusculo, 3, destino(), nullptr), std::nullopt);
  EXPECT_EQ(LeArquivo(destino()), "abc");
}

// A ".novo" left behind, or a link put in its place to make the program write elsewhere: the
// name is cleared and the package written into a file of its own.
TEST_F(BaixaPacoteTeste, NovoVelhoOuLinkNoLugarNaoSaoSeguidos) {
  servidor_.rotas().Get("/baixar/abc", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("abc", "application/octet-stream");
  });
  ASSERT_TRUE(servidor_.Inicia());
  const fs::path vitima = pasta_ / "vitima";
  EscreveArquivo(vitima, "não mexa");
  // Opening the destination for writing would follow this link and overwrite the other file. The
  // checks below require that the link itself is gone, that the package is in a plain file, and
  // that the link's target still has its text.
  fs::create_symlink(vitima, destino());
  ASSERT_EQ(BaixaPacote(servidor_.Base(), "baixar/abc", kSha256Abc, 3, destino(), nullptr),
            std::nullopt);
  EXPECT_FALSE(fs::is_symlink(destino()));
  EXPECT_EQ(LeArquivo(destino()), "abc");
  EXPECT_EQ(LeArquivo(vitima), "não mexa");
  // A stale file of an earlier attempt is replaced the same way.
  ASSERT_EQ(BaixaPacote(servidor_.Base(), "baixar/abc", kSha256Abc, 3, destino(), nullptr),
            std::nullopt);
  EXPECT_EQ(LeArquivo(destino()), "abc");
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
                             // The first call starts at 0 and sends 100000 bytes. The second
                             // starts at 100000, returns false, and the connection closes with
                             // half of the announced length missing.
                             if (desde >= corpo.size() / 2) return false;
                             sink.write(corpo.data(), corpo.size() / 2);
                             return true;
                           });
  });
  ASSERT_TRUE(servidor_.Inicia());
  const std::string certo = sha256(corpo);
  // The same 200000 bytes fail in different ways: announced as 199999 they are one byte too many,
  // and with a digest of other bytes or one cut to 63 digits they arrive whole but do not match.
  // Each failure must also leave no file at the destination.
  struct Caso {
    const char* arquivo;
    std::string sha256;
    int64_t tamanho;
    const char* erro;  // nullptr: any error
  } casos[] = {
      {"baixar/p", certo, 199999, "o arquivo veio maior que o esperado"},
      {"baixar/p", sha256(corpo + "x"), 200000,
       "o arquivo baixado não confere com a impressão digital (SHA-256); nada foi trocado"},
      {"baixar/p", certo.substr(0, 63), 200000,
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
  // No size, or one over the cap, or an address without https: refused before any request.
  const int antes = pedidos_;
  // The cap itself is allowed, so kMaximoPacote + 1 is the first size too large. AvaliaFicha draws
  // the same limits, but the download checks them again for itself.
  for (int64_t tamanho : {int64_t{0}, int64_t{-1}, kMaximoPacote + 1}) {
    EXPECT_EQ(BaixaPacote(servidor_.Base(), "baixar/p", certo, tamanho, destino(), nullptr),
              "o tamanho anunciado do pacote não serve")
        << tamanho;
  }
  EXPECT_EQ(BaixaPacote("http://10.200.9.9/", "baixar/p", certo, 200000, destino(), nullptr),
            "o serviço de atualização precisa de um endereço https");
  EXPECT_EQ(pedidos_, antes);
  EXPECT_FALSE(existe());
}

TEST_F(BaixaPacoteTeste, DestinoQueNaoSePodeCriar) {
  servidor_.rotas().Get("/baixar/abc", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("abc", "application/octet-stream");
  });
  ASSERT_TRUE(servidor_.Inicia());
  // The parent folder does not exist. The download has to fail with a message and must not create
  // the folder to get round the problem.
  const fs::path destino = pasta_ / "nao-existe" / "tarvex.novo";
  Erro e = BaixaPacote(servidor_.Base(), "baixar/abc", kSha256Abc, 3, destino.string(), nullptr);
  ASSERT_TRUE(e);
  EXPECT_NE(*e, "");
  EXPECT_FALSE(fs::exists(destino.parent_path()));
}

TEST_F(BaixaPacoteTeste, ProgressoAcompanhaOQueChegou) {
  const std::string corpo = Carga(1000000);
  // The gate is shared: the handler keeps its own copy of the pointer, so the gate stays valid for
  // a server thread still waiting on it.
  auto portao = std::make_shared<Portao>();
  AbreNoFim abreNoFim{portao};
  servidor_.rotas().Get(
      "/baixar/lento", [&, portao](const httplib::Request&, httplib::Response& r) {
        r.set_content_provider(corpo.size(), "application/octet-stream",
                               [&, portao](size_t desde, size_t, httplib::DataSink& sink) {
                                 // The first call sends 250000 of the 1000000 bytes, exactly 25
                                 // per cent. The next one waits at the gate and then sends the
                                 // remaining 750000.
                                 if (desde == 0) {
                                   sink.write(corpo.data(), 250000);
                                 } else {
                                   portao->Espera();
                                   sink.write(corpo.data() + desde, corpo.size() - desde);
                                 }
                                 return true;
                               });
      });
  ASSERT_TRUE(servidor_.Inicia());

  // Both values are written by the download thread and read here, hence the atomics. Starting at
  // -1 means that a first report of 0 is not taken for a step back.
  std::atomic<int> ultimo{-1};
  std::atomic<bool> acima{false};
  // Starts as an error, so success has to be written by the download thread. It is read only after
  // join, and therefore needs no lock.
  Erro resultado = "não terminou";
  std::thread baixa([&] {
    resultado = BaixaPacote(servidor_.Base(), "baixar/lento", sha256(corpo), 1000000, destino(),
                            [&](int p) {
                              if (p < ultimo) acima = true;  // never goes back
                              ultimo = p;
                            });
  });
  // The loop ends when 25 is reported or after ten seconds, so a download that stalls makes the
  // check below fail instead of hanging the test here.
  auto ate = std::chrono::steady_clock::now() + 10s;
  while (ultimo < 25 && std::chrono::steady_clock::now() < ate)
    std::this_thread::sleep_for(5ms);
  // Paused at the server: nothing beyond the 250000 bytes may be counted.
  std::this_thread::sleep_for(100ms);
  // Progress counts bytes that have arrived, so with the server paused it must stand at exactly
  // 25.
  EXPECT_EQ(ultimo, 25);
  portao->Abre();
  baixa.join();
  EXPECT_EQ(resultado, std::nullopt);
  EXPECT_EQ(ultimo, 100);
  EXPECT_FALSE(acima);
}

TEST(BaixaPacote, ConexaoRecusada) {
  PastaTemporaria pasta;
  int porta = PortaFechada();
  ASSERT_GT(porta, 0);
  Erro e = BaixaPacote("http://127.0.0.1:" + std::to_string(porta) + "/", "baixar/x", kSha256Abc, 3,
                       (pasta / "x").string(), nullptr);
  ASSERT_TRUE(e);
  EXPECT_NE(*e, "");
  // A failed connection must not leave even an empty file behind.
  EXPECT_FALSE(fs::exists(pasta / "x"));
}

#endif

// ---------------------------------------------------------------------------------------------
// Swapping the program file.

class TrocaProgramaTeste : public testing::Test {
 protected:
  void SetUp() override {
    // The three files hold different texts, so a test can tell from the contents which file ended
    // up under which name. The third stands for the remains of an earlier swap, which must not
    // block a new one.
    EscreveArquivo(p_, "velho");
    EscreveArquivo(novo_, "novo");
    EscreveArquivo(antigo_, "de outra vez");
  }

  PastaTemporaria pasta_;
  // The paths are built from the folder above, which must stay declared before them.
  const fs::path p_ = pasta_ / "tarvex", novo_ = pasta_ / "tarvex.novo",
                 antigo_ = pasta_ / "tarvex.antigo";
};

TEST_F(TrocaProgramaTeste, PoeONovoNoLugarEIniciaUmaVez) {
  int chamadas = 0;
  std::string noInicio;
  // Only the program's path is passed; the ".novo" and ".antigo" names are derived from it. The
  // function given is what starts the new program, and its error becomes the result.
  EXPECT_EQ(TrocaPrograma(p_.string(),
                          [&]() -> Erro {
                            ++chamadas;
                            // Reads the program file from inside the start function, which shows
                            // what a newly started process would find there.
                            noInicio = LeArquivo(p_);
                            return std::nullopt;
                          }),
            std::nullopt);
  EXPECT_EQ(chamadas, 1);
  EXPECT_EQ(noInicio, "novo");  // started after the swap
  EXPECT_EQ(LeArquivo(p_), "novo");
  // The previous program is kept under this name, and the leftover from an earlier swap has been
  // overwritten.
  EXPECT_EQ(LeArquivo(antigo_), "velho");
  EXPECT_FALSE(fs::exists(novo_));
}

TEST_F(TrocaProgramaTeste, FalhaAoIniciarDesfazATroca) {
  int chamadas = 0;
  EXPECT_EQ(TrocaPrograma(p_.string(),
                          [&]() -> Erro {
                            ++chamadas;
                            // The start fails after the files have been moved, so the swap has to
                            // be undone: the old program returns to its place and the new one to
                            // its ".novo" name. The caller receives this text unchanged.
                            return "fork: sem memória";
                          }),
            "fork: sem memória");
  EXPECT_EQ(chamadas, 1);
  EXPECT_EQ(LeArquivo(p_), "velho");
  EXPECT_EQ(LeArquivo(novo_), "novo");
}

TEST_F(TrocaProgramaTeste, SemOProgramaApagaONovo) {
  // With no program to set aside, the first move fails. The new file is then deleted and not put
  // in the empty place, and nothing is started.
  fs::remove(p_);
  int chamadas = 0;
  Erro e = TrocaPrograma(p_.string(), [&]() -> Erro {
    ++chamadas;
    return std::nullopt;
  });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->rfind("não consegui trocar o programa (", 0), 0u) << *e;
  const std::string fim = "); tente baixar de novo pelo site";
  // Without this check a shorter message would make the subtraction below wrap round and substr
  // throw.
  ASSERT_GT(e->size(), fim.size());
  EXPECT_EQ(e->substr(e->size() - fim.size()), fim) << *e;
  // The middle part of the message comes from the failed operation and must name the program's
  // path.
  EXPECT_NE(e->find(p_.string()), std::string::npos) << *e;
  EXPECT_EQ(chamadas, 0);
  EXPECT_FALSE(fs::exists(novo_));
  EXPECT_FALSE(fs::exists(p_));
}

TEST_F(TrocaProgramaTeste, SemONovoDevolveOProgramaAoLugar) {
  // Here the old program can be set aside but there is nothing to take its place. It has to be
  // moved back, or the user would be left without a program.
  fs::remove(novo_);
  int chamadas = 0;
  Erro e = TrocaPrograma(p_.string(), [&]() -> Erro {
    ++chamadas;
    return std::nullopt;
  });
  ASSERT_TRUE(e);
  EXPECT_NE(e->find(novo_.string()), std::string::npos) << *e;
  // With the program back in place, the message names the missing file and omits the advice to
  // download again from the site.
  EXPECT_EQ(e->find("não consegui trocar"), std::string::npos) << *e;
  EXPECT_EQ(chamadas, 0);
  EXPECT_EQ(LeArquivo(p_), "velho");
  EXPECT_FALSE(fs::exists(novo_));
}

}  // namespace
}  // namespace tarvex::teste
