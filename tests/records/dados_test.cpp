#include "records/dados.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <thread>

#include "apoio/hora_local.h"
#include "apoio/pasta_temporaria.h"
#include "records/pendentes.h"
#include "records/textos.h"

namespace tarvex {
namespace {

namespace fs = std::filesystem;
using teste::Em;
using teste::EscreveArquivo;
using teste::LeArquivo;
using teste::PastaTemporaria;

const std::string kBom = "\xEF\xBB\xBF";
const std::string kCabecalho = "Inicio;Fim;Segundos;Duracao;Causa;Rede;Sinal;Obs\r\n";

Queda exemplo() {
  return Queda{Em("2024-03-05 14:07:09"), Em("2024-03-05 15:09:14"), "Wi-Fi/roteador", "Casa", "87",
               "fechada ao suspender"};
}
const std::string kLinhaExemplo =
    "2024-03-05 14:07:09;2024-03-05 15:09:14;3725;1h 02min;Wi-Fi/roteador;Casa;87;"
    "fechada ao suspender";

// Every test gets its own data folder and must leave the process-wide queue empty.
class Dados : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(quantosPendentes(), 0u);
    ASSERT_FALSE(PrepararPasta(pasta_.caminho()).has_value());
  }
  void TearDown() override {
    std::error_code ec;
    for (const fs::path& p : obstaculos_)
      fs::remove_all(p, ec);
    TentarPendentes();
    EXPECT_EQ(quantosPendentes(), 0u);
  }

  // A directory where a file should be: the file cannot be opened for appending, even by root.
  void bloqueia(const fs::path& arq) {
    std::error_code ec;
    fs::rename(arq, fs::path(arq) += ".guardado", ec);
    ASSERT_TRUE(fs::create_directory(arq));
    obstaculos_.push_back(arq);
  }
  void libera(const fs::path& arq) {
    fs::remove_all(arq);
    std::error_code ec;
    fs::rename(fs::path(arq) += ".guardado", arq, ec);
  }

  PastaTemporaria pasta_;
  std::vector<fs::path> obstaculos_;
};

#ifndef _WIN32  // permission bits and a file-size limit are Linux's
TEST_F(Dados, PrepararPastaCriaPastaECabecalhoUmaVez) {
  PastaTemporaria raiz;
  fs::path fundo = raiz / "a" / "b" / "dados";
  ASSERT_FALSE(PrepararPasta(fundo).has_value());
  EXPECT_EQ(pasta(), fundo);
  EXPECT_EQ(arqCsv(), fundo / "quedas.csv");
  EXPECT_EQ(arqLog(), fundo / "log.txt");
  struct stat st;
  ASSERT_EQ(stat(fundo.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);  // 0755 under the usual umask 022
  EXPECT_EQ(LeArquivo(fundo / "quedas.csv"), kBom + kCabecalho);
  EXPECT_FALSE(fs::exists(fundo / "log.txt"));

  ASSERT_FALSE(PrepararPasta(fundo).has_value());
  EXPECT_EQ(LeArquivo(fundo / "quedas.csv"), kBom + kCabecalho);
  ASSERT_FALSE(PrepararPasta(pasta_.caminho()).has_value());
}
#endif

TEST_F(Dados, PrepararPastaFalhaQuandoAPastaNaoPodeSerCriada) {
  EscreveArquivo(pasta_ / "arquivo", "x");
  Erro erro = PrepararPasta(pasta_ / "arquivo" / "dados");
  ASSERT_TRUE(erro.has_value());
  EXPECT_NE(erro->find("arquivo"), std::string::npos) << *erro;
  EXPECT_TRUE(PrepararPasta(pasta_ / "arquivo").has_value());
  ASSERT_FALSE(PrepararPasta(pasta_.caminho()).has_value());
}

TEST_F(Dados, RegistroDeQuedasVazioExistenteNaoGanhaCabecalhoEPerdeSuaPrimeiraQueda) {
  PastaTemporaria outra;
  EscreveArquivo(outra / "quedas.csv", "");
  ASSERT_FALSE(PrepararPasta(outra.caminho()).has_value());
  EXPECT_EQ(LeArquivo(outra / "quedas.csv"), "");

  GravaQueda(exemplo());
  EXPECT_EQ(LeArquivo(outra / "quedas.csv"), kBom + kLinhaExemplo + "\r\n");
  // The first line is always taken for the header.
  EXPECT_TRUE(TodasQuedas().empty());
  GravaQueda(exemplo());
  EXPECT_EQ(TodasQuedas().size(), 1u);
  ASSERT_FALSE(PrepararPasta(pasta_.caminho()).has_value());
}

#ifndef _WIN32  // symbolic links to make a file that cannot be examined or written are Linux's
TEST_F(Dados, RegistroDeQuedasQueNaoSePodeExaminarFicaComoEsta) {
  PastaTemporaria outra;
  fs::create_symlink("quedas.csv", outra / "quedas.csv");  // stat fails with ELOOP
  ASSERT_FALSE(PrepararPasta(outra.caminho()).has_value());
  EXPECT_EQ(quantosPendentes(), 0u);
  EXPECT_TRUE(fs::is_symlink(outra / "quedas.csv"));
  ASSERT_FALSE(PrepararPasta(pasta_.caminho()).has_value());
}
#endif

TEST_F(Dados, RegistroDeEventosComecaComBomSoQuandoNovo) {
  LogTxt(Em("2024-03-05 14:07:09"), "Monitor iniciado (roteador: 192.168.0.1, rede: Casa)");
  LogTxt(Em("2024-03-05 14:08:00"), "CAIU    (DNS)  rede: Casa;|x");
  EXPECT_EQ(LeArquivo(arqLog()), kBom +
                                     "2024-03-05 14:07:09  Monitor iniciado (roteador: "
                                     "192.168.0.1, rede: Casa)\r\n"
                                     "2024-03-05 14:08:00  CAIU    (DNS)  rede: Casa;|x\r\n");

  PastaTemporaria outra;
  EscreveArquivo(outra / "log.txt", "antiga\r\n");
  ASSERT_FALSE(PrepararPasta(outra.caminho()).has_value());
  LogTxt(Em("2024-03-05 14:09:00"), "Monitor encerrado");
  EXPECT_EQ(LeArquivo(outra / "log.txt"), "antiga\r\n2024-03-05 14:09:00  Monitor encerrado\r\n");
  ASSERT_FALSE(PrepararPasta(pasta_.caminho()).has_value());
}

TEST_F(Dados, GravaQuedaEscreveCamposProtegidosEOsLeDeVolta) {
  GravaQueda(exemplo());
  Queda q{Em("2024-03-05 16:00:00"),
          Em("2024-03-05 16:00:00").Mais(std::chrono::milliseconds(2500)),
          "=1+1",
          " Casa;5G\r\n",
          "-3",
          "a|b\nc"};
  GravaQueda(q);
  EXPECT_EQ(LeArquivo(arqCsv()),
            kBom + kCabecalho + kLinhaExemplo + "\r\n" +
                "2024-03-05 16:00:00;2024-03-05 16:00:02;3;3s;'=1+1;Casa,5G,,;'-3;a,b,c\r\n");

  auto quedas = TodasQuedas();
  ASSERT_EQ(quedas.size(), 2u);
  EXPECT_EQ(quedas[0].Inicio.UnixSeg(), exemplo().Inicio.UnixSeg());
  EXPECT_EQ(quedas[0].Fim.UnixSeg(), exemplo().Fim.UnixSeg());
  EXPECT_EQ(quedas[0].Segundos(), 3725);
  EXPECT_EQ(quedas[0].Causa, "Wi-Fi/roteador");
  EXPECT_EQ(quedas[0].Rede, "Casa");
  EXPECT_EQ(quedas[0].Sinal, "87");
  EXPECT_EQ(quedas[0].Obs, "fechada ao suspender");
  EXPECT_EQ(quedas[1].Causa, "=1+1");
  EXPECT_EQ(quedas[1].Rede, "Casa,5G,,");  // the line break became commas before trimming
  EXPECT_EQ(quedas[1].Sinal, "-3");
  EXPECT_EQ(quedas[1].Obs, "a,b,c");
  EXPECT_EQ(quedas[1].Segundos(), 2);  // recomputed from the stored whole seconds
}

TEST_F(Dados, TodasQuedasPulaLinhasDanificadasEGuardaAOrdem) {
  EscreveArquivo(arqCsv(),
                 kBom + kCabecalho +
                     "2024-03-05 10:00:00;2024-03-05 10:00:30;30;30s;DNS;;;velha;com;ponto\r\n"
                     "2024-03-05 11:00:00;2024-03-05 11:00:30;30;30s;DNS;;\r\n"  // 7 fields
                     "2024-13-05 11:00:00;2024-03-05 11:00:30;30;30s;DNS;;;\r\n"
                     "2024-03-05 11:00:00;2024-03-05 11:00:3;30;30s;DNS;;;\r\n"
                     "\r\n"
                     "2024-03-05 12:00:00;2024-03-05 12:01:00;999;x;'@VPN;'abc;;'-\r\r\n"
                     "2024-03-05 13:00:00;2024-03-05 13:00:05;5;5s;Repetidor;Casa;40;\n"
                     "2024-03-05 14:00:00;2024-03-05 14:00:01;1;1s;DNS;;;sem fim de linha");
  auto quedas = TodasQuedas();
  ASSERT_EQ(quedas.size(), 4u);
  EXPECT_EQ(quedas[0].Obs, "velha;com;ponto");
  EXPECT_EQ(quedas[0].Sinal, "");
  EXPECT_EQ(quedas[1].Causa, "@VPN");
  EXPECT_EQ(quedas[1].Rede, "'abc");
  EXPECT_EQ(quedas[1].Obs, "-");        // trailing CRs stripped, then the guard removed
  EXPECT_EQ(quedas[1].Segundos(), 60);  // the stored length is not read
  EXPECT_EQ(quedas[2].Causa, "Repetidor");
  EXPECT_EQ(quedas[2].Sinal, "40");
  EXPECT_EQ(quedas[2].Obs, "");
  EXPECT_EQ(quedas[3].Obs, "sem fim de linha");
}

// The log as a spreadsheet in a Brazilian locale saves it back: no byte-order mark, the Windows
// code page, dates as "dd/mm/aaaa hh:mm" (the length then from its own column); after it, a line
// the program appended again in its own form.
TEST_F(Dados, TodasQuedasLeORegistroQueUmaPlanilhaSalvouDeVolta) {
  EscreveArquivo(arqCsv(),
                 "Inicio;Fim;Segundos;Duracao;Causa;Rede;Sinal;Obs\r\n"
                 "12/05/2025 07:41;12/05/2025 07:44;184;3min 04s;Operadora;Escrit\xF3rio;78;"
                 "Atravessou a manh\xE3 \x96 sem volta\r\n"
                 "1/6/2025 9:05:30;1/6/2025 9:05:42;12;12s;DNS;Casa;;\r\n"
                 "31/06/2025 10:00;31/06/2025 10:01;60;1min 00s;DNS;Casa;;\r\n"  // no such day
                 "2025-06-02 10:00:00;2025-06-02 10:00:05;5;5s;Repetidor;Caf\xC3\xA9;40;\r\n");
  auto quedas = TodasQuedas();
  ASSERT_EQ(quedas.size(), 3u);
  EXPECT_EQ(Stamp(quedas[0].Inicio), "2025-05-12 07:41:00");
  EXPECT_EQ(quedas[0].Segundos(), 184);
  EXPECT_EQ(quedas[0].Rede, "Escritório");
  EXPECT_EQ(quedas[0].Obs, "Atravessou a manhã – sem volta");
  EXPECT_EQ(Stamp(quedas[1].Inicio), "2025-06-01 09:05:30");
  EXPECT_EQ(quedas[1].Segundos(), 12);
  EXPECT_EQ(quedas[2].Rede, "Café");
}

TEST_F(Dados, TodasQuedasSoDeCabecalhoSemCabecalhoESemArquivo) {
  EXPECT_TRUE(TodasQuedas().empty());  // header only
  EscreveArquivo(arqCsv(), kLinhaExemplo + "\r\n" + kLinhaExemplo + "\r\n");
  EXPECT_EQ(TodasQuedas().size(), 1u);  // the first outage is taken for the header
  fs::remove(arqCsv());
  EXPECT_TRUE(TodasQuedas().empty());
}

TEST_F(Dados, LinhaLongaDemaisEncerraALeituraComOQueFoiLido) {
  const std::string inicio = "2024-03-05 10:00:00;2024-03-05 10:00:30;30;30s;DNS;;;";
  // The limit counts the bytes before the LF, the CR included.
  std::string noLimite = inicio + std::string(65536 - inicio.size() - 1, 'x') + "\r";
  std::string longaDemais = noLimite + "x";
  ASSERT_EQ(noLimite.size(), 65536u);
  EscreveArquivo(arqCsv(), kBom + kCabecalho + kLinhaExemplo + "\r\n" + noLimite + "\n" +
                               longaDemais + "\n" + kLinhaExemplo + "\r\n");
  auto quedas = TodasQuedas();
  ASSERT_EQ(quedas.size(), 2u);
  EXPECT_EQ(quedas[1].Obs.size(), 65536 - inicio.size() - 1);
}

// An outage line waits while the outage log cannot be opened; every later line waits behind it,
// for whatever file, and all arrive once and in order when the log is free again.
TEST_F(Dados, RegistroDeQuedasBloqueadoSeguraAsLinhasDeEventoSeguintes) {
  LogTxt(Em("2024-03-05 14:07:09"), "CAIU    (Wi-Fi/roteador)  rede: Casa");
  const std::string antes = kBom + "2024-03-05 14:07:09  CAIU    (Wi-Fi/roteador)  rede: Casa\r\n";
  EXPECT_EQ(LeArquivo(arqLog()), antes);  // written at once

  bloqueia(arqCsv());
  GravaQueda(exemplo());
  EXPECT_EQ(quantosPendentes(), 1u);
  LogTxt(Em("2024-03-05 15:09:14"), "VOLTOU  depois de 1h 02min (Wi-Fi/roteador)");
  GravaQueda(exemplo());
  LogTxt(Em("2024-03-05 15:10:00"), "Monitor encerrado");
  EXPECT_EQ(quantosPendentes(), 4u);
  EXPECT_EQ(LeArquivo(arqLog()), antes);  // log.txt is free, but its lines wait their turn
  TentarPendentes();
  EXPECT_EQ(quantosPendentes(), 4u);
  EXPECT_TRUE(TodasQuedas().empty());  // waiting lines are not part of the list

  libera(arqCsv());
  TentarPendentes();
  EXPECT_EQ(quantosPendentes(), 0u);
  EXPECT_EQ(LeArquivo(arqCsv()),
            kBom + kCabecalho + kLinhaExemplo + "\r\n" + kLinhaExemplo + "\r\n");
  EXPECT_EQ(LeArquivo(arqLog()), antes +
                                     "2024-03-05 15:09:14  VOLTOU  depois de 1h 02min "
                                     "(Wi-Fi/roteador)\r\n"
                                     "2024-03-05 15:10:00  Monitor encerrado\r\n");
  EXPECT_EQ(TodasQuedas().size(), 2u);
}

// Lines waiting for a held log are on disk too (pendentes.txt), leave it as they are written,
// and come back at the next start: once each, also when the program stopped right after
// writing one of them.
TEST_F(Dados, LinhasQueEsperamFicamNoDiscoEVoltamNoProximoInicio) {
  const std::string linhaLog = "2024-03-05 15:10:00  Monitor encerrado";
  auto esperam = [&] {
    bloqueia(arqCsv());
    GravaQueda(exemplo());
    LogTxt(Em("2024-03-05 15:10:00"), "Monitor encerrado");
    auto guardadas = LePendentes();
    ASSERT_EQ(guardadas.size(), 2u);
    EXPECT_EQ(guardadas[0].arq, arqCsv());
    EXPECT_EQ(guardadas[0].linha, kLinhaExemplo);
    EXPECT_EQ(guardadas[1].linha, linhaLog);
  };
  ASSERT_NO_FATAL_FAILURE(esperam());
  EXPECT_FALSE(fs::exists(arqLog()));
  // Stopped with the log held; the next start finds it free.
  libera(arqCsv());
  ASSERT_FALSE(PrepararPasta(pasta_.caminho()).has_value());
  EXPECT_EQ(quantosPendentes(), 0u);
  EXPECT_FALSE(fs::exists(arqPendentes()));
  EXPECT_EQ(LeArquivo(arqCsv()), kBom + kCabecalho + kLinhaExemplo + "\r\n");
  EXPECT_EQ(LeArquivo(arqLog()), kBom + linhaLog + "\r\n");

  // Stopped after the outage line reached the log and before it left pendentes.txt.
  ASSERT_NO_FATAL_FAILURE(esperam());
  libera(arqCsv());
  EscreveArquivo(arqCsv(), LeArquivo(arqCsv()) + kLinhaExemplo + "\r\n");
  ASSERT_FALSE(PrepararPasta(pasta_.caminho()).has_value());
  EXPECT_EQ(LeArquivo(arqCsv()),
            kBom + kCabecalho + kLinhaExemplo + "\r\n" + kLinhaExemplo + "\r\n");
  EXPECT_EQ(LeArquivo(arqLog()), kBom + linhaLog + "\r\n" + linhaLog + "\r\n");
  EXPECT_FALSE(fs::exists(arqPendentes()));
}

// The other way round, with the next append doing the drain: an outage line waits behind a
// blocked event line, and the header of a new log waits like any other line.
TEST_F(Dados, RegistroDeEventosBloqueadoSeguraAsLinhasDeQuedaEOProximoAcrescimoEsvazia) {
  bloqueia(arqLog());
  LogTxt(Em("2024-03-05 14:07:09"), "Computador voltou da suspens\xC3\xA3o");
  GravaQueda(exemplo());
  EXPECT_EQ(LeArquivo(arqCsv()), kBom + kCabecalho);

  PastaTemporaria outra;
  fs::path csvNovo = outra / "quedas.csv";
  anexa(csvNovo, "Inicio;Fim;Segundos;Duracao;Causa;Rede;Sinal;Obs");
  EXPECT_FALSE(fs::exists(csvNovo));
  EXPECT_EQ(quantosPendentes(), 3u);

  libera(arqLog());
  anexa(csvNovo, "depois");
  EXPECT_EQ(quantosPendentes(), 0u);
  EXPECT_EQ(LeArquivo(arqLog()),
            kBom + "2024-03-05 14:07:09  Computador voltou da suspens\xC3\xA3o\r\n");
  EXPECT_EQ(LeArquivo(arqCsv()), kBom + kCabecalho + kLinhaExemplo + "\r\n");
  EXPECT_EQ(LeArquivo(csvNovo), kBom + kCabecalho + "depois\r\n");
}

#ifndef _WIN32  // symbolic links to make a file that cannot be examined or written are Linux's
// A write that fails after the open keeps the line at the head, and it is written whole later.
TEST_F(Dados, EscritaQueFalhaGuardaALinhaInteira) {
  fs::path arq = pasta_ / "cheio.txt";
  fs::create_symlink("/dev/full", arq);
  obstaculos_.push_back(arq);
  anexa(arq, "primeira");
  LogTxt(Em("2024-03-05 14:07:09"), "Monitor encerrado");
  EXPECT_EQ(quantosPendentes(), 2u);
  EXPECT_FALSE(fs::exists(arqLog()));

  fs::remove(arq);
  TentarPendentes();
  EXPECT_EQ(quantosPendentes(), 0u);
  EXPECT_EQ(LeArquivo(arq), kBom + "primeira\r\n");
  EXPECT_EQ(LeArquivo(arqLog()), kBom + "2024-03-05 14:07:09  Monitor encerrado\r\n");
}
#endif

#ifndef _WIN32  // permission bits and a file-size limit are Linux's
TEST_F(Dados, LinhaQueSoCabeEmParteEDesfeitaEEscritaInteiraDepois) {
  LogTxt(Em("2024-03-05 14:07:08"), "Monitor iniciado");
  const auto tamanho = fs::file_size(arqLog());
  {
    // The disk fills up halfway through the next lines.
    teste::LimiteDeArquivo cheio(tamanho + 10);
    LogTxt(Em("2024-03-05 14:07:09"), "CAIU    (Operadora)  rede: Casa");
    LogTxt(Em("2024-03-05 14:07:20"), "VOLTOU  depois de 11s (Operadora)");
    EXPECT_EQ(quantosPendentes(), 2u);
    EXPECT_EQ(fs::file_size(arqLog()), tamanho) << "no fragment is left behind";
    TentarPendentes();
    EXPECT_EQ(fs::file_size(arqLog()), tamanho);
  }
  TentarPendentes();
  EXPECT_EQ(quantosPendentes(), 0u);
  EXPECT_EQ(LeArquivo(arqLog()), kBom +
                                     "2024-03-05 14:07:08  Monitor iniciado\r\n"
                                     "2024-03-05 14:07:09  CAIU    (Operadora)  rede: Casa\r\n"
                                     "2024-03-05 14:07:20  VOLTOU  depois de 11s (Operadora)\r\n");
}
#endif

TEST_F(Dados, AcrescimosSimultaneosGuardamAsLinhasInteiras) {
  constexpr int kTarefas = 4, kLinhas = 250;
  {
    std::vector<std::jthread> tarefas;
    for (int t = 0; t < kTarefas; ++t) {
      tarefas.emplace_back([t] {
        for (int i = 0; i < kLinhas; ++i) {
          LogTxt(Em("2024-03-05 14:07:09"), std::to_string(t) + ":" + std::to_string(i));
        }
      });
    }
    for (int i = 0; i < 50; ++i)
      TodasQuedas();
  }
  std::string log = LeArquivo(arqLog());
  ASSERT_EQ(log.rfind(kBom, 0), 0u);
  EXPECT_EQ(log.find(kBom, 1), std::string::npos);
  std::vector<int> proximo(kTarefas, 0);
  size_t pos = kBom.size();
  int linhas = 0;
  while (pos < log.size()) {
    size_t fim = log.find("\r\n", pos);
    ASSERT_NE(fim, std::string::npos);
    std::string linha = log.substr(pos, fim - pos);
    ASSERT_EQ(linha.rfind("2024-03-05 14:07:09  ", 0), 0u) << linha;
    std::string msg = linha.substr(21);
    int t = std::stoi(msg.substr(0, msg.find(':')));
    EXPECT_EQ(std::stoi(msg.substr(msg.find(':') + 1)), proximo[t]++);
    pos = fim + 2;
    ++linhas;
  }
  EXPECT_EQ(linhas, kTarefas * kLinhas);
}

}  // namespace
}  // namespace tarvex
