/*
 * Checks the round trip of an outage's close-up: a gravacao collects samples, salva writes them to
 * a text file named after the start's second, LeDetalhe parses that file back, and LimpaDetalhes
 * deletes old files by name. The fixture points the data folder at a temporary one before each of
 * its tests, because these calls take no path. Files come from salva or are planted as raw text,
 * and the tests compare exact bytes or parsed fields. The GravacaoTeste cases use no folder, as
 * they look at the in-memory sample limit alone.
 */
#include "records/detalhe.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <chrono>
#include <set>

#include "apoio/pasta_temporaria.h"
#include "records/dados.h"

namespace tarvex {
namespace {

using Triplas = std::vector<std::array<int64_t, 3>>;

Instante local(const char* texto) {
  return *LeLocal(texto);
}

class DetalheTeste : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(PrepararPasta(tmp.caminho()).has_value()); }

  // Plants raw text as the file of the given id, bypassing salva, so a test can feed LeDetalhe
  // content that salva would not produce. The folder is created here because PrepararPasta leaves
  // it out.
  void escreve(int64_t id, const std::string& conteudo) {
    std::filesystem::create_directories(pastaDetalhes());
    teste::EscreveArquivo(pastaDetalhes() / (std::to_string(id) + ".csv"), conteudo);
  }

  teste::PastaTemporaria tmp;
};

TEST_F(DetalheTeste, GuardaNoSegundoDoInicioELeDeVolta) {
  // 2024-03-01 12:00:00 in Sao Paulo (UTC-3).
  const int64_t id = 1709305200;
  gravacao g;
  // The 250 ms go into the header but not into the file name, which keeps whole seconds:
  // 1709305200250 ms gives 1709305200.csv.
  g.inicio = local("2024-03-01 12:00:00").Mais(std::chrono::milliseconds(250));
  g.fim = local("2024-03-01 12:01:05").Mais(std::chrono::milliseconds(999));
  g.causa = " Roteador; não responde ";  // written as given, not cleaned
  g.amostras = {{Instante::DeUnixMs(1709305199500), 3, 25},
                {Instante::DeUnixMs(1709305200400), -1, -1},
                {Instante::DeUnixMs(1709305201400), -2, 1234}};
  g.salva();

  EXPECT_EQ(arqDetalhe(g.inicio), tmp / "detalhes" / "1709305200.csv");
  EXPECT_EQ(teste::LeArquivo(arqDetalhe(g.inicio)),
            "#;1709305200250;1709305265999; Roteador; não responde \n"
            "1709305199500;3;25\n"
            "1709305200400;-1;-1\n"
            "1709305201400;-2;1234\n");

  auto d = LeDetalhe(id);
  ASSERT_TRUE(d.ok()) << d.erro();
  EXPECT_EQ(d->Inicio, 1709305200250);
  EXPECT_EQ(d->Fim, 1709305265999);
  EXPECT_EQ(d->Causa, " Roteador");  // the header's fourth field ends at the next ";"
  EXPECT_EQ(d->Amostras,
            (Triplas{{1709305199500, 3, 25}, {1709305200400, -1, -1}, {1709305201400, -2, 1234}}));
}

// The operator's first hop rides on lines of two fields, which a reader of the three-value
// samples passes over: such a reader gets the same samples from the file as before.
TEST_F(DetalheTeste, PrimeiroSaltoEmLinhasQueLeitoresAntigosPulam) {
  gravacao g;
  g.inicio = Instante::DeUnixMs(1000000);
  g.causa = "Operadora";
  g.salto = "100.64.0.1";
  // The fourth value is the hop's ping. 4 and -1 each get an "s;" line after their sample, while
  // -2 gets none and is read back as -2 because that line is missing.
  g.amostras = {{Instante::DeUnixMs(1000500), 3, -1, 4},
                {Instante::DeUnixMs(1001500), 2, -1, -2},
                {Instante::DeUnixMs(1002500), 2, -1, -1}};
  g.salva();
  const std::string arquivo = teste::LeArquivo(pastaDetalhes() / "1000.csv");
  EXPECT_EQ(arquivo,
            "#;1000000;0;Operadora\n#salto;100.64.0.1\n1000500;3;-1\ns;4\n1001500;2;-1\n"
            "1002500;2;-1\ns;-1\n");
  auto d = LeDetalhe(1000);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->Amostras, (Triplas{{1000500, 3, -1}, {1001500, 2, -1}, {1002500, 2, -1}}));
  EXPECT_EQ(d->Salto, "100.64.0.1");
  EXPECT_EQ(d->PingSalto, (std::vector<int64_t>{4, -2, -1}));

  // Only lines of exactly three fields are samples: the hop's lines count as none.
  size_t triplas = 0, ini = 0;
  for (size_t fim; (fim = arquivo.find('\n', ini)) != std::string::npos; ini = fim + 1) {
    const std::string linha = arquivo.substr(ini, fim - ini);
    triplas += std::count(linha.begin(), linha.end(), ';') == 2;
  }
  EXPECT_EQ(triplas, d->Amostras.size());

  // Without a hop the file is as it always was; a hop line out of place or malformed is dropped.
  g.salto.clear();
  g.salva();
  EXPECT_EQ(teste::LeArquivo(pastaDetalhes() / "1000.csv"),
            "#;1000000;0;Operadora\n1000500;3;-1\n1001500;2;-1\n1002500;2;-1\n");
  escreve(1000, "s;7\n#salto;<b>x</b>\n1000500;3;-1\ns;x\n");
  d = LeDetalhe(1000);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->Salto, "");
  // The single 0 comes from "s;x", whose text reads as 0; "s;7" has no sample before it to belong
  // to.
  EXPECT_EQ(d->PingSalto, (std::vector<int64_t>{0}));
}

TEST_F(DetalheTeste, GuardarSubstituiUmArquivoAnteriorDoMesmoSegundo) {
  gravacao g;
  g.inicio = Instante::DeUnixSeg(1000);
  g.causa = "Internet";
  // Longer than what salva writes, so old bytes left behind would show in the comparison.
  escreve(1000, std::string(10000, 'x'));
  g.salva();
  // An open outage has no end yet: the zero time is written as 0.
  EXPECT_EQ(teste::LeArquivo(pastaDetalhes() / "1000.csv"), "#;1000000;0;Internet\n");
}

TEST_F(DetalheTeste, GuardarSemPastaPerdeAGravacaoEmSilencio) {
  // A regular file takes the folder's name, so the folder cannot be created and salva has nowhere
  // to write.
  teste::EscreveArquivo(tmp / "detalhes", "not a folder");
  gravacao g;
  g.inicio = Instante::DeUnixSeg(1000);
  g.salva();
  EXPECT_FALSE(LeDetalhe(1000).ok());
}

#ifndef _WIN32  // permission bits are Linux's
TEST_F(DetalheTeste, ArquivoEPastaRecebemSuasPermissoes) {
  gravacao g;
  g.inicio = Instante::DeUnixSeg(1000);
  // With the mask at 0 the modes on disk are exactly those requested. The mask belongs to the
  // whole process, so it is put back right after salva.
  mode_t antes = umask(0);
  g.salva();
  umask(antes);
  EXPECT_EQ(std::filesystem::status(pastaDetalhes()).permissions(),
            static_cast<std::filesystem::perms>(0755));
  EXPECT_EQ(std::filesystem::status(pastaDetalhes() / "1000.csv").permissions(),
            static_cast<std::filesystem::perms>(0666));
}
#endif

TEST_F(DetalheTeste, ArquivoAusenteEUmErro) {
  auto d = LeDetalhe(123);
  ASSERT_FALSE(d.ok());
  EXPECT_NE(d.erro().find("123.csv"), std::string::npos) << d.erro();
}

TEST_F(DetalheTeste, LeArquivosDanificadosLinhaALinha) {
  struct Caso {
    const char* nome;
    std::string conteudo;
    int64_t inicio, fim;
    std::string causa;
    Triplas amostras;
  };
  // A bad field reads 0 and a line of the wrong shape is skipped, without failing the whole file.
  // 9223372036854775808 is one above the largest int64_t, so it reads 0 as well. The over-long
  // line is different: reading stops there, the samples before it are kept and "4;5;6" is not
  // reached.
  const Caso casos[] = {
      {"header only", "#;5000;9000;Internet\n", 5000, 9000, "Internet", {}},
      {"no header", "1;2;3\n4;5;6", 0, 0, "", {{1, 2, 3}, {4, 5, 6}}},
      {"non-numeric value reads 0", "1;x;3\n4;5;\n", 0, 0, "", {{1, 0, 3}, {4, 5, 0}}},
      {"two or four plain fields skipped", "1;2\n1;2;3;4\n7;8;9\n", 0, 0, "", {{7, 8, 9}}},
      {"three fields starting with # is a sample", "#;1;2\n", 0, 0, "", {{0, 1, 2}}},
      {"later header wins, extra fields ignored", "#;1;2;a\n#;3;x;b;c\n", 3, 0, "b", {}},
      {"CR before LF dropped", "#;1;2;VPN\r\n1;2;3\r\n", 1, 2, "VPN", {{1, 2, 3}}},
      {"signs and overflow", "+5;-7;9223372036854775808\n", 0, 0, "", {{5, -7, 0}}},
      {"blank lines and spaces", "\n 1;2;3\n", 0, 0, "", {{0, 2, 3}}},
      {"over-long line ends the reading",
       "1;2;3\n" + std::string(70000, '9') + "\n4;5;6\n",
       0,
       0,
       "",
       {{1, 2, 3}}},
  };
  int64_t id = 1;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    escreve(id, c.conteudo);
    auto d = LeDetalhe(id++);
    ASSERT_TRUE(d.ok()) << d.erro();
    EXPECT_EQ(d->Inicio, c.inicio);
    EXPECT_EQ(d->Fim, c.fim);
    EXPECT_EQ(d->Causa, c.causa);
    EXPECT_EQ(d->Amostras, c.amostras);
  }
}

TEST(GravacaoTeste, GuardaAsPrimeiras2000EAsAmostrasMaisNovas) {
  gravacao g;
  const int total = 4000 + 2500;
  for (int i = 0; i < total; ++i)
    g.adiciona({Instante::DeUnixSeg(i), i, -2});
  ASSERT_EQ(g.amostras.size(), 4000u);
  for (int i = 0; i < 4000; ++i) {
    // Of 6500 samples, numbers 2000 to 4499 are gone: position 2000 holds 4500 and position 3999
    // holds 6499.
    int esperado = i < 2000 ? i : total - 4000 + i;
    ASSERT_EQ(g.amostras[i].Rot, esperado) << "position " << i;
  }
}

TEST(GravacaoTeste, GravacaoCheiaDescartaAPosicao2000) {
  gravacao g;
  for (int i = 0; i < 4000; ++i)
    g.adiciona({Instante(), i, 0});
  // One sample over the limit removes the one at position 2000 and moves the later ones down, so
  // 2001 takes its place and 9999 ends up last.
  g.adiciona({Instante(), 9999, 0});
  ASSERT_EQ(g.amostras.size(), 4000u);
  EXPECT_EQ(g.amostras[1999].Rot, 1999);
  EXPECT_EQ(g.amostras[2000].Rot, 2001);
  EXPECT_EQ(g.amostras[3999].Rot, 9999);
}

#ifndef _WIN32  // Wine's zone for America/Sao_Paulo has no daylight-saving history
TEST_F(DetalheTeste, LimpezaApagaArquivosComMaisDe180DiasDeCalendario) {
  // 180 calendar days before 2019-06-15 10:00 (UTC-3) is 2018-12-17 10:00, when daylight
  // saving was on (UTC-2): one hour more than 180 times 24 hours.
  Instante agora = local("2019-06-15 10:00:00");
  int64_t limite = local("2018-12-17 10:00:00").UnixSeg();
  ASSERT_EQ(agora.UnixSeg() - limite, 180 * 86400 + 3600);
  const std::string velho = std::to_string(limite - 1);
  const std::string noLimite = std::to_string(limite) + ".csv";
  const std::string novo = std::to_string(agora.UnixSeg()) + ".csv";
  std::filesystem::create_directories(pastaDetalhes());
  // The files are all freshly written with the same content, so their age can come only from the
  // number in the name. limite - 1 is deleted both with ".csv" and with no extension, limite
  // itself stays, "-5.csv" counts as a very old second, and "abc.csv" and the ".txt" stay.
  const std::string nomes[] = {velho + ".csv", velho,    noLimite, velho + ".txt",
                               "abc.csv",      "-5.csv", novo};
  for (const auto& nome : nomes)
    teste::EscreveArquivo(pastaDetalhes() / nome, "#;1;2;x\n");

  LimpaDetalhes(agora);

  std::set<std::string> restantes;
  for (const auto& e : std::filesystem::directory_iterator(pastaDetalhes())) {
    restantes.insert(e.path().filename().string());
  }
  EXPECT_EQ(restantes, (std::set<std::string>{noLimite, velho + ".txt", "abc.csv", novo}));
}
#endif

TEST_F(DetalheTeste, LimpezaSemPastaNaoFazNada) {
  LimpaDetalhes(local("2024-06-15 10:00:00"));
  // Cleaning must not create the folder as a side effect.
  EXPECT_FALSE(std::filesystem::exists(pastaDetalhes()));
}

}  // namespace
}  // namespace tarvex
