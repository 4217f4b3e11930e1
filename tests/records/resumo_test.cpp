#include "records/resumo.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "apoio/pasta_temporaria.h"
#include "records/dados.h"
#include "records/historico.h"
#include "records/ipv6.h"
#include "records/textos.h"

namespace tarvex {
namespace {

const std::string kBom = "\xEF\xBB\xBF";

Instante local(const char* texto) {
  return *LeLocal(texto);
}
int64_t seg(const char* texto) {
  return local(texto).UnixSeg();
}
Queda queda(const char* ini, const char* fim, const char* causa) {
  return Queda{local(ini), local(fim), causa, "Casa", "", ""};
}
diaLocal dia(const char* t) {
  return *leDia(t);
}

class ResumoTeste : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(PrepararPasta(tmp.caminho()).has_value()); }

  // Writes the ping files as the running program does, one line per second in [de, ate) for
  // which v gives values (nothing: asleep). Whole files at once: under Wine a write per line
  // takes a millisecond.
  static void escreveSegundos(int64_t de, int64_t ate,
                              const std::function<std::optional<std::pair<int, int>>(int64_t)>& v) {
    std::filesystem::create_directories(pastaHistPing());
    std::map<std::string, std::string> arquivos;
    for (int64_t t = de; t < ate; ++t) {
      auto p = v(t);
      if (!p) continue;
      const std::string stamp = Stamp(Instante::DeUnixSeg(t));
      std::string& a = arquivos[stamp.substr(0, 10)];
      if (a.empty()) a = "\xEF\xBB\xBFHora;Roteador_ms;Internet_ms\r\n";
      a += stamp + ";" + msTxt(p->first) + ";" + msTxt(p->second) + "\r\n";
    }
    for (const auto& [d, bytes] : arquivos)
      teste::EscreveArquivo(pastaHistPing() / (d + ".csv"), bytes);
  }
  static std::string arquivoDe(const char* d) {
    return teste::LeArquivo(pastaHistPing() / (std::string(d) + ".csv"));
  }

  teste::PastaTemporaria tmp;
};

TEST_F(ResumoTeste, UmDiaComQuedasSonoEQuedaQueVemDaVespera) {
  // Watched from midnight to 20:00, asleep from 02:00 to 03:00. The internet fails in every
  // outage; the router only in the Wi-Fi one. One answer in ten is slow.
  std::vector<Queda> quedas = {
      queda("2019-03-11 23:58:00", "2019-03-12 00:03:00", "Operadora"),  // 180 s on this day
      queda("2019-03-12 08:00:00", "2019-03-12 08:10:00", "Operadora"),
      queda("2019-03-12 09:00:00", "2019-03-12 09:00:30", "Wi-Fi/roteador"),
      queda("2019-03-12 10:00:00", "2019-03-12 10:00:03", "VPN"),
      queda("2019-03-12 19:59:00", "2019-03-12 20:00:00", "Repetidor"),
      queda("2019-03-13 08:00:00", "2019-03-13 08:00:10", "Operadora"),  // the next day
  };
  auto dentro = [&](int64_t t, const char* causa) {
    for (const Queda& q : quedas) {
      if ((!causa || q.Causa == causa) && t >= q.Inicio.UnixSeg() && t < q.Fim.UnixSeg()) {
        return true;
      }
    }
    return false;
  };
  const int64_t meiaNoite = seg("2019-03-12 00:00:00");
  escreveSegundos(meiaNoite, seg("2019-03-12 20:00:00"),
                  [&](int64_t t) -> std::optional<std::pair<int, int>> {
                    if (t >= seg("2019-03-12 02:00:00") && t < seg("2019-03-12 03:00:00")) {
                      return std::nullopt;
                    }
                    int rot = dentro(t, "Wi-Fi/roteador") ? -1 : 3;
                    int net = dentro(t, nullptr) ? -1 : ((t - meiaNoite) % 10 == 0 ? 90 : 14);
                    return std::pair{rot, net};
                  });

  auto r = ResumeArquivo(dia("2019-03-12"), arquivoDe("2019-03-12"), quedas);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->duracao, 86400);
  EXPECT_EQ(r->monitorados, 20 * 3600 - 3600);
  EXPECT_EQ(r->semMonitorar(), 5 * 3600);
  EXPECT_EQ(r->semInternet, 180 + 600 + 30 + 60);  // the VPN drop counts apart
  EXPECT_EQ(r->quedas, (std::array<int, kGrupos>{1, 1, 1, 0, 1, 0}));
  EXPECT_EQ(r->maiorQueda, 600);
  EXPECT_EQ(r->rotMediana, 3);
  EXPECT_EQ(r->rotP95, 3);
  EXPECT_EQ(r->netMediana, 14);
  EXPECT_EQ(r->netP95, 90);
  // 30 router failures and 873 internet failures in 68,400 tested seconds.
  EXPECT_EQ(r->rotPerda, 0);
  EXPECT_EQ(r->netPerda, 13);
  EXPECT_EQ(linhaResumo(*r), "2019-03-12;68400;870;1;1;1;0;1;0;600;3;3;14;90;0,0;1,3;18000;0");
}

#ifndef _WIN32  // Wine knows this zone without its daylight-saving history
// Days of 23 and 25 hours: the clocks moved at midnight (forward on 2018-11-04, and back at
// the end of 2019-02-16, whose 23:00 hour came twice).
TEST_F(ResumoTeste, DiasDe23ESe25HorasNaMudancaDeHorario) {
  struct Caso {
    const char* dia;
    const char* seguinte;
    int64_t duracao;
  };
  for (const Caso& c :
       {Caso{"2018-11-04", "2018-11-05", 23 * 3600}, Caso{"2019-02-16", "2019-02-17", 25 * 3600}}) {
    SCOPED_TRACE(c.dia);
    const int64_t ini = inicioDoDia(dia(c.dia));
    const int64_t fim = inicioDoDia(dia(c.seguinte));
    ASSERT_EQ(fim - ini, c.duracao);
    escreveSegundos(ini, fim, [](int64_t) { return std::pair{2, 12}; });
    // An hour-long outage in the last hour of the day, in Unix time.
    std::vector<Queda> quedas = {
        Queda{Instante::DeUnixSeg(fim - 3600), Instante::DeUnixSeg(fim), "Operadora", "", "", ""}};
    auto r = ResumeArquivo(dia(c.dia), arquivoDe(c.dia), quedas);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->duracao, c.duracao);
    EXPECT_EQ(r->monitorados, c.duracao);
    EXPECT_EQ(r->semMonitorar(), 0);
    EXPECT_EQ(r->semInternet, 3600);
    EXPECT_EQ(r->quedas[kGrupoOperadora], 1);
    auto lido = leLinhaResumo(linhaResumo(*r));
    ASSERT_TRUE(lido.has_value());
    EXPECT_EQ(lido->duracao, c.duracao);
  }
}

#endif

TEST_F(ResumoTeste, ArquivoDanificadoOuVazioNaoDaResumo) {
  const std::string cab = kBom + "Hora;Roteador_ms;Internet_ms\r\n";
  std::string boas;
  for (int s = 0; s < 10; ++s)
    boas += "2019-03-12 10:00:0" + std::to_string(s) + ";2;14\r\n";
  struct Caso {
    const char* nome;
    std::string bytes;
    bool resume;
  };
  const Caso casos[] = {
      {"vazio", "", false},
      {"só o cabeçalho", cab, false},
      {"lixo", std::string("\x00\x01\xff\xfe garbage\n\x00\x00", 16), false},
      {"só linhas de outro dia", cab + "2019-03-13 10:00:00;2;14\r\n", false},
      {"mais ilegíveis que legíveis", cab + "2019-03-12 10:00:00;2;14\r\nxx\r\nyy;1\r\n", false},
      {"última linha cortada por falta de energia", cab + boas + "2019-03-12 10:0", true},
      {"arquivo sem cabeçalho", boas, true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    auto r = ResumeArquivo(dia("2019-03-12"), c.bytes, {});
    ASSERT_EQ(r.has_value(), c.resume);
    if (r) {
      EXPECT_EQ(r->monitorados, 10);
    }
  }
}

TEST_F(ResumoTeste, ArquivoDeResumosTemBomCabecalhoECrLfEUmaLinhaPorDia) {
  resumoDia a;
  a.dia = dia("2019-03-11");
  a.duracao = 86400;
  a.monitorados = 86000;
  a.semInternet = 61;
  a.quedas = {1, 0, 0, 0, 2, 0};
  a.maiorQueda = 61;
  a.rotMediana = 2;
  a.rotP95 = 5;
  a.netPerda = 7;
  resumoDia b = a;
  b.dia = dia("2019-03-10");
  GravaResumo(a);
  GravaResumo(b);
  resumoDia repetido = a;
  repetido.semInternet = 999;  // a later line for the same day never replaces the first
  GravaResumo(repetido);
  const std::string bytes = teste::LeArquivo(arqResumo());
  EXPECT_EQ(bytes.substr(0, 3), kBom);
  EXPECT_EQ(bytes.substr(3, kCabecalhoResumo.size() + 2), std::string(kCabecalhoResumo) + "\r\n");
  EXPECT_NE(bytes.find("\r\n2019-03-11;86000;61;1;0;0;0;2;0;61;2;5;-;-;0,0;0,7;400;0\r\n"),
            std::string::npos);

  auto todos = TodosResumos();
  ASSERT_EQ(todos.size(), 2u);
  EXPECT_EQ(todos[0].dia, dia("2019-03-10"));  // sorted by day
  EXPECT_EQ(todos[1].semInternet, 61);
  EXPECT_EQ(todos[1].netMediana, -2);
  EXPECT_EQ(todos[1].duracao, 86400);
  EXPECT_EQ(linhaResumo(todos[1]), linhaResumo(a));
}

TEST_F(ResumoTeste, LinhasDeResumoIlegiveisSaoIgnoradas) {
  const std::string boa = "2019-03-11;86000;61;1;0;0;0;2;0;61;2;5;-;-;0,0;0,7;400";
  ASSERT_TRUE(leLinhaResumo(boa).has_value());
  for (const char* ruim :
       {"", "Data;Monitorado_s", "2019-02-30;86000;61;1;0;0;0;2;0;61;2;5;-;-;0,0;0,7;400",
        "2019-03-11;86000;61;1;0;0;0;2;0;61;2;5;-;-;0,0;0,7",
        "2019-03-11;86000;61;1;0;0;0;2;0;61;2;5;-;-;0,0;0,7;400;-9",
        "2019-03-11;86000;61;1;0;0;0;2;0;61;2;5;-;-;0,0;0,7;400;x;1",
        "2019-03-11;-5;61;1;0;0;0;2;0;61;2;5;-;-;0,0;0,7;400",
        "2019-03-11;86000;61;1;0;0;0;2;0;61;2;5;-;-;0.0;0,7;400",
        "2019-03-11;86000;61;1;0;0;0;2;0;61;falhou;5;-;-;0,0;0,7;400"}) {
    EXPECT_FALSE(leLinhaResumo(ruim).has_value()) << ruim;
  }
}

// The seconds without IPv6 are the last column: lines written before it still read (as 0), and
// columns a newer version adds after it are skipped.
TEST_F(ResumoTeste, ColunaDoIpv6ELidaComOuSemEla) {
  const std::string antiga = "2019-03-11;86000;61;1;0;0;0;2;0;61;2;5;-;-;0,0;0,7;400";
  struct Caso {
    std::string linha;
    int64_t semIpv6;
  };
  const Caso casos[] = {
      {antiga, 0},
      {antiga + ";125", 125},
      {antiga + ";125;7;futuro", 125},
      {antiga + ";99999999", 86000},  // never more than was monitored
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.linha);
    auto r = leLinhaResumo(c.linha);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->semIpv6, c.semIpv6);
    EXPECT_EQ(linhaResumo(*r), antiga + ";" + std::to_string(c.semIpv6));
  }
}

// Thirty complete days, today's, a damaged one and a stray name: the first run summarises the
// thirty; a second run (a restart) finds nothing left to do.
// A spreadsheet saves the days back as "dd/mm/aaaa" and "3,0" as "3": the lines still read, so
// those days are not summarised a second time.
TEST_F(ResumoTeste, LinhasQueUmaPlanilhaDevolveSaoLidas) {
  teste::EscreveArquivo(arqResumo(),
                        std::string(kCabecalhoResumo) +
                            "\r\n12/03/2019;68400;870;1;1;1;0;1;0;600;3;3;14;90;0;1,3;18000\r\n"
                            "1/4/2019;86400;0;0;0;0;0;0;0;0;-;-;-;-;0;0;0\r\n"
                            "30/02/2019;86400;0;0;0;0;0;0;0;0;2;2;14;14;0;0;0\r\n");
  auto lidos = TodosResumos();
  ASSERT_EQ(lidos.size(), 2u);
  EXPECT_EQ(lidos[0].dia, dia("2019-03-12"));
  EXPECT_EQ(lidos[0].rotPerda, 0);
  EXPECT_EQ(lidos[0].netPerda, 13);
  EXPECT_EQ(linhaResumo(lidos[0]),
            "2019-03-12;68400;870;1;1;1;0;1;0;600;3;3;14;90;0,0;1,3;18000;0");
  EXPECT_EQ(lidos[1].dia, dia("2019-04-01"));
}

TEST_F(ResumoTeste, PrimeiraExecucaoResumeOsDiasExistentesUmaVezSo) {
  const Instante agora = local("2019-04-15 10:00:00");
  std::filesystem::create_directories(pastaHistPing());
  diaLocal d = diaDe(agora);
  teste::EscreveArquivo(pastaHistPing() / (d.texto() + ".csv"), d.texto() + " 09:00:00;2;14\r\n");
  for (int i = 0; i < 31; ++i) {
    d = diaAnterior(d);
    std::string linhas = kBom + "Hora;Roteador_ms;Internet_ms\r\n";
    for (int s = 0; s < 60; ++s)
      linhas += d.texto() + " 12:00:" + (s < 10 ? "0" : "") + std::to_string(s) + ";2;14\r\n";
    if (i == 7) linhas = "\x01\x02 nada disso é um arquivo de pings";
    teste::EscreveArquivo(pastaHistPing() / (d.texto() + ".csv"), linhas);
  }
  teste::EscreveArquivo(pastaHistPing() / "anotacoes.csv", "x");

  auto novos = ResumePendentes(agora, {}, {}, Instante());
  ASSERT_EQ(novos.size(), 30u);
  EXPECT_EQ(novos.front().dia, d);
  EXPECT_EQ(novos.back().dia, diaAnterior(diaDe(agora)));
  auto todos = TodosResumos();
  ASSERT_EQ(todos.size(), 30u);
  const std::string antes = teste::LeArquivo(arqResumo());

  std::set<diaLocal> feitos;
  for (const auto& r : todos)
    feitos.insert(r.dia);
  EXPECT_TRUE(ResumePendentes(agora, feitos, {}, Instante()).empty());
  EXPECT_EQ(teste::LeArquivo(arqResumo()), antes);
}

// Seconds still waiting beside a day's file that a spreadsheet holds count in its summary.
TEST_F(ResumoTeste, SegundosQueEsperamAoLadoDoArquivoContamNoDia) {
  escreveSegundos(seg("2019-04-14 10:00:00"), seg("2019-04-14 10:00:10"), [](int64_t) {
    return std::pair{2, 14};
  });
  teste::EscreveArquivo(arqEsperaDoDia(pastaHistPing() / "2019-04-14.csv"),
                        "2019-04-14 10:00:10;2;14\r\n2019-04-14 10:00:11;2;-\r\n");
  auto novos = ResumePendentes(local("2019-04-15 10:00:00"), {}, {}, Instante());
  ASSERT_EQ(novos.size(), 1u);
  EXPECT_EQ(novos[0].monitorados, 12);
}

// The event log's IPv6 lines give each day its seconds without IPv6: a fall across midnight
// counts on both days, and a fall the program never saw end (killed) ends at its next start.
TEST_F(ResumoTeste, SegundosSemIpv6VemDoLogDeEventos) {
  escreveSegundos(seg("2019-04-13 23:00:00"), seg("2019-04-14 01:00:00"), [](int64_t) {
    return std::pair{2, 14};
  });
  teste::EscreveArquivo(arqLog(),
                        kBom +
                            "2019-04-13 22:00:00  Monitor iniciado (roteador: r, rede: )\r\n"
                            "2019-04-13 23:50:00  IPv6 caiu\r\n"
                            "2019-04-14 00:10:00  IPv6 voltou depois de 20min 00s\r\n"
                            "2019-04-14 00:20:00  IPv6 voltou depois de 1s\r\n"
                            "2019-04-14 00:30:00  IPv6 caiu\r\n"
                            "2019-04-14 00:3\r\n"
                            "2019-04-14 00:40:00  Monitor iniciado (roteador: r, rede: )\r\n");
  auto novos = ResumePendentes(local("2019-04-15 10:00:00"), {}, {}, Instante());
  ASSERT_EQ(novos.size(), 2u);
  EXPECT_EQ(novos[0].semIpv6, 600);
  EXPECT_EQ(novos[1].semIpv6, 1200);
  EXPECT_TRUE(linhaResumo(novos[1]).ends_with(";1200"));

  // A fall still going on ends now.
  EXPECT_EQ(IntervalosIpv6("2019-04-14 00:30:00  IPv6 caiu\r\n", seg("2019-04-14 00:31:00")),
            (std::vector<intervaloIpv6>{{seg("2019-04-14 00:30:00"), seg("2019-04-14 00:31:00")}}));
}

TEST_F(ResumoTeste, DiaComQuedaAindaAbertaEspera) {
  std::filesystem::create_directories(pastaHistPing());
  for (const char* d : {"2019-04-12", "2019-04-13", "2019-04-14"}) {
    teste::EscreveArquivo(pastaHistPing() / (std::string(d) + ".csv"),
                          std::string(d) + " 12:00:00;2;14\r\n");
  }
  // Open since the 13th at 23:50: the 13th and the 14th wait until it is closed and logged.
  auto novos = ResumePendentes(local("2019-04-15 10:00:00"), {}, {}, local("2019-04-13 23:50:00"));
  ASSERT_EQ(novos.size(), 1u);
  EXPECT_EQ(novos[0].dia, dia("2019-04-12"));
}

// A day is summarised from the first moment of the next one, not a second before.
TEST_F(ResumoTeste, DiaEResumidoAPartirDaMeiaNoiteSeguinte) {
  escreveSegundos(seg("2019-04-14 23:59:50"), seg("2019-04-15 00:00:01"), [](int64_t) {
    return std::pair{2, 14};
  });
  EXPECT_TRUE(ResumePendentes(local("2019-04-14 23:59:59"), {}, {}, Instante()).empty());
  EXPECT_FALSE(std::filesystem::exists(arqResumo()));
  auto novos = ResumePendentes(local("2019-04-15 00:00:00"), {}, {}, Instante());
  ASSERT_EQ(novos.size(), 1u);
  EXPECT_EQ(novos[0].dia, dia("2019-04-14"));
  EXPECT_EQ(novos[0].monitorados, 10);
}

TEST(Disponibilidade, SonoEDesligadoNaoContamComoOnlineNemOffline) {
  auto r = [](const char* d, int64_t dur, int64_t mon, int64_t fora) {
    resumoDia x;
    x.dia = dia(d);
    x.duracao = dur;
    x.monitorados = mon;
    x.semInternet = fora;
    return x;
  };
  // 10th: all day, 864 s without internet. 11th: asleep half the day, 432 s without. 12th: no
  // summary (off). 13th: 10 minutes watched, all of it offline.
  const std::vector<resumoDia> dias = {r("2019-03-10", 86400, 86400, 864),
                                       r("2019-03-11", 86400, 43200, 432),
                                       r("2019-03-13", 86400, 600, 600)};
  struct Caso {
    const char* de;
    const char* ate;
    int64_t segundos, monitorados, fora;
    double fracao, cobertura;
  };
  const Caso casos[] = {
      {"2019-03-10", "2019-03-10", 86400, 86400, 864, 0.99, 1.0},
      {"2019-03-11", "2019-03-11", 86400, 43200, 432, 0.99, 0.5},
      {"2019-03-10", "2019-03-11", 172800, 129600, 1296, 0.99, 0.75},
      {"2019-03-10", "2019-03-12", 259200, 129600, 1296, 0.99, 0.5},
      {"2019-03-13", "2019-03-13", 86400, 600, 600, 0.0, 600.0 / 86400},
      {"2019-03-10", "2019-03-13", 345600, 130200, 1896, 1.0 - 1896.0 / 130200, 130200.0 / 345600},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.de) + " a " + c.ate);
    disponibilidade d = somaDias(dias, dia(c.de), dia(c.ate));
    EXPECT_EQ(d.segundos, c.segundos);
    EXPECT_EQ(d.monitorados, c.monitorados);
    EXPECT_EQ(d.semInternet, c.fora);
    ASSERT_TRUE(d.fracao().has_value());
    EXPECT_NEAR(*d.fracao(), c.fracao, 1e-9);
    EXPECT_NEAR(d.cobertura(), c.cobertura, 1e-9);
  }
  // Nothing watched: no availability at all, not 0% nor 100%.
  EXPECT_FALSE(somaDias(dias, dia("2019-03-12"), dia("2019-03-12")).fracao().has_value());
}

}  // namespace
}  // namespace tarvex
