/*
 * Checks the JSON of /api/qualidade and the daily summaries behind it, at times taken from the
 * fixture's clock. The tests write ping CSV files, load them with hist_.carrega or leave them for
 * app.resumePendentes, and change the live state through muda. The reply joins two sources:
 * summaries for finished days, and pings and outages for the day in progress. The first test puts
 * summaries straight into the live state; the other two let resumePendentes make them, so their
 * ping files must exist before it runs.
 */
#include <gtest/gtest.h>

#include <map>

#include "core/app_fixture.h"
#include "records/resumo.h"

namespace tarvex::teste {
namespace {

using Qualidade = AppTeste;

// The date must parse, since the result is dereferenced unchecked. Medians, loss and outage counts
// are left at their defaults, so only the monitored and offline seconds mean anything in these
// summaries.
resumoDia resumo(const char* dia, int64_t mon, int64_t fora) {
  resumoDia r;
  r.dia = *leDia(dia);
  r.duracao = 86400;
  r.monitorados = mon;
  r.semInternet = fora;
  return r;
}

Queda queda(const char* ini, const char* fim, const char* causa) {
  return Queda{*LeStamp(ini), *LeStamp(fim), causa, "Casa", "", ""};
}

TEST_F(Qualidade, PeriodosCalendarioPadraoEMeses) {
  // Now: Tuesday 2024-03-05 14:00. Watched since yesterday 14:00, except today 03:00-04:00.
  std::map<std::string, std::string> arquivos;
  // One line per second, grouped by the date in the first ten characters of the stamp, because
  // each day has its own CSV file: 36000 lines for 03-04 and 46800 for 03-05.
  for (int64_t t = Em("2024-03-04 14:00:00").UnixSeg(); t < relogio.UnixSeg(); ++t) {
    if (t >= Em("2024-03-05 03:00:00").UnixSeg() && t < Em("2024-03-05 04:00:00").UnixSeg()) {
      continue;
    }
    const std::string stamp = Stamp(Instante::DeUnixSeg(t));
    arquivos[stamp.substr(0, 10)] += stamp + ";2;14\r\n";
  }
  std::filesystem::create_directories(pastaHistPing());
  for (const auto& [d, linhas] : arquivos)
    EscreveArquivo(pastaHistPing() / (d + ".csv"), linhas);
  // Must come after the files are written, since the history takes its seconds from them.
  hist_.carrega(relogio);
  muda([&](vivoApp& v) {
    v.resumos = {resumo("2023-03-01", 86400, 7), resumo("2023-03-10", 86400, 100),
                 resumo("2024-03-01", 43200, 0), resumo("2024-03-04", 86400, 600)};
  });
  muda([&](vivoApp& v) {
    v.quedas = {
        queda("2024-03-05 09:00:00", "2024-03-05 09:00:03", "VPN"),
        queda("2024-03-05 08:00:00", "2024-03-05 08:10:00", "Operadora"),
        queda("2024-03-04 20:00:00", "2024-03-04 20:05:00", "Wi-Fi/roteador"),
        queda("2024-02-10 08:00:00", "2024-02-10 08:01:00", "Operadora"),
        queda("2023-06-01 10:00:00", "2023-06-01 10:01:00", "DNS"),
    };
  });
  muda([&](vivoApp& v) { v.foraDesde = Em("2024-03-05 13:59:00"); });
  muda([&](vivoApp& v) { v.foraCausa = "Operadora"; });

  Resposta r = pede("GET", "/api/qualidade");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.cabecalho("Cache-Control"), "no-store");
  auto q = nlohmann::json::parse(r.corpo);
  EXPECT_EQ(q["hoje"], "2024-03-05");

  const int64_t hoje = 14 * 3600 - 3600;  // monitored today so far
  auto periodo = [&](int i) {
    return std::tuple{q["periodos"][i]["nome"].get<std::string>(),
                      q["periodos"][i]["segundos"].get<int64_t>(),
                      q["periodos"][i]["monitorados"].get<int64_t>(),
                      q["periodos"][i]["semInternet"].get<int64_t>()};
  };
  // The open outage counts up to now; the VPN drop counts apart.
  EXPECT_EQ(periodo(0),
            std::tuple("24 horas", int64_t{86400}, 10 * 3600 + hoje, int64_t{600 + 300 + 60}));
  // Six whole days plus today's 14 hours, not a rolling 168 hours. Finished days come from their
  // summaries: 03-04 gives the 600 seconds stored for it, while the 24-hour period above takes the
  // 300 of its one listed outage.
  EXPECT_EQ(periodo(1), std::tuple("7 dias", int64_t{6 * 86400 + 14 * 3600}, 43200 + 86400 + hoje,
                                   int64_t{600 + 600 + 60}));
  // The window opens on 2023-03-07, 364 days before today, so the summary of 03-10 counts with its
  // 100 seconds and that of 03-01, with its 7, stays out.
  EXPECT_EQ(periodo(3), std::tuple("12 meses", int64_t{364 * 86400 + 14 * 3600},
                                   86400 + 43200 + 86400 + hoje, int64_t{100 + 600 + 660}));

  // The calendar: the days of the last 365 with a summary, then today so far.
  auto& dias = q["dias"];
  ASSERT_EQ(dias.size(), 4u);
  EXPECT_EQ(dias[0]["d"], "2023-03-10");
  EXPECT_EQ(dias[2]["d"], "2024-03-04");
  EXPECT_EQ(dias[2]["parcial"], false);
  EXPECT_EQ(dias[3]["d"], "2024-03-05");
  EXPECT_EQ(dias[3]["parcial"], true);
  EXPECT_EQ(dias[3]["dur"], 14 * 3600);
  EXPECT_EQ(dias[3]["mon"], hoje);
  EXPECT_EQ(dias[3]["fora"], 660);
  // One slot per cause group: the closed and the open operator outages make the 2, the VPN drop
  // the 1.
  EXPECT_EQ(dias[3]["q"], nlohmann::json({2, 0, 0, 0, 1, 0}));
  EXPECT_EQ(dias[3]["nm"], 14);

  // Weekday x hour over 90 days: Tuesday 8h, Monday 20h, Saturday 8h; not the VPN drop, the
  // open outage or the one of last June.
  auto& p = q["padrao"];
  EXPECT_EQ(p["dias"], 90);
  int soma = 0;
  for (auto& linha : p["quedas"])
    for (auto& n : linha)
      soma += n.get<int>();
  EXPECT_EQ(soma, 3);
  // The first index is the weekday with Sunday as 0, the second the hour the outage began.
  EXPECT_EQ(p["quedas"][2][8], 1);
  EXPECT_EQ(p["quedas"][1][20], 1);
  EXPECT_EQ(p["quedas"][6][8], 1);

  // Newest first, from outages and summaries together: 2024-02 and 2023-06 have only an outage,
  // 2023-03 only summaries.
  EXPECT_EQ(q["meses"], nlohmann::json({"2024-03", "2024-02", "2023-06", "2023-03"}));

  EXPECT_EQ(pede("GET", "/api/qualidade", "", "chave errada").status, 403);
  EXPECT_EQ(pede("GET", "/api/qualidade", "", kChave, "exemplo.com:47321").status, 403);
}

// A finished day waits while an open outage reaches into it, because its offline time is not
// settled yet. Here 03-03 is summarised at once and 03-04 only after aoVoltar.
TEST_F(Qualidade, DiaEsperaAQuedaAbertaEDepoisEResumidoUmaVez) {
  std::filesystem::create_directories(pastaHistPing());
  for (const char* d : {"2024-03-03", "2024-03-04"}) {
    std::string linhas;
    // One sample an hour leaves each day with just 24 monitored seconds, few enough for the cap
    // below to show.
    for (int h = 0; h < 24; ++h)
      linhas += std::string(d) + " " + (h < 10 ? "0" : "") + std::to_string(h) + ":30:00;2;14\r\n";
    EscreveArquivo(pastaHistPing() / (std::string(d) + ".csv"), linhas);
  }
  muda([&](vivoApp& v) { v.foraDesde = Em("2024-03-04 23:00:00"); });
  app.resumePendentes();
  ASSERT_EQ(vivo().resumos.size(), 1u);
  EXPECT_EQ(vivo().resumos[0].dia.texto(), "2024-03-03");

  // The outage crosses midnight: its share of 03-04 is 23:00 to 24:00, 3600 seconds, far more than
  // that day's monitored time.
  app.aoVoltar(queda("2024-03-04 23:00:00", "2024-03-05 00:30:00", "Operadora"));
  EXPECT_TRUE(app.acordaResumos.Pendente());
  app.resumePendentes();
  ASSERT_EQ(vivo().resumos.size(), 2u);
  EXPECT_EQ(vivo().resumos[1].dia.texto(), "2024-03-04");
  EXPECT_EQ(vivo().resumos[1].semInternet, 24);  // capped by the 24 monitored seconds
  EXPECT_EQ(vivo().resumos[1].quedas[kGrupoOperadora], 1);

  // With nothing pending, another run must leave the file byte for byte the same and add no second
  // record for a day.
  const std::string antes = LeArquivo(arqResumo());
  app.resumePendentes();
  EXPECT_EQ(LeArquivo(arqResumo()), antes);
  EXPECT_EQ(TodosResumos().size(), 2u);

  // A new local date wakes the summaries; the same date again does not.
  Status s;
  s.Online = true;
  s.Ping = Amostra{Em("2024-03-05 14:00:00"), 2, 14};
  app.aoAtualizar(s);
  EXPECT_TRUE(app.acordaResumos.Pendente());
  // One second later on the same date: the signal read as true above is gone, and this update
  // raises no new one.
  s.Ping.T = Em("2024-03-05 14:00:01");
  app.aoAtualizar(s);
  EXPECT_FALSE(app.acordaResumos.Pendente());
}

// Today so far is the calendar's partial last day until midnight; from 00:00:00 it is
// yesterday, from its summary, and the new today shows once something of it is monitored.
TEST_F(Qualidade, HojeParcialViraOntemResumidoNaMeiaNoite) {
  std::string linhas;
  for (int s = 50; s < 60; ++s)
    linhas += "2024-03-05 23:59:" + std::to_string(s) + ";2;14\r\n";
  std::filesystem::create_directories(pastaHistPing());
  EscreveArquivo(pastaHistPing() / "2024-03-05.csv", linhas);
  struct Caso {
    const char* agora;
    const char* hoje;
    bool parcial;
  };
  // Both passes share one fixture, so their order matters: the first must leave 03-05 without a
  // summary for the second to make.
  for (const Caso& c : {Caso{"2024-03-05 23:59:59", "2024-03-05", true},
                        Caso{"2024-03-06 00:00:00", "2024-03-06", false}}) {
    SCOPED_TRACE(c.agora);
    relogio = Em(c.agora);
    hist_.carrega(relogio);
    // Must run before the request: at 00:00:00 the calendar can show 03-05 as a finished day only
    // from the summary made here.
    app.resumePendentes();
    auto q = nlohmann::json::parse(pede("GET", "/api/qualidade").corpo);
    EXPECT_EQ(q["hoje"], c.hoje);
    ASSERT_EQ(q["dias"].size(), 1u) << q["dias"].dump();
    EXPECT_EQ(q["dias"][0]["d"], "2024-03-05");
    EXPECT_EQ(q["dias"][0]["parcial"], c.parcial);
    // The ten samples from 23:59:50 to 23:59:59 count the same live or summarised, so the change
    // of source neither loses nor doubles a second.
    EXPECT_EQ(q["dias"][0]["mon"], 10);
  }
}

}  // namespace
}  // namespace tarvex::teste
