/*
 * Checks a ping history from both of its ends: the samples fed to it and the day files on disk. A
 * test either feeds samples and compares the stored points and the exact file text, or writes day
 * files by hand, loads them and compares what came into memory. Points are read back as buckets,
 * mostly through one call wide enough to return a bucket per second. The fixture gives a test its
 * own temporary folder and a fresh history, while tests that need several independent histories
 * build local ones. A second reaches memory and disk once a sample of another second arrives or
 * the history is closed, so the order of adds and the closing call decide what can be checked.
 */
#include "records/historico.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <climits>
#include <set>

#include "apoio/pasta_temporaria.h"
#include "records/dados.h"

namespace tarvex {
namespace {

using Baldes = std::vector<std::array<int64_t, 5>>;
// The three leading bytes are the UTF-8 byte order mark. The hex escape ends where it does because
// the next character, H, is not a hex digit; a first column name starting with A to F would be
// swallowed into the escape.
const std::string kCabecalho = "\xEF\xBB\xBFHora;Roteador_ms;Internet_ms\r\n";

// The text must be a time LeLocal accepts, because its result is dereferenced unchecked. It is
// read in local time, so the Unix seconds behind it depend on the machine's zone.
Instante local(const char* texto) {
  return *LeLocal(texto);
}
int64_t seg(const char* texto) {
  return local(texto).UnixSeg();
}

// How many of this process's descriptors are open on the file.
[[maybe_unused]] int descritoresAbertos(const std::filesystem::path& arq) {
  // The links under /proc hold resolved paths, so the file's path is resolved too before
  // comparing. A file that does not exist cannot be resolved and counts as 0, so a result of 0
  // means closed or absent, while 1 also proves that the file exists.
  std::error_code ec;
  auto alvo = std::filesystem::canonical(arq, ec);
  if (ec) return 0;
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code ec2;
    if (std::filesystem::read_symlink(e.path(), ec2) == alvo) ++n;
  }
  return n;
}

// Shared setup and helpers. A bucket reads as start second, router value, internet value, then a
// router failure figure and an internet failure figure, which are 0 when that side had no failed
// second. Values are milliseconds, -1 for a failed ping and -2 for one not tested.
class HistoricoTeste : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test goes on in a folder that
  // could not be prepared.
  void SetUp() override { ASSERT_FALSE(PrepararPasta(tmp.caminho()).has_value()); }

  static std::filesystem::path arqDia(const std::string& data) {
    return pastaHistPing() / (data + ".csv");
  }
  // Creates the folder first because tests call this before any history has had a reason to create
  // it.
  static void escreveDia(const std::string& data, const std::string& conteudo) {
    std::filesystem::create_directories(pastaHistPing());
    teste::EscreveArquivo(arqDia(data), conteudo);
  }
  // One sample per point, then closed, as the monitor and shutdown would do.
  static void alimenta(historicoPing& h, const std::vector<pontoPing>& pontos) {
    for (const auto& p : pontos)
      h.adiciona(Instante::DeUnixSeg(p.T), p.Rot, p.Net);
    // Without this the last point would stay pending, since no later sample comes to complete its
    // second.
    h.encerra();
  }
  // Every point held, as one-second buckets [T, Rot, Net, ...].
  static Baldes todos(historicoPing& h) { return h.trecho(0, INT_MAX, INT_MAX); }

  // Declared before h so that it is destroyed after it: the history's destructor closes its open
  // file while the temporary folder object still exists.
  teste::PastaTemporaria tmp;
  historicoPing h;
};

// The order is failure, then the larger time, then not tested. A plain maximum would not do: it
// would turn -1 and 5 into 5, where a failure must win. Pairs appear in both orders to show that
// the argument order does not matter, and 0 with -2 shows that zero is a real time.
TEST(PiorTeste, FalhaVenceTempoQueVenceNaoTestado) {
  struct Caso {
    int a, b, pior;
  };
  const Caso casos[] = {{12, -2, 12}, {-2, 12, 12}, {-2, -2, -2}, {-1, 5, -1}, {5, -1, -1},
                        {-1, -2, -1}, {-2, -1, -1}, {3, 7, 7},    {7, 3, 7},   {0, -2, 0}};
  for (const Caso& c : casos)
    EXPECT_EQ(pior(c.a, c.b), c.pior) << c.a << " " << c.b;
}

TEST(MsTxtTeste, EscreveELeValoresDePing) {
  EXPECT_EQ(msTxt(-2), "-");
  EXPECT_EQ(msTxt(-1), "falhou");
  EXPECT_EQ(msTxt(0), "0");
  EXPECT_EQ(msTxt(1234), "1234");
  struct Caso {
    const char* texto;
    int valor;
  };
  // Anything that is not wholly a number or a known word reads as not tested, including a leading
  // space, wrong case, trailing letters and a number too large to fit. A signed number is
  // accepted, so "-1" gives the same value as "falhou".
  const Caso casos[] = {{"", -2},
                        {"-", -2},
                        {"falhou", -1},
                        {"0", 0},
                        {"1234", 1234},
                        {"+5", 5},
                        {"-1", -1},
                        {"abc", -2},
                        {"12x", -2},
                        {"1.5", -2},
                        {" 5", -2},
                        {"FALHOU", -2},
                        {"99999999999999999999", -2}};
  for (const Caso& c : casos)
    EXPECT_EQ(leMsTxt(c.texto), c.valor) << c.texto;
}

TEST_F(HistoricoTeste, AmostrasDeUmSegundoViramUmaLinhaDoArquivoDoDia) {
  Instante t = local("2024-03-01 12:00:00");
  auto ms = [&](int n) { return t.Mais(std::chrono::milliseconds(n)); };
  // Within the first second the router sees 12, not tested and 30, which gives 30, and the
  // internet sees not tested, 40 and 20, which gives 40. In the next one the router's failure
  // beats 12 and 5, and the internet keeps its single real value, 7.
  h.adiciona(ms(0), 12, -2);
  h.adiciona(ms(300), -2, 40);
  h.adiciona(ms(900), 30, 20);
  h.adiciona(ms(1000), 12, 7);
  h.adiciona(ms(1500), -1, -2);
  h.adiciona(ms(1700), 5, -2);
  h.encerra();

  int64_t s = t.UnixSeg();
  EXPECT_EQ(todos(h), (Baldes{{s, 30, 40, 0, 0}, {s + 1, -1, 7, 1, 0}}));
  EXPECT_EQ(teste::LeArquivo(arqDia("2024-03-01")), kCabecalho +
                                                        "2024-03-01 12:00:00;30;40\r\n"
                                                        "2024-03-01 12:00:01;falhou;7\r\n");
}

TEST_F(HistoricoTeste, LacunasCurtasSaoPreenchidasComOsValoresDoSegundoSeguinte) {
  struct Caso {
    int lacuna;
    bool preenche;
  };
  // The number is the distance between two samples, so n leaves n - 1 seconds missing. A distance
  // of 1 has nothing to fill, 2 to 5 are filled, and from 6 on the hole stays. With 5, the four
  // missing seconds all take 7 and -1 from the later sample.
  const Caso casos[] = {{1, false}, {2, true}, {4, true}, {5, true}, {6, false}, {60, false}};
  int dia = 1;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.lacuna);
    // Each case uses a day of its own, so its file holds only its own lines. The fixed "0" before
    // the number limits the table to nine cases.
    std::string data = "2024-04-0" + std::to_string(dia++);
    int64_t s = seg((data + " 08:00:00").c_str());
    historicoPing hist;
    alimenta(hist, {{s, 1, 2}, {s + c.lacuna, 7, -1}});

    Baldes esperado{{s, 1, 2, 0, 0}};
    // Filled seconds carry the later sample's failure as well, hence the 1 in the last place.
    for (int i = 1; i < c.lacuna && c.preenche; ++i)
      esperado.push_back({s + i, 7, -1, 0, 1});
    esperado.push_back({s + c.lacuna, 7, -1, 0, 1});
    EXPECT_EQ(todos(hist), esperado);

    std::string arq = teste::LeArquivo(arqDia(data));
    size_t linhas = 0;
    // Lines are counted by their endings, so the last line must end in a line break too.
    for (size_t p = arq.find("\r\n"); p != std::string::npos; p = arq.find("\r\n", p + 1)) {
      ++linhas;
    }
    EXPECT_EQ(linhas, 1 + esperado.size());  // the header and one line per point
  }
}

TEST_F(HistoricoTeste, SegundoIgualOuAnteriorAoUltimoGuardadoEDescartado) {
  int64_t s = seg("2024-03-01 12:00:00");
  // The clock goes back one second, twice.
  alimenta(h, {{s, 1, 1}, {s + 1, 2, 2}, {s, 3, 3}, {s + 1, 4, 4}});
  // The values 3 and 4 are gone: second s comes before the last one stored, s + 1, and the
  // repeated s + 1 equals it. What was stored first is not overwritten or merged, in memory or in
  // the file.
  EXPECT_EQ(todos(h), (Baldes{{s, 1, 1, 0, 0}, {s + 1, 2, 2, 0, 0}}));
  EXPECT_EQ(teste::LeArquivo(arqDia("2024-03-01")), kCabecalho +
                                                        "2024-03-01 12:00:00;1;1\r\n"
                                                        "2024-03-01 12:00:01;2;2\r\n");
}

#ifndef _WIN32  // open descriptors are counted in /proc
TEST_F(HistoricoTeste, DiaNovoAbreSeuArquivoEFechaOAntigo) {
  int64_t s = seg("2024-03-01 23:59:58");
  h.adiciona(Instante::DeUnixSeg(s), 1, 1);
  h.adiciona(Instante::DeUnixSeg(s + 1), 2, 2);
  h.adiciona(Instante::DeUnixSeg(s + 2), 3, 3);
  // The sample at midnight has only completed 23:59:59, which still belongs to the old day. Its
  // own second is pending, so the old file is still the open one; the switch happens when the
  // first second of the new day is written.
  EXPECT_EQ(descritoresAbertos(arqDia("2024-03-01")), 1);
  h.adiciona(Instante::DeUnixSeg(s + 3), 4, 4);  // closes the day's first second
  EXPECT_EQ(descritoresAbertos(arqDia("2024-03-01")), 0);
  EXPECT_EQ(descritoresAbertos(arqDia("2024-03-02")), 1);
  h.encerra();
  EXPECT_EQ(descritoresAbertos(arqDia("2024-03-02")), 0);

  EXPECT_EQ(teste::LeArquivo(arqDia("2024-03-01")), kCabecalho +
                                                        "2024-03-01 23:59:58;1;1\r\n"
                                                        "2024-03-01 23:59:59;2;2\r\n");
  EXPECT_EQ(teste::LeArquivo(arqDia("2024-03-02")), kCabecalho +
                                                        "2024-03-02 00:00:00;3;3\r\n"
                                                        "2024-03-02 00:00:01;4;4\r\n");
}
#endif

TEST_F(HistoricoTeste, ArquivoExistenteSoRecebeLinhas) {
  for (std::string antes : {"", "2024-03-01 11:00:00;5;5\r\n"}) {
    // Replaces the file left by the previous round. As the file exists before the history opens
    // it, no header is added: the result is the earlier text plus one line, with -2 written as
    // "-".
    escreveDia("2024-03-01", antes);
    historicoPing hist;
    alimenta(hist, {{seg("2024-03-01 12:00:00"), 1, -2}});
    EXPECT_EQ(teste::LeArquivo(arqDia("2024-03-01")), antes + "2024-03-01 12:00:00;1;-\r\n");
  }
}

#ifndef _WIN32  // open descriptors are counted in /proc
TEST_F(HistoricoTeste, DestrutorFechaOArquivo) {
  {
    historicoPing hist;
    hist.adiciona(local("2024-03-01 12:00:00"), 1, 1);
    // A second sample is needed to complete the first second, which is what opens the file. There
    // is no closing call, so only the destructor at the end of the block can release the
    // descriptor.
    hist.adiciona(local("2024-03-01 12:00:01"), 1, 1);
    ASSERT_EQ(descritoresAbertos(arqDia("2024-03-01")), 1);
  }
  EXPECT_EQ(descritoresAbertos(arqDia("2024-03-01")), 0);
}
#endif

#ifndef _WIN32  // permission bits are Linux's
TEST_F(HistoricoTeste, ArquivosEPastaRecebemSuasPermissoes) {
  // With the mask cleared, the permission bits on disk are exactly those asked for when creating,
  // not what the user's mask leaves of them. The old mask is put back before the checks because it
  // applies to the whole process.
  mode_t antes = umask(0);
  alimenta(h, {{seg("2024-03-01 12:00:00"), 1, 1}});
  umask(antes);
  EXPECT_EQ(std::filesystem::status(pastaHistPing()).permissions(),
            static_cast<std::filesystem::perms>(0755));
  EXPECT_EQ(std::filesystem::status(arqDia("2024-03-01")).permissions(),
            static_cast<std::filesystem::perms>(0644));
}
#endif

TEST_F(HistoricoTeste, SegundosFicamGuardadosEnquantoOArquivoNaoAbreESaoEscritosQuandoAbre) {
  // A plain file at the folder's path keeps both the day file and the waiting file beside it from
  // being created.
  teste::EscreveArquivo(pastaHistPing(), "blocks the folder");
  int64_t s = seg("2024-03-01 12:00:00");
  h.adiciona(Instante::DeUnixSeg(s), 1, 1);
  h.adiciona(Instante::DeUnixSeg(s + 1), 2, 2);
  h.adiciona(Instante::DeUnixSeg(s + 2), 3, 3);
  std::filesystem::remove(pastaHistPing());
  h.adiciona(Instante::DeUnixSeg(s + 3), 4, 4);
  h.encerra();
  // Memory keeps all four seconds, but the file starts at 12:00:02. The first two were completed
  // while the folder was blocked and had nowhere to wait on disk; the third was still pending when
  // the block was removed, and was written when the fourth sample completed it.
  EXPECT_EQ(todos(h).size(), 4u);
  EXPECT_EQ(teste::LeArquivo(arqDia("2024-03-01")), kCabecalho +
                                                        "2024-03-01 12:00:02;3;3\r\n"
                                                        "2024-03-01 12:00:03;4;4\r\n");
}

// A day's file a spreadsheet holds: its seconds wait beside it and join it, in order, once it
// opens again; a start joins what an earlier run left waiting.
TEST_F(HistoricoTeste, SegundosEsperamAoLadoDoArquivoDoDiaPresoEEntramEmOrdem) {
  const std::filesystem::path arq = arqDia("2024-03-01");
  std::filesystem::create_directories(arq);  // held: it cannot be opened
  int64_t s = seg("2024-03-01 12:00:00");
  h.adiciona(Instante::DeUnixSeg(s), 1, 1);
  h.adiciona(Instante::DeUnixSeg(s + 1), 2, 2);
  h.adiciona(Instante::DeUnixSeg(s + 2), 3, 3);
  // Two lines, not three, because 12:00:02 is still pending. The waiting file has no header, so
  // its lines can be placed in the day file as they are.
  EXPECT_EQ(teste::LeArquivo(arqEsperaDoDia(arq)),
            "2024-03-01 12:00:00;1;1\r\n2024-03-01 12:00:01;2;2\r\n");
  std::filesystem::remove(arq);
  // Completing 12:00:02 is the first write after the path is free. The day file gets its header,
  // then the two waiting lines, then this second, and the waiting file is removed.
  h.adiciona(Instante::DeUnixSeg(s + 3), 4, 4);
  h.encerra();
  EXPECT_EQ(teste::LeArquivo(arq), kCabecalho +
                                       "2024-03-01 12:00:00;1;1\r\n"
                                       "2024-03-01 12:00:01;2;2\r\n"
                                       "2024-03-01 12:00:02;3;3\r\n"
                                       "2024-03-01 12:00:03;4;4\r\n");
  EXPECT_FALSE(std::filesystem::exists(arqEsperaDoDia(arq)));

  // Stands for what an earlier run left behind. The fifth point in memory shows that loading takes
  // in the waiting line as well as moving it to the end of the day file.
  teste::EscreveArquivo(arqEsperaDoDia(arq), "2024-03-01 12:00:04;5;5\r\n");
  historicoPing outro;
  outro.carrega(Instante::DeUnixSeg(s + 60));
  EXPECT_EQ(todos(outro).size(), 5u);
  EXPECT_TRUE(teste::LeArquivo(arq).ends_with("12:00:03;4;4\r\n2024-03-01 12:00:04;5;5\r\n"));
  EXPECT_FALSE(std::filesystem::exists(arqEsperaDoDia(arq)));
}

TEST_F(HistoricoTeste, MemoriaGuardaDe48A49Horas) {
  int64_t s = seg("2024-03-01 12:00:00");
  // The age limit is measured from the newest completed second, not from the sample just added.
  // When s + 176401 arrives, the newest completed one is s + 176400, so s is exactly 49 hours old
  // and stays. The next sample makes it one second older, and the cut at 48 hours, s + 3601,
  // removes it.
  h.adiciona(Instante::DeUnixSeg(s), 1, 1);
  h.adiciona(Instante::DeUnixSeg(s + 176400), 1, 1);
  h.adiciona(Instante::DeUnixSeg(s + 176401), 1, 1);  // the oldest is exactly 49 hours old
  EXPECT_EQ(h.inicio(), s);
  h.adiciona(Instante::DeUnixSeg(s + 176402), 1, 1);  // now older: all before 48 hours go
  EXPECT_EQ(h.inicio(), s + 176400);
  h.encerra();
  EXPECT_EQ(todos(h).size(), 3u);
}

TEST_F(HistoricoTeste, InicioEOSegundoMaisAntigoOuAgora) {
  // With no points held, the start is the given time in whole seconds, the 567 ms being dropped.
  // Once there are points, the oldest wins even though it is later than the given time.
  EXPECT_EQ(h.inicio(Instante::DeUnixMs(1234567)), 1234);
  alimenta(h, {{5000, 1, 1}, {5001, 1, 1}});
  EXPECT_EQ(h.inicio(Instante::DeUnixMs(1234567)), 5000);
}

TEST_F(HistoricoTeste, CarregaAsUltimas48HorasDeTresArquivosDiarios) {
  // Its line lies within the last 48 hours, so it would show up in the result if this file were
  // read.
  escreveDia("2024-03-07", kCabecalho + "2024-03-08 13:00:00;9;9\r\n");  // not one of the three
  // The window starts at 12:00:00 inclusive. Spaces around a line and fields after the third are
  // ignored, and an unreadable or blank value counts as not tested. A line with fewer than three
  // fields or an impossible date or time is dropped whole.
  escreveDia("2024-03-08", kCabecalho +
                               "2024-03-08 11:59:59;1;1\r\n"  // 48 h and one second ago
                               "2024-03-08 12:00:00;2;falhou\r\n"
                               "  2024-03-08 12:00:01;-;abc  \r\n"
                               "2024-03-08 12:00:02;5\r\n"
                               "2024-03-08 12:00:03;6;7;extra\r\n"
                               "2024-13-08 12:00:04;1;1\r\n"
                               "2024-02-30 12:00:05;1;1\r\n"
                               "2024-03-08 12:00:60;1;1\r\n"
                               "2024-03-08 12:00:06;;\n");
  // The overlong line ends the reading of this file: 08:00:00 before it is kept and 09:00:00 after
  // it is not, yet the next day's file is still read.
  escreveDia("2024-03-09", "2024-03-09 08:00:00;10;20\r\n" + std::string(70000, 'x') +
                               "\r\n2024-03-09 09:00:00;1;1\r\n");
  // A line is judged by its own time, not by the file it is in, so the old one is dropped. The
  // last line has no line break and is still read.
  escreveDia("2024-03-10", kCabecalho +
                               "2024-03-07 10:00:00;1;1\r\n"  // an old line in today's file
                               "2024-03-10 11:59:59;+3;-1");

  h.carrega(local("2024-03-10 12:00:00"));
  auto s = [](const char* t) { return seg(t); };
  // The hole at 12:00:02 stays although it is short enough to be filled between live samples:
  // loading does not invent seconds.
  EXPECT_EQ(todos(h), (Baldes{{s("2024-03-08 12:00:00"), 2, -1, 0, 1},
                              {s("2024-03-08 12:00:01"), -2, -2, 0, 0},
                              {s("2024-03-08 12:00:03"), 6, 7, 0, 0},
                              {s("2024-03-08 12:00:06"), -2, -2, 0, 0},
                              {s("2024-03-09 08:00:00"), 10, 20, 0, 0},
                              {s("2024-03-10 11:59:59"), 3, -1, 0, 1}}));
  EXPECT_EQ(h.inicio(), s("2024-03-08 12:00:00"));

  // Half a second later, 12:00:00 two days back is more than 48 hours ago.
  h.carrega(local("2024-03-10 12:00:00").Mais(std::chrono::milliseconds(500)));
  EXPECT_EQ(h.inicio(), s("2024-03-08 12:00:01"));
}

// The clock went back between two runs: the second run appended seconds that come before the
// first run's last ones, some of them twice. Loading puts them in time order, and a second
// written twice keeps the values first written, as a running program would have kept them.
TEST_F(HistoricoTeste, CarregarOrdenaLinhasQueVoltamNoTempo) {
  escreveDia("2024-03-09", kCabecalho +
                               "2024-03-09 10:00:00;1;1\r\n"
                               "2024-03-09 10:00:01;2;2\r\n"
                               "2024-03-09 10:00:02;3;falhou\r\n"
                               "2024-03-09 09:59:58;4;4\r\n"  // set back four seconds
                               "2024-03-09 09:59:59;5;5\r\n"
                               "2024-03-09 10:00:00;falhou;6\r\n"
                               "2024-03-09 10:00:01;7;7\r\n"
                               "2024-03-09 10:00:05;8;8\r\n"
                               "2024-03-09 08:00:00;9;9\r\n");  // set back two hours
  // A line of the day before in today's file, before that file's own lines.
  escreveDia("2024-03-10", kCabecalho +
                               "2024-03-09 12:00:00;10;10\r\n"
                               "2024-03-10 07:00:00;11;11\r\n");
  h.carrega(local("2024-03-10 08:00:00"));

  auto s = [](const char* t) { return seg(t); };
  const int64_t dez = s("2024-03-09 10:00:00");
  EXPECT_EQ(todos(h), (Baldes{{s("2024-03-09 08:00:00"), 9, 9, 0, 0},
                              {dez - 2, 4, 4, 0, 0},
                              {dez - 1, 5, 5, 0, 0},
                              {dez, 1, 1, 0, 0},
                              {dez + 1, 2, 2, 0, 0},
                              {dez + 2, 3, -1, 0, 1},
                              {dez + 5, 8, 8, 0, 0},
                              {s("2024-03-09 12:00:00"), 10, 10, 0, 0},
                              {s("2024-03-10 07:00:00"), 11, 11, 0, 0}}));
  EXPECT_EQ(h.inicio(), s("2024-03-09 08:00:00"));
  // Ranges that an unordered search would cut short or miss.
  EXPECT_EQ(h.trecho(dez - 2, dez + 1, 2000),
            (Baldes{{dez - 2, 4, 4, 0, 0}, {dez - 1, 5, 5, 0, 0}, {dez, 1, 1, 0, 0}}));
  EXPECT_EQ(h.trecho(dez - 7200, dez - 7190, 10), (Baldes{{dez - 7200, 9, 9, 0, 0}}));
  // Ten-second buckets: the second written twice counts once, with the values first written.
  EXPECT_EQ(h.trecho(dez, dez + 100, 10), (Baldes{{dez, 8, -1, 0, 1}}));

  // The next sample follows the newest second loaded.
  alimenta(h, {{s("2024-03-10 07:00:02"), 12, 12}});
  EXPECT_EQ(h.trecho(s("2024-03-10 07:00:00"), s("2024-03-10 07:00:03"), 2000),
            (Baldes{{s("2024-03-10 07:00:00"), 11, 11, 0, 0},
                    {s("2024-03-10 07:00:01"), 12, 12, 0, 0},
                    {s("2024-03-10 07:00:02"), 12, 12, 0, 0}}));
}

#ifndef _WIN32  // Wine's zone for America/Sao_Paulo has no daylight-saving history
TEST_F(HistoricoTeste, CarregarLeHorasLocaisAtravesDeUmaMudancaDeHorarioDeVerao) {
  // Sao Paulo skipped from 2018-11-04 00:00 to 01:00.
  escreveDia("2018-11-03", "2018-11-03 23:59:59;1;1\r\n");
  escreveDia("2018-11-04",
             "2018-11-04 01:00:00;2;2\r\n2018-11-04 01:00:01;3;3\r\n"
             "2018-11-04 02:30:00;4;4\r\n");
  // The skipped hour takes no real time, so 01:00:00 is one second after 23:59:59. From there to
  // 02:30:00 is 5400 seconds, which puts the last point at s + 1 + 5400.
  h.carrega(local("2018-11-05 12:00:00"));
  int64_t s = seg("2018-11-03 23:59:59");
  EXPECT_EQ(
      todos(h),
      (Baldes{
          {s, 1, 1, 0, 0}, {s + 1, 2, 2, 0, 0}, {s + 2, 3, 3, 0, 0}, {s + 5400 + 1, 4, 4, 0, 0}}));
}
#endif

TEST_F(HistoricoTeste, CarregarApagaArquivosDiariosComMaisDe30Dias) {
  // Names are compared as text, not read as dates: "0000000000" sorts before the limit and goes,
  // while "abcdefghij" sorts after it and stays. A name with no extension is treated like a .csv
  // one, but .txt is left alone. The limit day itself is kept.
  const std::string nomes[] = {"2024-05-16.csv", "2024-05-15.csv", "2024-05-15",
                               "2024-05-15.txt", "2023.csv",       "2024-05-1.csv",
                               "abcdefghij.csv", "0000000000.csv", "2024-06-15.csv"};
  std::filesystem::create_directories(pastaHistPing());
  for (const auto& n : nomes)
    teste::EscreveArquivo(pastaHistPing() / n, "");

  h.carrega(local("2024-06-15 10:00:00"));

  std::set<std::string> restantes;
  for (const auto& e : std::filesystem::directory_iterator(pastaHistPing())) {
    restantes.insert(e.path().filename().string());
  }
  // 30 days back is 2024-05-16; only names of ten characters are compared with it.
  EXPECT_EQ(restantes,
            (std::set<std::string>{"2024-05-16.csv", "2024-05-15.txt", "2023.csv", "2024-05-1.csv",
                                   "abcdefghij.csv", "2024-06-15.csv"}));
}

TEST_F(HistoricoTeste, TrechoCondensaUmIntervaloEmFaixas) {
  // The points leave a hole from 1004 to 1019, long enough not to be filled, so the cases can
  // check that buckets without points are left out of the result.
  alimenta(
      h,
      {{1000, 5, -2}, {1001, 9, -1}, {1002, -2, -2}, {1003, -2, -2}, {1020, -1, 3}, {1021, 7, 4}});
  struct Caso {
    int64_t de, ate;
    int max;
    Baldes baldes;
  };
  // The step is the span divided by the bucket count, rounded up: 600 / 450 gives 2. Buckets are
  // laid out from the start of the range and carry their own start as time. In the widest case the
  // step is 1844674407370955162, and five steps from INT64_MIN land on 2, the start of the bucket
  // that holds every point.
  const Caso casos[] = {
      // 600 s in 450 buckets: two seconds a bucket.
      {1000, 1600, 450, {{1000, 9, -1, 0, 1}, {1002, -2, -2, 0, 0}, {1020, -1, 4, 1, 0}}},
      // At least 10 buckets: 100 s in steps of 10.
      {1000, 1100, 3, {{1000, 9, -1, 0, 1}, {1020, -1, 4, 1, 0}}},
      // Half-open, one second a bucket; seconds that only had "not tested" stay -2.
      {1001,
       1021,
       2000,
       {{1001, 9, -1, 0, 1}, {1002, -2, -2, 0, 0}, {1003, -2, -2, 0, 0}, {1020, -1, 3, 1, 0}}},
      {1004, 1020, 10, {}},
      {1000, 1000, 10, {}},
      {1100, 1000, 10, {}},
      // The widest span does not overflow: ten buckets of 2^64/10 seconds, the points in one.
      {INT64_MIN, INT64_MAX, 10, {{2, -1, -1, 1, 1}}},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(h.trecho(c.de, c.ate, c.max), c.baldes) << c.de << " " << c.ate << " " << c.max;
  }
}

}  // namespace
}  // namespace tarvex
