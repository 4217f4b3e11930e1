/*
 * Pins down the outage report: which outages enter each card, table and sentence, and how the page
 * reaches the disk. The MontaRelatorio tests build outages in memory, pass a fixed time and
 * compare pieces cut out of the returned HTML, so they need no folder. The GerarRelatorioTeste
 * tests go the whole way: grava writes outages to the log in a temporary folder, GerarRelatorio
 * turns that log into a page, and the file is read back. PrepararPasta has to run before grava,
 * since the log functions are given no folder. Tests that rely on POSIX file behaviour are left
 * out on Windows.
 */
#include "records/relatorio.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "apoio/hora_local.h"
#include "apoio/pagina.h"
#include "apoio/pasta_temporaria.h"
#include "records/dados.h"
#include "records/trecho_operadora.h"

namespace tarvex {
namespace {

using teste::Cartao;
using teste::Em;
using teste::Entre;
using teste::LeArquivo;
using teste::LinhasSob;
using teste::PastaTemporaria;

Queda queda(const char* inicio, const char* fim, std::string causa, std::string rede = "",
            std::string sinal = "", std::string obs = "") {
  return Queda{Em(inicio),      Em(fim),          std::move(causa),
               std::move(rede), std::move(sinal), std::move(obs)};
}

// An outage of `seg` seconds starting at 10:00 on 2024-03-05 plus `minutos`.
Queda dura(int64_t seg, std::string causa = "Wi-Fi/roteador", int minutos = 0) {
  // For example, dura(90, "DNS", 30) runs from 10:30:00 to 10:31:30. Outages given close offsets
  // may overlap; the report adds up each one's own length.
  Instante ini = Em("2024-03-05 10:00:00").Mais(std::chrono::minutes(minutos));
  return Queda{ini, ini.Mais(std::chrono::seconds(seg)), std::move(causa), "", "", ""};
}

// Passed as the time of generation, so the page does not depend on the clock; it is printed
// without the seconds, as 20/03/2024 08:30.
const Instante kAgora = Em("2024-03-20 08:30:15");
// Two years after these outages: the statements' twelve months hold none of them.
const Instante kGerado = Em("2026-03-18 14:30:00");

// Only "Operadora" counts against the operator; the other causes used here, DNS and Repetidor
// among them, fall on the local side. The larger side gives the verdict and its own count: with 1
// of 3 for the operator, the text says 2 of 3 for the Wi-Fi or router. An equal split, 2 and 2,
// has its own sentence.
TEST(MontaRelatorio, VereditoEContagemDaOperadora) {
  struct Caso {
    std::vector<const char*> causas;
    const char* op;
    const char* veredito;
  };
  const Caso casos[] = {
      {{"Operadora", "Wi-Fi/roteador", "Operadora", "Repetidor", "Operadora"},
       "3 de 5",
       "Na maioria das quedas (3 de 5) o roteador continuava respondendo e só a internet sumia. "
       "Isso indica problema na <b>conexão da operadora</b> (sinal da fibra, equipamento ou rede "
       "deles), não no seu Wi-Fi."},
      {{"Operadora", "Wi-Fi/roteador", "Sinal Wi-Fi fraco"},
       "1 de 3",
       "Na maioria das quedas (2 de 3) o computador perdeu contato com o próprio roteador. Isso "
       "indica problema no <b>Wi-Fi ou no roteador</b>: sinal fraco, interferência ou o aparelho "
       "travando."},
      {{"DNS"}, "0 de 1", "Na maioria das quedas (1 de 1) o computador perdeu contato"},
      {{"Operadora", "Wi-Fi/roteador", "Wi-Fi/roteador", "Operadora"},
       "2 de 4",
       "As quedas estão divididas entre a operadora (2) e o Wi-Fi/roteador (2). Pode haver mais "
       "de um problema."},
  };
  for (const Caso& c : casos) {
    std::vector<Queda> quedas;
    // The size is read before the push, so the outages start 0, 10, 20... minutes after 10:00 and,
    // at 30 s each, never overlap.
    for (const char* causa : c.causas)
      quedas.push_back(dura(30, causa, quedas.size() * 10));
    std::string pagina = MontaRelatorio(quedas, kAgora);
    SCOPED_TRACE(c.op);
    EXPECT_EQ(Cartao(pagina, "Culpa da operadora"), c.op);
    EXPECT_EQ(Cartao(pagina, "Quedas"), std::to_string(c.causas.size()));
    // A search, not a comparison, so a case may give just the beginning of its sentence, as the
    // DNS one does.
    EXPECT_NE(pagina.find(c.veredito), std::string::npos);
  }
}

// The input is oldest first and the rows come out reversed. An outage that crosses midnight is
// dated by its start, a signal of 62 gains a percent sign while an empty one leaves the cell
// blank, and the tag class tells the operator (op) from a local cause (lo).
TEST(MontaRelatorio, LinhasDaListaMaisNovasPrimeiro) {
  std::vector<Queda> quedas = {
      queda("2024-03-09 23:58:00", "2024-03-10 00:03:00", "Operadora", "Casa", "", "sem nota"),
      queda("2024-03-10 14:05:09", "2024-03-10 14:07:14", "DNS", "Casa", "62", ""),
  };
  EXPECT_EQ(LinhasSob(MontaRelatorio(quedas, kAgora), "Todas as quedas"),
            "<tr><td>10/03/2024</td><td>14:05:09</td><td>14:07:14</td><td class=n>2min 05s</td>"
            "<td><span class='tag lo'>DNS</span></td><td>Casa</td><td class=n>62%</td>"
            "<td class=m></td></tr>"
            "<tr><td>09/03/2024</td><td>23:58:00</td><td>00:03:00</td><td class=n>5min 00s</td>"
            "<td><span class='tag op'>Operadora</span></td><td>Casa</td><td class=n></td>"
            "<td class=m>sem nota</td></tr>");
}

// The outage that starts at 23:58 on the 9th counts whole on that day, although three of its five
// minutes fall on the 10th: 300 s + 10 s give 5min 10s, and the 10th gets no row.
TEST(MontaRelatorio, PorDiaContaNoDiaDoInicioMaisNovoPrimeiro) {
  std::vector<Queda> quedas = {
      queda("2024-03-09 23:58:00", "2024-03-10 00:03:00", "Operadora"),  // Saturday
      queda("2024-03-11 09:00:00", "2024-03-11 09:00:40", "DNS"),        // Monday
      queda("2024-03-09 08:00:00", "2024-03-09 08:00:10", "DNS"),
  };
  EXPECT_EQ(LinhasSob(MontaRelatorio(quedas, kAgora), "Por dia"),
            "<tr><td>11/03/2024 <span class=m>seg</span></td><td class=n>1</td>"
            "<td class=n>40s</td></tr>"
            "<tr><td>09/03/2024 <span class=m>sáb</span></td><td class=n>2</td>"
            "<td class=n>5min 10s</td></tr>");
}

// The order goes by number of outages, not by time lost: three DNS ones adding up to 60 s come
// before a single one of an hour. An empty cause keeps its own row with a blank name.
TEST(MontaRelatorio, PorCausaMaisQuedasPrimeiro) {
  std::vector<Queda> quedas = {dura(10, "DNS", 0), dura(3600, "Operadora", 10), dura(20, "DNS", 90),
                               dura(5, "", 100), dura(30, "DNS", 110)};
  EXPECT_EQ(LinhasSob(MontaRelatorio(quedas, kAgora), "Por causa"),
            "<tr><td>DNS</td><td class=n>3</td><td class=n>1min 00s</td></tr>"
            "<tr><td>Operadora</td><td class=n>1</td><td class=n>1h 00min</td></tr>"
            "<tr><td></td><td class=n>1</td><td class=n>5s</td></tr>");
}

// `seg` seconds of "Operadora" whose notes say where the path broke, like dura.
Queda daOperadora(int64_t seg, TrechoOperadora trecho, int minutos) {
  Queda q = dura(seg, "Operadora", minutos);
  // The note is the only difference from dura, so the split in the report can come from nowhere
  // else. Using textoTrecho keeps the test on the same wording the program produces.
  q.Obs = textoTrecho(trecho, "100.64.0.1");
  return q;
}

// The operator's row is split only if at least one of its outages carries the clause. Both known
// parts are then shown, even at zero, while "sem dado" appears only when some outage lacks the
// clause. The parts add up to the row above them: 60 + 30 + 10 s make 1min 40s.
TEST(MontaRelatorio, OperadoraPorOndeParou) {
  using T = TrechoOperadora;
  const Queda linha = daOperadora(60, T::LinhaAcesso, 0);
  const Queda rede = daOperadora(30, T::RedeOperadora, 10);
  const Queda antiga = dura(10, "Operadora", 20);
  // The clause in an outage of another cause counts nowhere.
  Queda local = dura(5, "DNS", 30);
  local.Obs = textoTrecho(T::LinhaAcesso, "100.64.0.1");
  const std::string operadora =
      "<tr><td>Operadora</td><td class=n>3</td><td class=n>1min 40s</td></tr>";

  struct Caso {
    const char* nome;
    std::vector<Queda> quedas;
    std::string porCausa, nota;  // empty nota: no split shown
  };
  const Caso casos[] = {
      {"conhecidas e antigas",
       {antiga, local, linha, rede},
       operadora +
           "<tr class=parte><td>linha/acesso</td><td class=n>1</td><td class=n>1min 00s</td></tr>"
           "<tr class=parte><td>rede da operadora</td><td class=n>1</td><td class=n>30s</td></tr>"
           "<tr class=parte><td>sem dado</td><td class=n>1</td><td class=n>10s</td></tr>"
           "<tr><td>DNS</td><td class=n>1</td><td class=n>5s</td></tr>",
       "<span>linha/acesso: 1</span> · <span>rede da operadora: 1</span> · "
       "<span>sem dado: 1</span>"},
      {"só conhecidas",
       {linha, local},
       "<tr><td>Operadora</td><td class=n>1</td><td class=n>1min 00s</td></tr>"
       "<tr class=parte><td>linha/acesso</td><td class=n>1</td><td class=n>1min 00s</td></tr>"
       "<tr class=parte><td>rede da operadora</td><td class=n>0</td><td class=n>0s</td></tr>"
       "<tr><td>DNS</td><td class=n>1</td><td class=n>5s</td></tr>",
       "<span>linha/acesso: 1</span> · <span>rede da operadora: 0</span>"},
      {"só antigas",
       {antiga, local},
       "<tr><td>Operadora</td><td class=n>1</td><td class=n>10s</td></tr>"
       "<tr><td>DNS</td><td class=n>1</td><td class=n>5s</td></tr>",
       ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::string pagina = MontaRelatorio(c.quedas, kAgora);
    EXPECT_EQ(LinhasSob(pagina, "Por causa"), c.porCausa);
    // Takes the rest of the page's line from the card's value on, so the note is looked for beside
    // this card and not anywhere in the page.
    const std::string depoisDoCartao =
        Entre(pagina, "Culpa da operadora</div><div class=\"valor\">", "\n");
    if (c.nota.empty()) {
      // Without a split, both the note in the card and the legend that explains the parts must be
      // absent.
      EXPECT_EQ(pagina.find("class=\"m partes\""), std::string::npos);
      EXPECT_EQ(pagina.find("<b>linha/acesso</b>"), std::string::npos);
    } else {
      // The two closing tags are part of the match: they prove the note ends there, with no
      // further part after the last one expected.
      EXPECT_NE(depoisDoCartao.find("<div class=\"m partes\">" + c.nota + "</div></div>"),
                std::string::npos)
          << depoisDoCartao;
      EXPECT_NE(pagina.find("<b>linha/acesso</b>: nem o primeiro roteador"), std::string::npos);
    }
  }
}

// The outages are out of order on purpose: the period must run from the earliest start, which is
// last in the list, to the latest end. From an hour up the seconds are dropped, not rounded: 4000
// s is 1h 06min 40s and shows as 1h 06min, and the total of 7660 s shows as 2h 07min.
TEST(MontaRelatorio, CartoesEPeriodo) {
  std::vector<Queda> quedas = {
      queda("2024-03-05 10:00:00", "2024-03-05 11:00:00", "Operadora"),  // 3600 s
      queda("2024-03-07 21:15:30", "2024-03-07 22:22:10", "DNS"),        // 4000 s
      queda("2024-03-04 07:05:00", "2024-03-04 07:06:00", "DNS"),        // earliest start
  };
  std::string pagina = MontaRelatorio(quedas, kAgora);
  EXPECT_EQ(Cartao(pagina, "Maior queda"), "1h 06min");
  // The line under the longest outage's length is that outage's start, not its end.
  EXPECT_EQ(Entre(pagina, "1h 06min</div><div class=\"m\">", "<"), "07/03 21:15");
  EXPECT_EQ(Cartao(pagina, "Tempo total sem internet"), "2h 07min");
  EXPECT_NE(pagina.find("De 04/03/2024 07:05 a 07/03/2024 22:22 · gerado em 20/03/2024 08:30"),
            std::string::npos);
}

// Both 90 s outages tie, and the one at 10:30 wins because it comes first in the list, although
// the other started at 10:10. Sorting by time before picking the longest would change the answer.
TEST(MontaRelatorio, MaiorQuedaEmEmpateEAPrimeiraDoArquivo) {
  std::vector<Queda> quedas = {dura(20, "DNS", 0), dura(90, "DNS", 30), dura(90, "DNS", 10)};
  std::string pagina = MontaRelatorio(quedas, kAgora);
  EXPECT_EQ(Entre(pagina, "1min 30s</div><div class=\"m\">", "<"), "05/03 10:30");
}

// VPN drops stay out of the count, the total, the causes and the main list; only the five-minute
// outage is left there. They go to a folded table of their own, also newest first, which has no
// signal column, so the 70 of the first one is not shown.
TEST(MontaRelatorio, QuedasDeVpnFicamAParte) {
  std::vector<Queda> quedas = {
      queda("2024-03-05 10:00:00", "2024-03-05 10:00:02", "VPN", "Casa", "70", "vpn"),
      queda("2024-03-05 11:00:00", "2024-03-05 11:05:00", "Wi-Fi desconectado"),
      queda("2024-03-06 09:00:00", "2024-03-06 09:00:03", "VPN", "Casa", "", ""),
  };
  std::string pagina = MontaRelatorio(quedas, kAgora);
  EXPECT_EQ(Cartao(pagina, "Quedas"), "1");
  EXPECT_EQ(Cartao(pagina, "Tempo total sem internet"), "5min 00s");
  EXPECT_EQ(LinhasSob(pagina, "Por causa"),
            "<tr><td>Wi-Fi desconectado</td><td class=n>1</td><td class=n>5min 00s</td></tr>");
  EXPECT_EQ(Entre(pagina, "<details>", "</details>"),
            "<summary>2 quedas de VPN (de até 3 s enquanto a VPN se reconectava, ou com a "
            "internet funcionando fora dela) não entram nas contas acima. Mostrar</summary>"
            "<br><div class=wrap><table><thead><tr>"
            "<th>Data</th><th>Caiu</th><th>Voltou</th><th class=n>Duração</th><th>Rede</th>"
            "<th>Obs</th></tr></thead><tbody>"
            "<tr><td>06/03/2024</td><td>09:00:00</td><td>09:00:03</td><td class=n>3s</td>"
            "<td>Casa</td><td class=m></td></tr>"
            "<tr><td>05/03/2024</td><td>10:00:00</td><td>10:00:02</td><td class=n>2s</td>"
            "<td>Casa</td><td class=m>vpn</td></tr>"
            "</tbody></table></div>");
  EXPECT_EQ(LinhasSob(pagina, "Todas as quedas").find("VPN"), std::string::npos);
}

// An empty string means there is nothing to report, and VPN drops alone do not make a page. With a
// counted outage but no VPN drop, the folded block is left out altogether.
TEST(MontaRelatorio, SemQuedaContadaNaoHaPagina) {
  EXPECT_EQ(MontaRelatorio({}, kAgora), "");
  EXPECT_EQ(MontaRelatorio({dura(2, "VPN")}, kAgora), "");
  EXPECT_EQ(MontaRelatorio({dura(2, "DNS")}, kAgora).find("<details>"), std::string::npos);
}

// Cause, network, signal and note are free text, so each must be escaped on its way into the HTML.
// The note holds names of the template's own placeholders: if filling went over values already
// inserted, the list would be put inside a table cell.
TEST(MontaRelatorio, TextosSaoEscapadosEValoresNaoSaoExpandidos) {
  std::vector<Queda> quedas = {
      queda("2024-03-05 10:00:00", "2024-03-05 10:00:30", "<i>\"x\"", "Tom & Jerry <5G>", "4'",
            "{{LISTA}} {{VPN}}"),
  };
  std::string pagina = MontaRelatorio(quedas, kAgora);
  EXPECT_EQ(LinhasSob(pagina, "Todas as quedas"),
            "<tr><td>05/03/2024</td><td>10:00:00</td><td>10:00:30</td><td class=n>30s</td>"
            "<td><span class='tag lo'>&lt;i&gt;&#34;x&#34;</span></td>"
            "<td>Tom &amp; Jerry &lt;5G&gt;</td><td class=n>4&#39;%</td>"
            "<td class=m>{{LISTA}} {{VPN}}</td></tr>");
  EXPECT_EQ(pagina.find("<i>"), std::string::npos);
  // Every placeholder of the template was filled; only the inserted note still shows braces.
  EXPECT_EQ(pagina.find("{{"), pagina.find("{{LISTA}} {{VPN}}"));
  // The 7 is the length of "{{VPN}}", so the search starts just after the note.
  EXPECT_EQ(pagina.find("{{", pagina.find("{{VPN}}") + 7), std::string::npos);
}

// Each test gets its own temporary folder, prepared as the program's data folder before the body
// runs. A fatal failure in SetUp keeps the body from running at all.
class GerarRelatorioTeste : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(PrepararPasta(pasta_.caminho())); }
  void grava(const std::vector<Queda>& quedas) {
    for (const Queda& q : quedas)
      GravaQueda(q);
    // A line left pending would be missing from the log, and the report would be judged on fewer
    // outages than the test gave. This ASSERT leaves only grava, not the test that called it.
    ASSERT_EQ(quantosPendentes(), 0u);
  }
  // The names in the data folder.
  std::set<std::string> entradas() const {
    // A set makes the comparison independent of the directory's order. Only names at the top level
    // are taken, which is enough to notice a temporary file left beside the report.
    std::set<std::string> nomes;
    for (const auto& e : std::filesystem::directory_iterator(pasta_.caminho()))
      nomes.insert(e.path().filename().string());
    return nomes;
  }
  PastaTemporaria pasta_;
};

// Having nothing to report is a success with an empty path, not an error, both for a log without
// outages and for one with VPN drops only. Callers must check for the empty path before using it.
TEST_F(GerarRelatorioTeste, SoVpnNaoEscreveNada) {
  Resultado<std::filesystem::path> r = GerarRelatorio(kGerado);
  ASSERT_TRUE(r.ok()) << r.erro();
  EXPECT_TRUE(r->empty());
  grava({dura(2, "VPN"), dura(3, "VPN", 5)});
  r = GerarRelatorio(kGerado);
  ASSERT_TRUE(r.ok()) << r.erro();
  EXPECT_TRUE(r->empty());
  EXPECT_FALSE(std::filesystem::exists(pasta_ / "relatorio.html"));
}

#ifndef _WIN32  // permission bits and a file-size limit are Linux's
TEST_F(GerarRelatorioTeste, EscreveComBomESubstituiOAnterior) {
  grava({dura(30, "Operadora"), dura(40, "Operadora", 5), dura(50, "DNS", 9)});
  // The expected mode 0644 holds only under this mask. The mask belongs to the whole process, so
  // it is put back right after the call.
  mode_t antes = umask(022);
  Resultado<std::filesystem::path> r = GerarRelatorio(kGerado);
  umask(antes);
  ASSERT_TRUE(r.ok()) << r.erro();
  EXPECT_EQ(r.valor(), pasta_ / "relatorio.html");
  std::string primeiro = LeArquivo(r.valor());
  // The 18 bytes are the 3 of the BOM and the 15 of the doctype.
  EXPECT_EQ(primeiro.substr(0, 18), "\xEF\xBB\xBF<!doctype html>");
  EXPECT_EQ(Cartao(primeiro, "Quedas"), "3");
  struct stat st {};
  ASSERT_EQ(stat(r->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // A shorter second report: nothing of the first may be left behind it.
  teste::EscreveArquivo(arqCsv(),
                        "\xEF\xBB\xBFInicio;Fim;Segundos;Duracao;Causa;Rede;Sinal;Obs\r\n"
                        "2024-03-05 10:00:00;2024-03-05 10:00:10;10;10s;DNS;;;\r\n");
  r = GerarRelatorio(kGerado);
  ASSERT_TRUE(r.ok()) << r.erro();
  std::string segundo = LeArquivo(r.valor());
  EXPECT_EQ(segundo.substr(0, 18), "\xEF\xBB\xBF<!doctype html>");
  EXPECT_EQ(Cartao(segundo, "Quedas"), "1");
  EXPECT_LT(segundo.size(), primeiro.size());
  // The closing tag and its newline are 8 bytes, so this holds only if nothing follows them, as a
  // tail of the longer first page would.
  EXPECT_EQ(segundo.rfind("</html>\n"), segundo.size() - 8);
}
#endif

#ifndef _WIN32  // a reader keeping the old file across a rename is POSIX's
// A report being read, as a browser would, while a new one is written: the reader keeps the whole
// old page, the name gives the whole new one.
TEST_F(GerarRelatorioTeste, QuemLiaOAnteriorContinuaComEleInteiro) {
  grava({dura(30, "Operadora"), dura(40, "Operadora", 5), dura(50, "DNS", 9)});
  Resultado<std::filesystem::path> r = GerarRelatorio(kGerado);
  ASSERT_TRUE(r.ok()) << r.erro();
  const std::string primeiro = LeArquivo(r.valor());
  // Opened before the second report is made and read only after it, so the stream spans the
  // replacement. Writing the new page into the same file would show up here as changed or cut
  // text.
  std::ifstream leitor(r.valor(), std::ios::binary);
  ASSERT_TRUE(leitor);

  grava({dura(60, "DNS", 20)});
  r = GerarRelatorio(kGerado);
  ASSERT_TRUE(r.ok()) << r.erro();
  std::ostringstream lido;
  lido << leitor.rdbuf();
  EXPECT_TRUE(lido.str() == primeiro) << lido.str().size() << " bytes read of " << primeiro.size();
  const std::string segundo = LeArquivo(r.valor());
  // The log still holds the first three outages, so the new page counts four.
  EXPECT_EQ(Cartao(segundo, "Quedas"), "4");
  EXPECT_EQ(segundo.rfind("</html>\n"), segundo.size() - 8);
  EXPECT_EQ(entradas(), (std::set<std::string>{"quedas.csv", "relatorio.html"}));
}
#endif

#ifndef _WIN32  // permission bits and a file-size limit are Linux's
// The disk fills up while the new page is written, or its name is taken by a folder: the old
// report stays as it was and nothing is left beside it.
TEST_F(GerarRelatorioTeste, FalhaDeixaOAnteriorESemTemporario) {
  grava({dura(30, "Operadora")});
  Resultado<std::filesystem::path> r = GerarRelatorio(kGerado);
  ASSERT_TRUE(r.ok()) << r.erro();
  const std::string anterior = LeArquivo(r.valor());
  const std::set<std::string> antes = entradas();

  // Two hundred more outages, lasting from 31 to 230 s, make the new page much larger than the old
  // one.
  for (int i = 1; i <= 200; ++i)
    grava({dura(30 + i, "DNS", i)});
  // Guards the test itself: unless the new page were clearly larger than the limit set below, the
  // write could succeed and the failure would never be exercised.
  ASSERT_GT(MontaRelatorio(TodasQuedas(), kAgora).size(), anterior.size() + 4096);
  {
    // The limit is the old page's size, so the write starts and fails partway. The block keeps the
    // limit around this one call.
    teste::LimiteDeArquivo cheio(anterior.size());
    r = GerarRelatorio(kGerado);
  }
  ASSERT_FALSE(r.ok());
  // The colon right after the path matters: the message must name the report itself, not a
  // temporary name built from it.
  EXPECT_NE(r.erro().find("write " + arqRelatorio().string() + ": "), std::string::npos)
      << r.erro();
  EXPECT_TRUE(LeArquivo(arqRelatorio()) == anterior) << "the old report was changed";
  EXPECT_EQ(entradas(), antes);

  // A folder now takes the report's name, so the finished page cannot be moved into place. Since
  // the name is the same, the listing taken earlier still serves for the comparison.
  std::filesystem::remove(arqRelatorio());
  std::filesystem::create_directory(arqRelatorio());
  r = GerarRelatorio(kGerado);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.erro().find(arqRelatorio().string() + ": "), std::string::npos) << r.erro();
  EXPECT_TRUE(std::filesystem::is_empty(arqRelatorio()));
  EXPECT_EQ(entradas(), antes);
}
#endif

// The clause goes through the outage log as it was written, so the report read from the file
// splits the operator's outages too.
TEST_F(GerarRelatorioTeste, PartesDaOperadoraPeloArquivo) {
  grava({daOperadora(60, TrechoOperadora::LinhaAcesso, 0),
         daOperadora(30, TrechoOperadora::RedeOperadora, 10)});
  Resultado<std::filesystem::path> r = GerarRelatorio(kGerado);
  ASSERT_TRUE(r.ok()) << r.erro();
  // The closing tag right after the second part shows that no "sem dado" follows, so both clauses
  // were recognised after the trip through the file.
  EXPECT_NE(LeArquivo(r.valor()).find(
                "<span>linha/acesso: 1</span> · <span>rede da operadora: 1</span></div>"),
            std::string::npos);
}

// Unlike the test with the full disk, this one also runs on Windows, so it asks only that the
// error name the file and not how the message is worded.
TEST_F(GerarRelatorioTeste, ErroDeEscritaVolta) {
  grava({dura(30, "DNS")});
  std::filesystem::create_directory(pasta_ / "relatorio.html");
  Resultado<std::filesystem::path> r = GerarRelatorio(kGerado);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.erro().find("relatorio.html"), std::string::npos) << r.erro();
}

}  // namespace
}  // namespace tarvex
