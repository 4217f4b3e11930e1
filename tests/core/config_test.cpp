/*
 * Checks how settings are read from JSON text, written back and loaded from the data folder, and
 * how the default user name and the login command line are built. The reading table hands each
 * text to a helper that starts from a default Config, so a check sees the defaults plus whatever
 * the text managed to set. The writing tests compare exact text, since key order, indentation and
 * the leaving out of unset fields are all part of the format. The loading tests need their fixture
 * first: carregaConfig() and arqConfig() take no path and follow the folder last given to
 * PrepararPasta.
 */
#include "core/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "apoio/pasta_temporaria.h"
#include "core/sistema.h"
#include "records/dados.h"

namespace tarvex {
namespace {

using teste::EscreveArquivo;
using teste::LeArquivo;
using teste::PastaTemporaria;

// What LeConfig does not set keeps its default here, so a rejected text yields a plain Config.
Config lido(const std::string& texto) {
  Config c;
  LeConfig(texto, c);
  return c;
}

TEST(LeConfig, TabelaDeArquivos) {
  struct Caso {
    const char* nome;
    std::string texto;
    std::function<void(const Config&)> confere;
  };
  const Caso casos[] = {
      {"all fields, keys in any case",
       R"({"ID":"0123456789abcdef0123456789abcdef","Nome":"Ana","SALA":"K7QDM2PX9TZA",
           "som":false,"Janela":false,"NAVEGADOR":true,"mudos":{"x":true},
           "Redes":{"Casa":{"GATEWAY":"192.168.0.1","papel":"principal","IpRepetidor":"10.0.0.2"}},
           "desconhecida":[1,2],"Maquina":"m1"})",
       [](const Config& c) {
         EXPECT_EQ(c.Id, "0123456789abcdef0123456789abcdef");
         EXPECT_EQ(c.Nome, "Ana");
         EXPECT_EQ(c.Sala, "K7QDM2PX9TZA");
         EXPECT_FALSE(c.Som);
         // Compared as an optional, because an explicit false must stay distinct from a key that
         // was absent.
         EXPECT_EQ(c.Janela, std::optional<bool>(false));
         EXPECT_FALSE(c.mostraJanela());
         EXPECT_TRUE(c.Navegador);
         EXPECT_EQ(c.Mudos, (std::map<std::string, bool>{{"x", true}}));
         // The ASSERT leaves the lambda before at() could throw on a missing network; the loop
         // then goes on with the next case.
         ASSERT_EQ(c.Redes.count("Casa"), 1u);
         EXPECT_EQ(c.Redes.at("Casa").Gateway, "192.168.0.1");
         EXPECT_EQ(c.Redes.at("Casa").Papel, "principal");
         EXPECT_EQ(c.Redes.at("Casa").IPRep, "10.0.0.2");
         EXPECT_EQ(c.Maquina, "m1");
       }},
      {"a lone opening brace changes nothing", "{",
       [](const Config& c) {
         EXPECT_EQ(c.Id, "");
         EXPECT_TRUE(c.Som);
         // Unset is a third state, which mostraJanela() reads as true.
         EXPECT_FALSE(c.Janela.has_value());
         EXPECT_TRUE(c.mostraJanela());
       }},
      {"valid JSON followed by junk changes nothing", R"({"nome":"Ana"} x)",
       [](const Config& c) { EXPECT_EQ(c.Nome, ""); }},
      {"a wrong-typed value leaves only its field", R"({"nome":5,"som":"nao","sala":"ABC",
           "mudos":[],"redes":{"Casa":{"gateway":1,"papel":"repetidor"}}})",
       [](const Config& c) {
         EXPECT_EQ(c.Nome, "");
         EXPECT_TRUE(c.Som);
         EXPECT_EQ(c.Sala, "ABC");
         EXPECT_TRUE(c.Mudos.empty());
         // The wrong type costs only the gateway: the network's entry is still made and its papel
         // is read.
         EXPECT_EQ(c.Redes.at("Casa").Gateway, "");
         EXPECT_EQ(c.Redes.at("Casa").Papel, "repetidor");
       }},
      {"not an object", R"(["nome","Ana"])", [](const Config& c) { EXPECT_EQ(c.Nome, ""); }},
      {"the later of two spellings wins", R"({"nome":"A","NOME":"B"})",
       [](const Config& c) { EXPECT_EQ(c.Nome, "B"); }},
  };
  for (const auto& caso : casos) {
    // Names the case in a failure message, as the expectations sit in lambdas far from this loop.
    SCOPED_TRACE(caso.nome);
    caso.confere(lido(caso.texto));
  }
}

TEST(EscreveConfig, PadroesDaoSoAsQuatroChaves) {
  Config c;
  c.Id = "0123456789abcdef0123456789abcdef";
  c.Nome = "Ana";
  // An empty sala and a som still at its default are written all the same; the other unset fields
  // leave no key.
  EXPECT_EQ(EscreveConfig(c),
            "{\n  \"id\": \"0123456789abcdef0123456789abcdef\",\n  \"nome\": \"Ana\",\n"
            "  \"sala\": \"\",\n  \"som\": true\n}");
}

// The relay's origin the user chose: last in the file, which older copies ignore, and back.
TEST(EscreveConfig, AOrigemDoRelayVemPorUltimoEELidaDeVolta) {
  Config c;
  c.Id = "0123456789abcdef0123456789abcdef";
  c.Nome = "Ana";
  c.Servidor = "wss://sala.exemplo.com.br";
  const std::string texto = EscreveConfig(c);
  EXPECT_TRUE(texto.ends_with("\"som\": true,\n  \"servidor\": \"wss://sala.exemplo.com.br\"\n}"))
      << texto;
  Config lida;
  LeConfig(texto, lida);
  EXPECT_EQ(lida.Servidor, c.Servidor);
}

TEST(EscreveConfig, CadaCampoEmOrdemComMapasOrdenadosEEscapados) {
  Config c;
  c.Id = "id";
  c.Nome = "<Zé & \"Ana\">";
  c.Sala = "K7QDM2PX9TZA";
  c.Som = false;
  c.Janela = false;
  c.Navegador = true;
  c.Mudos = {{"b", true}, {"a", true}};
  // Names sort by byte, so "Casa 2" comes before "casa" (C is 0x43, c is 0x63). Empty fields are
  // left out, which turns "vazia" into {}.
  c.Redes = {{"casa", RedeCfg{"192.168.0.1", "", ""}},
             {"Casa 2", RedeCfg{"", "repetidor", "192.168.0.2"}},
             {"vazia", RedeCfg{}}};
  c.Maquina = "m1";
  EXPECT_EQ(EscreveConfig(c),
            "{\n"
            "  \"id\": \"id\",\n"
            "  \"nome\": \"\\u003cZé \\u0026 \\\"Ana\\\"\\u003e\",\n"
            "  \"sala\": \"K7QDM2PX9TZA\",\n"
            "  \"som\": false,\n"
            "  \"janela\": false,\n"
            "  \"navegador\": true,\n"
            "  \"mudos\": {\n"
            "    \"a\": true,\n"
            "    \"b\": true\n"
            "  },\n"
            "  \"redes\": {\n"
            "    \"Casa 2\": {\n"
            "      \"papel\": \"repetidor\",\n"
            "      \"ipRepetidor\": \"192.168.0.2\"\n"
            "    },\n"
            "    \"casa\": {\n"
            "      \"gateway\": \"192.168.0.1\"\n"
            "    },\n"
            "    \"vazia\": {}\n"
            "  },\n"
            // Last, after every key an older copy knows.
            "  \"maquina\": \"m1\"\n"
            "}");
  // What is written reads back the same.
  Config d = lido(EscreveConfig(c));
  // Comparing the two texts covers every field written above without comparing Config objects.
  EXPECT_EQ(EscreveConfig(d), EscreveConfig(c));
}

class CarregaConfig : public ::testing::Test {
 protected:
  // An empty optional means the folder was accepted. A failure here skips the test body, so no
  // test runs against another folder.
  void SetUp() override { ASSERT_FALSE(PrepararPasta(pasta_.caminho()).has_value()); }
  PastaTemporaria pasta_;
};

TEST_F(CarregaConfig, SemArquivoDaUmIdNovoEONomePadrao) {
  Config c = carregaConfig();
  EXPECT_EQ(c.Id.size(), 32u);
  EXPECT_EQ(c.Id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(c.Nome, nomePadrao());
  EXPECT_FALSE(std::filesystem::exists(arqConfig()));  // loading never writes
}

// An id of 20 characters is kept as it is and one of 15 is replaced by a new one of 32; the exact
// limit between them is not pinned here.
TEST_F(CarregaConfig, IdsCurtosSaoTrocadosOsMaioresFicam) {
  EscreveArquivo(arqConfig(), R"({"id":"12345678901234567890","nome":"Ana"})");
  EXPECT_EQ(carregaConfig().Id, "12345678901234567890");
  EscreveArquivo(arqConfig(), R"({"id":"123456789012345"})");
  Config c = carregaConfig();
  EXPECT_EQ(c.Id.size(), 32u);
  EXPECT_NE(c.Id, "123456789012345");
  // An unreadable file counts as no file: new id, default name.
  EscreveArquivo(arqConfig(), "{");
  c = carregaConfig();
  EXPECT_EQ(c.Id.size(), 32u);
  EXPECT_EQ(c.Nome, nomePadrao());
}

// Whatever precedes the backslash is dropped and the first letter is raised, even a two-byte one
// such as é. When nothing remains, the name is "Eu".
TEST(NomePadrao, NomesDeConta) {
  EXPECT_EQ(nomePadraoDe("EMPRESA\\ana"), "Ana");
  EXPECT_EQ(nomePadraoDe("CASA\\érica"), "Érica");
  EXPECT_EQ(nomePadraoDe("maria"), "Maria");
  EXPECT_EQ(nomePadraoDe(""), "Eu");
  EXPECT_EQ(nomePadraoDe("DOMINIO\\"), "Eu");
}

#ifndef _WIN32  // a desktop entry's quoting; the Run key takes the path as it is
// In the second path the single backslash ends up as four (quoted to two, then doubled), and the $
// gets two in front of it.
TEST(LinhaExec, PoeOCaminhoEntreAspasParaAEntradaDoDesktop) {
  EXPECT_EQ(linhaExec("/usr/bin/tarvex"), "\"/usr/bin/tarvex\" --login");
  // Quoted: \" \$ \` \\ ; then every backslash doubled and % written twice for the key's value.
  EXPECT_EQ(linhaExec("/opt/a b/$x\"`\\%/tarvex"),
            "\"/opt/a b/\\\\$x\\\\\"\\\\`\\\\\\\\%%/tarvex\" --login");
}
#endif

}  // namespace
}  // namespace tarvex
