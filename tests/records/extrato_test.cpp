/*
 * Checks the monthly statement at two levels. MontaExtrato, or FigurasDoExtrato followed by
 * PaginaDoExtrato, gets outages, day summaries, a network name, the current time and a close-up
 * reader as arguments, so those tests need no disk; the page comes back as a string, and helpers
 * cut out cards, rows and notes for exact comparison. The GerarExtratoTeste cases first record
 * outages in a temporary folder, then let GerarExtrato or GerarRelatorio read them back and write
 * the files. MesesComOperadora is tested both alone and through the links of the report.
 */
#include "records/extrato.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "apoio/hora_local.h"
#include "apoio/pagina.h"
#include "apoio/pasta_temporaria.h"
#include "records/dados.h"
#include "records/detalhe.h"
#include "records/relatorio.h"
#include "records/textos.h"
#include "records/trecho_operadora.h"

namespace tarvex {
namespace {

using teste::Cartao;
using teste::Em;
using teste::Entre;
using teste::LeArquivo;
using teste::LinhasSob;
using teste::PastaTemporaria;

Queda queda(const char* inicio, const char* fim, std::string causa, std::string rede = "Casa",
            std::string sinal = "", std::string obs = "") {
  return Queda{Em(inicio),      Em(fim),          std::move(causa),
               std::move(rede), std::move(sinal), std::move(obs)};
}

resumoDia resumo(int ano, int mes, int dia, int64_t monitorados, int64_t semInternet) {
  resumoDia r;
  r.dia = diaLocal{ano, mes, dia};
  r.duracao = 86400;
  r.monitorados = monitorados;
  r.semInternet = semInternet;
  return r;
}

// Close-up reader that finds nothing, which makes the page fall back to the fixed evidence
// sentence.
std::optional<Detalhe> semDetalhe(int64_t) {
  return std::nullopt;
}

// The muted line under a card's value.
std::string notaDoCartao(const std::string& pagina, const std::string& rotulo) {
  // The search starts at the label followed by its closing div, so a section heading with the same
  // words, such as "Quedas da operadora", is not taken for the card.
  return Entre(pagina, "<div class=\"m\">", "</div>", pagina.find(rotulo + "</div>"));
}

// The list rows' evidence cells, in order.
std::vector<std::string> evidencias(const std::string& pagina) {
  std::string lista = LinhasSob(pagina, "Quedas da operadora");
  std::vector<std::string> e;
  for (size_t p = lista.find("<td class=m>"); p != std::string::npos;
       p = lista.find("<td class=m>", p + 1))
    e.push_back(Entre(lista, "<td class=m>", "</td>", p));
  return e;
}

// A moment after November has ended, so the month counts in full and not up to now.
const Instante kDepois = Em("2026-12-20 08:30:15");

// November 2026 (no daylight saving in the zone any more): three operator outages, one of them
// across midnight, one of exactly 30 minutes and one a second short; one from October that ends
// on November 1; others that are not the operator's or not of this month.
std::vector<Queda> novembro() {
  // The outages are not sorted by start, so a page that lists them in order must have sorted them
  // itself. The last one belongs to December and must stay out of November's figures.
  return {
      queda("2026-11-05 23:50:00", "2026-11-06 00:10:00", "Operadora", "Casa", "70"),
      queda("2026-11-03 20:00:00", "2026-11-03 20:30:00", "Operadora", "Casa", "81"),
      queda("2026-10-31 23:50:00", "2026-11-01 00:20:00", "Operadora", "Vizinho"),
      queda("2026-11-03 08:00:00", "2026-11-03 08:29:59", "Operadora", "Escritório"),
      queda("2026-11-05 12:00:00", "2026-11-05 12:05:00", "Wi-Fi/roteador"),
      queda("2026-11-10 09:00:00", "2026-11-10 09:00:02", "VPN"),
      queda("2026-12-01 10:00:00", "2026-12-01 10:01:00", "Operadora"),
  };
}

// Summaries of the month (days 1 to 6, with sleep on the 3rd and the 6th), one of October,
// and a second one for the 2nd that must lose to the first.
std::vector<resumoDia> resumosDeNovembro() {
  // Day 4 has neither a summary nor an outage, and so gets no row on the page. The late entry for
  // day 2 would show as 40000 s offline if it were used.
  return {
      resumo(2026, 10, 31, 86400, 600),  resumo(2026, 11, 1, 86400, 1200),
      resumo(2026, 11, 2, 86400, 0),     resumo(2026, 11, 3, 80000, 3599),
      resumo(2026, 11, 5, 86400, 900),   resumo(2026, 11, 6, 50000, 600),
      resumo(2026, 11, 2, 40000, 40000),
  };
}

TEST(MontaExtrato, TotaisPorDiaEDoMes) {
  std::string pagina =
      MontaExtrato(2026, 11, novembro(), resumosDeNovembro(), "", kDepois, semDetalhe);
  // An outage counts in full on the day it began: the 20 minutes from 05/11 23:50 are all on the
  // 5th, and the 6th shows 0 outages. The offline column comes from the summaries instead, hence
  // 15min on the 5th and 10min on the 6th. October's outage adds none to the 1st, though 20
  // minutes offline appear there. Hours drop the seconds: 80000 s is 22h 13min.
  EXPECT_EQ(LinhasSob(pagina, "Por dia"),
            "<tr><th scope=row>01/11/2026 <span class=m>dom</span></th><td class=n>0</td>"
            "<td class=n>0s</td><td class=n>20min 00s</td><td class=n>24h 00min</td></tr>"
            "<tr><th scope=row>02/11/2026 <span class=m>seg</span></th><td class=n>0</td>"
            "<td class=n>0s</td><td class=n>0s</td><td class=n>24h 00min</td></tr>"
            "<tr><th scope=row>03/11/2026 <span class=m>ter</span></th><td class=n>2</td>"
            "<td class=n>59min 59s</td><td class=n>59min 59s</td><td class=n>22h 13min</td></tr>"
            "<tr><th scope=row>05/11/2026 <span class=m>qui</span></th><td class=n>1</td>"
            "<td class=n>20min 00s</td><td class=n>15min 00s</td><td class=n>24h 00min</td></tr>"
            "<tr><th scope=row>06/11/2026 <span class=m>sex</span></th><td class=n>0</td>"
            "<td class=n>0s</td><td class=n>10min 00s</td><td class=n>13h 53min</td></tr>");
  // Outages: 1800 + 1799 + 1200 = 4799 s, shown as 1h 19min. Offline: 1200 + 0 + 3599 + 900 + 600
  // = 6299 s. Monitored: 389200 s. The first tfoot of the page is this table's because no note
  // here names a stretch; with one, the section on where the path broke would come before it with
  // a tfoot of its own.
  EXPECT_EQ(Entre(pagina, "<tfoot>", "</tfoot>"),
            "<tr><th scope=row>Total do mês</th><td class=n>3</td><td class=n>1h 19min</td>"
            "<td class=n>1h 44min</td><td class=n>108h 06min</td></tr>");
  EXPECT_EQ(Cartao(pagina, "Quedas da operadora"), "3");
  EXPECT_EQ(notaDoCartao(pagina, "Quedas da operadora"), "total de 1h 19min");
  // The mark includes 30 minutes exactly: 1800 s counts and 1799 s does not.
  EXPECT_EQ(Cartao(pagina, "De 30 minutos ou mais"), "1");
  EXPECT_EQ(notaDoCartao(pagina, "De 30 minutos ou mais"), "maior: 30min 00s");
  // (389200 - 6299) / 389200 = 98.38%, rounded down.
  EXPECT_EQ(Cartao(pagina, "Disponibilidade"), "98,3%");
  EXPECT_EQ(notaDoCartao(pagina, "Disponibilidade"), "sem internet: 1h 44min");
  EXPECT_EQ(Cartao(pagina, "Tempo monitorado"), "15,0%");
  EXPECT_EQ(notaDoCartao(pagina, "Tempo monitorado"), "108h 06min de 720h 00min do mês");
  // November has two outages of other causes, Wi-Fi/roteador and the 2-second VPN one, yet the
  // note counts 1 of them.
  EXPECT_NE(pagina.find("<p class=\"m nota\">1 queda do mês com outra causa"), std::string::npos);
}

TEST(MontaExtrato, ListaDaOperadoraPorInicioComAsLongasMarcadas) {
  std::string pagina =
      MontaExtrato(2026, 11, novembro(), resumosDeNovembro(), "", kDepois, semDetalhe);
  const std::string evidencia = "o roteador respondia e a internet não";
  // Order is by start, not by place in the input. Only the 1800 s row gets the longa class and
  // tag, the end shows its date when it falls on another day, and a missing signal leaves an empty
  // cell with no percent sign.
  EXPECT_EQ(LinhasSob(pagina, "Quedas da operadora"),
            "<tr><td>03/11/2026</td><td>08:00:00</td><td>08:29:59</td><td class=n>29min 59s</td>"
            "<td class=rede>Escritório</td><td class=n></td><td class=m>" +
                evidencia +
                "</td></tr>"
                "<tr class=longa><td>03/11/2026</td><td>20:00:00</td><td>20:30:00</td>"
                "<td class=n>30min 00s <span class='tag longa'>30 min ou mais</span></td>"
                "<td class=rede>Casa</td><td class=n>81%</td><td class=m>" +
                evidencia +
                "</td></tr>"
                "<tr><td>05/11/2026</td><td>23:50:00</td><td>00:10:00 <span class=m>(06/11)</span>"
                "</td><td class=n>20min 00s</td><td class=rede>Casa</td><td class=n>70%</td><td "
                "class=m>" +
                evidencia + "</td></tr>");

  // The outage that began on October 31 belongs to October's statement.
  std::string outubro =
      MontaExtrato(2026, 10, novembro(), resumosDeNovembro(), "", kDepois, semDetalhe);
  // The month is chosen by the start alone, so the same input gives October one outage, and its
  // network name is Vizinho rather than the Casa of November.
  EXPECT_EQ(Cartao(outubro, "Quedas da operadora"), "1");
  EXPECT_NE(LinhasSob(outubro, "Quedas da operadora").find("<tr class=longa><td>31/10/2026</td>"),
            std::string::npos);
  EXPECT_NE(outubro.find("Rede <b>Vizinho</b> · "), std::string::npos);
}

TEST(MontaExtrato, EvidenciaDoDetalheOuDaCausa) {
  const Queda q = queda("2026-11-03 20:00:00", "2026-11-03 20:30:00", "Operadora");
  const int64_t ini = q.Inicio.UnixMs();
  // 10 s of lead-in that must not count, then 60 s inside: the router silent in seconds 10 and
  // 11, and tested twice in second 59 (silent, then 4 ms).
  Detalhe completo;
  // Second 59 is silent here and answered by the extra sample at 59.5 s, so it counts as answered:
  // 60 seconds less seconds 10 and 11 gives 58. Seconds are counted, not samples, since 61 samples
  // fall inside the outage. Fifty-seven values of 3 and one of 4 give the median of 3.
  for (int i = -10; i < 60; ++i) {
    int64_t rot = i < 0 ? 2 : (i == 10 || i == 11 || i == 59 ? -1 : 3);
    completo.Amostras.push_back({ini + i * 1000, rot, i < 0 ? 20 : -1});
  }
  completo.Amostras.push_back({ini + 59'500, 4, -1});
  Detalhe soInternet;
  // With -2 for the router in these samples, the router's clause is left out instead of reading 0
  // of 5; the internet is silent in the first 3 of 5 seconds.
  for (int i = 0; i < 5; ++i)
    soInternet.Amostras.push_back({ini + i * 1000 + 200, -2, i < 3 ? -1 : 35});
  Detalhe soAntes;
  // Five seconds before the start, so no sample falls inside the outage and the page must use the
  // fallback sentence, as if there were no close-up.
  soAntes.Amostras.push_back({ini - 5000, 3, -1});

  struct Caso {
    const char* nome;
    std::optional<Detalhe> detalhe;
    std::string obs;
    std::string esperado;
  };
  const Caso casos[] = {
      {"amostras", completo, "",
       "o roteador respondeu em 58 de 60 s (mediana 3 ms); a internet não respondeu em 60 de 60 s"},
      {"amostras e obs", soInternet, "Fechada pela suspensão",
       "a internet não respondeu em 3 de 5 s; Fechada pela suspensão"},
      {"sem detalhe", std::nullopt, "Tom <b> & Jerry",
       "o roteador respondia e a internet não; Tom &lt;b&gt; &amp; Jerry"},
      {"detalhe sem amostra na queda", soAntes, "", "o roteador respondia e a internet não"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Queda comObs = q;
    comObs.Obs = c.obs;
    std::vector<int64_t> pedidos;
    // The reader notes the ids asked for, which shows below that the page asks once for this
    // outage, by its start in whole seconds, the number that names the detail file.
    std::string pagina = MontaExtrato(2026, 11, {comObs}, {}, "", kDepois, [&](int64_t id) {
      pedidos.push_back(id);
      return c.detalhe;
    });
    EXPECT_EQ(evidencias(pagina), std::vector<std::string>{c.esperado});
    EXPECT_EQ(pedidos, std::vector<int64_t>{q.Inicio.UnixSeg()});
  }
}

TEST(MontaExtrato, DisponibilidadeEMonitorado) {
  struct Caso {
    const char* nome;
    std::vector<resumoDia> resumos;
    Instante agora;
    const char *disponivel, *monitorado, *nota;
  };
  // Keeps the page in existence for the case without summaries, because a month with neither an
  // outage nor a summary has none.
  const Queda umaQueda = queda("2026-11-03 20:00:00", "2026-11-03 20:01:00", "Operadora");
  // Availability divides by monitored time, so with no summary it reads "sem dados" and not a
  // number. One full day is 86400 / 2592000 = 3.33% of the month. The running month has 86400 +
  // 21600 = 108000 s monitored: 8640 s offline leave 92.0%, and against the 216000 s elapsed it
  // makes 50.0%.
  const Caso casos[] = {
      {"sem resumo", {}, kDepois, "sem dados", "0,0%", "0s de 720h 00min do mês"},
      {"sem falta",
       {resumo(2026, 11, 3, 86400, 0)},
       kDepois,
       "100,0%",
       "3,3%",
       "24h 00min de 720h 00min do mês"},
      // One second offline never rounds up to a perfect month.
      {"um segundo fora",
       {resumo(2026, 11, 3, 86400, 1)},
       kDepois,
       "99,9%",
       "3,3%",
       "24h 00min de 720h 00min do mês"},
      // A running month counts up to now: 2 days and 12 hours, half of them monitored.
      {"mês em andamento",
       {resumo(2026, 11, 1, 86400, 8640), resumo(2026, 11, 3, 21600, 0)},
       Em("2026-11-03 12:00:00"),
       "92,0%",
       "50,0%",
       "30h 00min de 60h 00min até agora"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    std::string pagina = MontaExtrato(2026, 11, {umaQueda}, c.resumos, "", c.agora, semDetalhe);
    EXPECT_EQ(Cartao(pagina, "Disponibilidade"), c.disponivel);
    EXPECT_EQ(Cartao(pagina, "Tempo monitorado"), c.monitorado);
    EXPECT_EQ(notaDoCartao(pagina, "Tempo monitorado"), c.nota);
  }
  // Index 3 is the running month; a case inserted before it would change what is checked here.
  std::string andamento =
      MontaExtrato(2026, 11, {umaQueda}, casos[3].resumos, "", casos[3].agora, semDetalhe);
  EXPECT_NE(andamento.find("Período 01/11/2026 a 03/11/2026 (mês em andamento)"),
            std::string::npos);
  EXPECT_NE(andamento.find("03/11/2026 <span class=m>ter, até agora</span>"), std::string::npos);
}

TEST(MontaExtrato, CabecalhoRedeEVersao) {
  // Among November's operator outages Casa appears twice and Escritório once, while Vizinho
  // belongs to October, so Casa is the name expected below.
  std::string pagina = MontaExtrato(2026, 11, novembro(), {}, "", kDepois, semDetalhe);
  EXPECT_NE(pagina.find("<title>Extrato do mês · novembro de 2026</title>"), std::string::npos);
  EXPECT_NE(pagina.find("<h1>Extrato do mês <span class=\"mes\">novembro de 2026</span></h1>"),
            std::string::npos);
  // Empty network: the most frequent among the month's operator outages.
  EXPECT_NE(pagina.find("<p class=\"meta m\">Rede <b>Casa</b> · Período 01/11/2026 a 30/11/2026 · "
                        "Tarvex 1.10.1 · gerado em 20/12/2026 08:30</p>"),
            std::string::npos);

  // Self-contained: nothing for the browser to fetch, so it prints the same anywhere.
  EXPECT_EQ(pagina.find("http"), std::string::npos);
  EXPECT_EQ(pagina.find(" src="), std::string::npos);
  EXPECT_EQ(pagina.find("@import"), std::string::npos);

  std::string escapada =
      MontaExtrato(2026, 11, novembro(), {}, "Tom & Jerry <5G>", kDepois, semDetalhe);
  // A name passed in wins over the Casa found in the outages.
  EXPECT_NE(escapada.find("Rede <b>Tom &amp; Jerry &lt;5G&gt;</b> · "), std::string::npos);
  EXPECT_EQ(escapada.find("<5G>"), std::string::npos);

  // The name taken from the outages is escaped too, there and in the list.
  std::string daQueda = MontaExtrato(
      2026, 11,
      {queda("2026-11-05 12:00:00", "2026-11-05 12:05:00", "Operadora", "Ana & Léo <5G>")}, {}, "",
      kDepois, semDetalhe);
  EXPECT_NE(daQueda.find("Rede <b>Ana &amp; Léo &lt;5G&gt;</b> · "), std::string::npos);
  EXPECT_NE(daQueda.find("<td class=rede>Ana &amp; Léo &lt;5G&gt;</td>"), std::string::npos);
  EXPECT_EQ(daQueda.find("<5G>"), std::string::npos);

  // No operator outage and no name given: no network line.
  std::string semRede =
      MontaExtrato(2026, 11, {queda("2026-11-05 12:00:00", "2026-11-05 12:05:00", "DNS", "Casa")},
                   {}, "", kDepois, semDetalhe);
  EXPECT_NE(semRede.find("<p class=\"meta m\">Período "), std::string::npos);
  EXPECT_NE(semRede.find("Nenhuma queda atribuída à operadora neste mês."), std::string::npos);
  EXPECT_EQ(Cartao(semRede, "Quedas da operadora"), "0");
}

TEST(MontaExtrato, MesSemQuedaNemResumoNaoTemPagina) {
  EXPECT_EQ(MontaExtrato(2026, 9, novembro(), resumosDeNovembro(), "", kDepois, semDetalhe), "");
  // A network name alone does not make a page.
  EXPECT_EQ(MontaExtrato(2026, 11, {}, {}, "Casa", kDepois, semDetalhe), "");
  // A summary alone is enough for a page.
  std::string soResumo =
      MontaExtrato(2026, 11, {}, {resumo(2026, 11, 2, 86400, 0)}, "", kDepois, semDetalhe);
  EXPECT_EQ(Cartao(soResumo, "Disponibilidade"), "100,0%");
  EXPECT_EQ(soResumo.find("{{"), std::string::npos);
}

// An operator outage of November whose notes say where the path broke.
Queda comTrecho(const char* inicio, const char* fim, TrechoOperadora trecho,
                std::string causa = "Operadora") {
  // The stretch is handed over only as text in the notes, so the statement has to recognise the
  // clause that textoTrecho writes.
  return queda(inicio, fim, std::move(causa), "Casa", "", textoTrecho(trecho, "100.64.0.1"));
}

TEST(MontaExtrato, QuedasDaOperadoraPorOndeParou) {
  using T = TrechoOperadora;
  const Queda linha1 = comTrecho("2026-11-02 10:00:00", "2026-11-02 10:01:00", T::LinhaAcesso);
  const Queda linha2 = comTrecho("2026-11-04 10:00:00", "2026-11-04 10:02:00", T::LinhaAcesso);
  const Queda rede = comTrecho("2026-11-03 10:00:00", "2026-11-03 10:00:30", T::RedeOperadora);
  const Queda antiga = queda("2026-11-05 10:00:00", "2026-11-05 10:00:10", "Operadora");
  // The clause in an outage of another cause, or of another month, counts nowhere.
  const Queda local =
      comTrecho("2026-11-06 10:00:00", "2026-11-06 10:05:00", T::LinhaAcesso, "Wi-Fi/roteador");
  const Queda outubro = comTrecho("2026-10-30 10:00:00", "2026-10-30 10:05:00", T::LinhaAcesso);

  struct Caso {
    const char* nome;
    std::vector<Queda> quedas;
    PartesOperadora partes;
    std::string linhas;  // the section's rows; empty when it is not shown
  };
  // Pairs are outages and seconds. In the first case the two access-line outages of 60 s and 120 s
  // make {2, 180}; local and outubro are in the input but add nothing. With no known stretch at
  // all, as in the last case, the whole section is left out instead of showing a lone rest row.
  const Caso casos[] = {
      {"conhecidas e antigas",
       {antiga, linha2, local, rede, outubro, linha1},
       {{2, 180}, {1, 30}, {1, 10}},
       "<tr><th scope=row>linha/acesso</th><td class=n>2</td><td class=n>3min 00s</td></tr>"
       "<tr><th scope=row>rede da operadora</th><td class=n>1</td><td class=n>30s</td></tr>"
       "<tr><th scope=row>sem dado</th><td class=n>1</td><td class=n>10s</td></tr>"},
      // Without an unknown rest there is no row for it; a part with none still has its row.
      {"só conhecidas",
       {linha1},
       {{1, 60}, {}, {}},
       "<tr><th scope=row>linha/acesso</th><td class=n>1</td><td class=n>1min 00s</td></tr>"
       "<tr><th scope=row>rede da operadora</th><td class=n>0</td><td class=n>0s</td></tr>"},
      {"só antigas", {antiga, local, outubro}, {{}, {}, {1, 10}}, ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    std::optional<FigurasExtrato> f =
        FigurasDoExtrato(2026, 11, c.quedas, {}, "", kDepois, semDetalhe);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->partes.linhaAcesso, c.partes.linhaAcesso);
    EXPECT_EQ(f->partes.redeOperadora, c.partes.redeOperadora);
    EXPECT_EQ(f->partes.semDado, c.partes.semDado);
    const PartesOperadora& p = f->partes;
    // An operator outage of the month falls in exactly one part, so the parts add up to the
    // totals: 2 + 1 + 1 = 4 outages and 180 + 30 + 10 = 220 s in the first case.
    EXPECT_EQ(p.linhaAcesso.quedas + p.redeOperadora.quedas + p.semDado.quedas,
              static_cast<int64_t>(f->quedas.size()));
    EXPECT_EQ(p.linhaAcesso.segundos + p.redeOperadora.segundos + p.semDado.segundos, f->quedasSeg);

    const std::string pagina = PaginaDoExtrato(*f);
    const size_t secao = pagina.find("<h2>Onde a conexão parou</h2>");
    const size_t glossario = pagina.find("<b>linha/acesso</b>: nem o primeiro roteador");
    if (c.linhas.empty()) {
      EXPECT_EQ(secao, std::string::npos);
      EXPECT_EQ(glossario, std::string::npos);
      continue;
    }
    EXPECT_EQ(LinhasSob(pagina, "Onde a conexão parou"), c.linhas);
    // The search starts at this section because the table by day has a tfoot too.
    EXPECT_EQ(Entre(pagina, "<tfoot>", "</tfoot>", secao),
              "<tr><th scope=row>Total do mês</th><td class=n>" + std::to_string(f->quedas.size()) +
                  "</td><td class=n>" + FmtDur(static_cast<double>(f->quedasSeg)) + "</td></tr>");
    EXPECT_LT(secao, pagina.find("<h2>Por dia</h2>"));
    EXPECT_NE(glossario, std::string::npos);
    EXPECT_EQ(pagina.find("<b>sem dado</b>") != std::string::npos, p.semDado.quedas > 0);
  }
}

TEST(MesesComOperadora, DozeMesesAteOAtualMaisNovoPrimeiro) {
  std::vector<Queda> quedas = {
      queda("2025-12-31 23:00:00", "2025-12-31 23:05:00", "Operadora"),  // 13 months back
      queda("2026-01-01 00:10:00", "2026-01-01 00:15:00", "Operadora"),
      queda("2026-03-10 10:00:00", "2026-03-10 10:05:00", "Wi-Fi/roteador"),
      queda("2026-11-03 10:00:00", "2026-11-03 10:05:00", "Operadora"),
      queda("2026-11-04 10:00:00", "2026-11-04 10:05:00", "Operadora"),
      queda("2026-12-19 10:00:00", "2026-12-19 10:05:00", "Operadora"),
  };
  // December 2026 is the current month, so the twelve run from January to December 2026 and
  // 2025-12-31 is out. March is missing from the result, not listed with 0, as its outage has
  // another cause.
  auto meses = MesesComOperadora(quedas, kDepois);
  std::vector<std::pair<mesLocal, int>> esperados = {
      {{2026, 12}, 1}, {{2026, 11}, 2}, {{2026, 1}, 1}};
  EXPECT_EQ(meses, esperados);
  EXPECT_EQ(mesPorExtenso(2026, 3), "março de 2026");

  std::string relatorio = MontaRelatorio(quedas, kDepois);
  EXPECT_EQ(Entre(relatorio, "<ul class=meses>", "</ul>"),
            "<li><a href=\"extrato-2026-12.html\">dezembro de 2026</a> <span class=m>· 1 queda "
            "da operadora</span></li>"
            "<li><a href=\"extrato-2026-11.html\">novembro de 2026</a> <span class=m>· 2 quedas "
            "da operadora</span></li>"
            "<li><a href=\"extrato-2026-01.html\">janeiro de 2026</a> <span class=m>· 1 queda "
            "da operadora</span></li>");
  // Without an operator outage in the last twelve months the report has no such section.
  std::string semExtrato = MontaRelatorio({quedas[0], quedas[2]}, kDepois);
  // quedas[0] is too old and quedas[2] is not the operator's. The report must still exist, or the
  // missing section would prove nothing.
  EXPECT_FALSE(semExtrato.empty());
  EXPECT_EQ(semExtrato.find("Extratos do mês"), std::string::npos);
}

// The twelve months end at the month of agora: the last second of March still counts April a
// year back, the first of April no longer does.
TEST(MesesComOperadora, OsDozeMesesViramNaMeiaNoiteDoDiaPrimeiro) {
  const std::vector<Queda> quedas = {
      queda("2025-04-30 23:00:00", "2025-04-30 23:05:00", "Operadora"),
      queda("2026-03-31 23:59:00", "2026-03-31 23:59:30", "Operadora"),
  };
  using Meses = std::vector<std::pair<mesLocal, int>>;
  EXPECT_EQ(MesesComOperadora(quedas, Em("2026-03-31 23:59:59")),
            (Meses{{{2026, 3}, 1}, {{2025, 4}, 1}}));
  EXPECT_EQ(MesesComOperadora(quedas, Em("2026-04-01 00:00:00")), (Meses{{{2026, 3}, 1}}));
}

class GerarExtratoTeste : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(PrepararPasta(pasta_.caminho())); }
  void grava(const std::vector<Queda>& quedas) {
    for (const Queda& q : quedas)
      GravaQueda(q);
    // Nothing may be left waiting to be written, since the pages are built from what was recorded.
    // The ASSERT leaves only this helper, so a failure is reported but the calling test goes on.
    ASSERT_EQ(quantosPendentes(), 0u);
  }
  PastaTemporaria pasta_;
};

TEST_F(GerarExtratoTeste, EscreveComBomDetalhesEResumoDeHoje) {
  grava(novembro());
  // The 30-minute outage's close-up: the router answering, the internet not.
  gravacao g;
  // The same second as the outage's start, as the statement looks a close-up up by that number; a
  // different one would leave the fallback sentence.
  g.inicio = Em("2026-11-03 20:00:00");
  g.fim = Em("2026-11-03 20:30:00");
  g.causa = "Operadora";
  for (int i = 0; i < 4; ++i)
    g.amostras.push_back(Amostra{g.inicio.Mais(std::chrono::seconds(i)), 5, -1});
  g.salva();

  // The summary covers the current day up to noon: 43200 s monitored and 600 s offline, so (43200
  // - 600) / 43200 = 98.61%, shown as 98,6%.
  Resultado<std::filesystem::path> r = GerarExtrato(
      2026, 11, "Tom & Jerry", {resumo(2026, 11, 6, 43200, 600)}, Em("2026-11-06 12:00:00"));
  ASSERT_TRUE(r.ok()) << r.erro();
  EXPECT_EQ(r.valor(), pasta_ / "extrato-2026-11.html");
  std::string pagina = LeArquivo(r.valor());
  // Three bytes of UTF-8 byte order mark and 15 of doctype make 18.
  EXPECT_EQ(pagina.substr(0, 18), "\xEF\xBB\xBF<!doctype html>");
  EXPECT_NE(pagina.find("Rede <b>Tom &amp; Jerry</b>"), std::string::npos);
  EXPECT_EQ(evidencias(pagina),
            (std::vector<std::string>{
                "o roteador respondia e a internet não",
                "o roteador respondeu em 4 de 4 s (mediana 5 ms); a internet não respondeu em 4 "
                "de 4 s",
                "o roteador respondia e a internet não"}));
  EXPECT_EQ(Cartao(pagina, "Disponibilidade"), "98,6%");
  EXPECT_NE(pagina.find("06/11/2026 <span class=m>sex, até agora</span>"), std::string::npos);
}

TEST_F(GerarExtratoTeste, MesVazioNaoEscreveEErroVolta) {
  grava(novembro());
  Resultado<std::filesystem::path> r = GerarExtrato(2026, 9, "", {}, kDepois);
  ASSERT_TRUE(r.ok()) << r.erro();
  // An empty month is a success with an empty path, so a caller has to check for that besides
  // ok().
  EXPECT_TRUE(r->empty());
  EXPECT_FALSE(std::filesystem::exists(pasta_ / "extrato-2026-09.html"));

  // A directory already holding the page's name makes the write fail, and the error must name the
  // file.
  std::filesystem::create_directory(pasta_ / "extrato-2026-11.html");
  r = GerarExtrato(2026, 11, "", {}, kDepois);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.erro().find("extrato-2026-11.html"), std::string::npos) << r.erro();
}

// The report links the statements of the months with operator outages and writes them beside
// itself, so the links work from the file.
TEST_F(GerarExtratoTeste, RelatorioEscreveOsExtratosQueCita) {
  // Generated at midnight: the outage of the day before is in the month that just ended.
  const Instante agora = Em("2026-04-01 00:00:00");
  // A day back from midnight of April 1 is March 31 00:00, so the outage falls in March while
  // agora is in April.
  const Instante ontem = agora.Mais(std::chrono::hours(-24));
  grava({Queda{ontem, ontem.Mais(std::chrono::seconds(90)), "Operadora", "Casa", "", ""}});
  Resultado<std::filesystem::path> r = GerarRelatorio(agora);
  ASSERT_TRUE(r.ok()) << r.erro();
  std::string relatorio = LeArquivo(r.valor());
  const std::filesystem::path extrato = arqExtrato(2026, 3);
  EXPECT_NE(relatorio.find("<a href=\"" + extrato.filename().string() + "\">"), std::string::npos);
  // GerarExtrato is not called in this test, so GerarRelatorio must have written this file.
  std::string pagina = LeArquivo(extrato);
  EXPECT_EQ(pagina.substr(0, 18), "\xEF\xBB\xBF<!doctype html>");
  EXPECT_EQ(Cartao(pagina, "Quedas da operadora"), "1");
}

}  // namespace
}  // namespace tarvex
