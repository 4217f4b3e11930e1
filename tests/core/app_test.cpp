#include "core/app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/app_fixture.h"

namespace tarvex::teste {
namespace {

using Aplicacao = AppTeste;

Status status(bool online, Instante t, const std::string& causa = "") {
  Status s;
  s.Online = online;
  s.Causa = causa;
  s.Desde = t;
  s.Agora = t;
  s.Ping = Amostra{t, 3, online ? 20 : -1};
  return s;
}

TEST_F(Aplicacao, BandejaSegueSoAsMudancas) {
  Instante t = Em("2024-03-05 14:00:00");
  app.aoAtualizar(status(true, t));
  EXPECT_EQ(naUIs, 0);  // the remembered state starts online
  app.aoAtualizar(status(false, t.Mais(std::chrono::seconds(1)), "Operadora"));
  EXPECT_EQ(naUIs, 1);
  app.aoAtualizar(status(false, t.Mais(std::chrono::seconds(2))));
  EXPECT_EQ(naUIs, 1);
  EXPECT_EQ(vivo().foraCausa, "Operadora");  // an empty cause keeps the last one
  EXPECT_TRUE(vivo().foraDesde.Igual(t.Mais(std::chrono::seconds(1))));
  app.aoAtualizar(status(true, t.Mais(std::chrono::seconds(3))));
  EXPECT_EQ(naUIs, 2);
  EXPECT_TRUE(vivo().foraDesde.EZero());
}

TEST_F(Aplicacao, PingsGuardamSessentaSegundos) {
  Instante t = Em("2024-03-05 14:00:00");
  for (int i = 0; i <= 150; ++i) {
    app.aoAtualizar(status(true, t.Mais(std::chrono::milliseconds(500 * i))));
  }
  ASSERT_FALSE(vivo().pings.empty());
  EXPECT_LE(vivo().pings.back().T.Menos(vivo().pings.front().T), std::chrono::seconds(60));
  EXPECT_EQ(vivo().pings.size(), 121u);
  // The samples went to the ping history too.
  EXPECT_FALSE(hist_.trecho(t.UnixSeg(), t.UnixSeg() + 70, 600).empty());
}

TEST_F(Aplicacao, AvisoDeQueda) {
  Instante t = Em("2024-03-05 14:07:09");
  app.aoCair(t, "DNS");
  ASSERT_EQ(avisos.size(), 1u);
  EXPECT_EQ(avisos[0].titulo, "A internet caiu às 14:07:09");
  EXPECT_EQ(avisos[0].texto, explica("DNS"));
  EXPECT_TRUE(avisos[0].urgente);
  muda([&](vivoApp& v) { v.cfg.Som = false; });
  app.aoCair(t, "Operadora");
  EXPECT_FALSE(avisos[1].urgente);
}

TEST_F(Aplicacao, ComVpnAQuedaSoEAvisadaSeDurar) {
  vpn = true;
  Instante t = Em("2024-03-05 14:07:09");
  app.aoCair(t, "Operadora");
  EXPECT_TRUE(avisos.empty());
  ASSERT_EQ(tarefas.size(), 1u);
  tarefas[0]();  // still the same outage after the wait
  EXPECT_EQ(avisos.size(), 1u);

  app.aoCair(t.Mais(std::chrono::seconds(60)), "Operadora");
  app.aoVoltar(
      Queda{t.Mais(std::chrono::seconds(60)), t.Mais(std::chrono::seconds(62)), "VPN", "", "", ""});
  tarefas[1]();  // over before the wait ended
  EXPECT_EQ(avisos.size(), 1u);
}

TEST_F(Aplicacao, AvisoDeVoltaEASala) {
  struct Caso {
    std::string causa, obs;
    MotivoFecho motivo;
    bool avisa;
  };
  const Caso casos[] = {
      {"Operadora", "", MotivoFecho::Volta, true},
      {"VPN", "", MotivoFecho::Volta, false},
      {"Operadora", "computador entrou em suspensão", MotivoFecho::Suspensao, false},
      {"Operadora", "programa fechado durante a queda", MotivoFecho::Fechado, false},
      {"Operadora", "programa fechado ou computador desligado durante a queda",
       MotivoFecho::Desligado, false},
      // The reason is the closing's, not a word in the notes: a network may be called so.
      {"Operadora", "O roteador respondia em fechado, mas a internet não chegava",
       MotivoFecho::Volta, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.causa + " " + c.obs);
    avisos.clear();
    sala->chamadas.clear();
    muda([&](vivoApp& v) { v.foraDesde = Em("2024-03-05 14:00:00"); });
    Queda q{Em("2024-03-05 14:00:00"), Em("2024-03-05 14:02:05"), c.causa, "Casa", "", c.obs};
    app.aoVoltar(q, c.motivo);
    EXPECT_TRUE(vivo().foraDesde.EZero());
    EXPECT_EQ(vivo().quedas.front().Obs, c.obs);
    EXPECT_EQ(sala->chamadas, (std::vector<std::string>{"AvisaQueda " + c.causa, "TentarAgora"}));
    ASSERT_EQ(avisos.size(), c.avisa ? 1u : 0u);
    if (c.avisa) {
      EXPECT_EQ(avisos[0].titulo, "A internet voltou");
      EXPECT_EQ(avisos[0].texto, "Voltou às 14:02:05, depois de 2min 05s sem internet.");
      EXPECT_FALSE(avisos[0].urgente);
    }
  }
  // Without a room connection the handlers skip it.
  muda([&](vivoApp& v) { v.con = nullptr; });
  app.aoVoltar(Queda{Em("2024-03-05 15:00:00"), Em("2024-03-05 15:00:05"), "DNS", "", "", ""});
  app.aoDormir(Em("2024-03-05 15:00:00"), Em("2024-03-05 16:00:00"));
}

// Modern Standby may never tell the resume: the room put to sleep wakes when the monitor sees
// the sleep or the display comes on, and only a room that sleep put to sleep is woken.
TEST_F(Aplicacao, SonoVistoPeloMonitorOuPelaTelaAcordaASala) {
  const Instante a = Em("2024-03-05 15:00:00"), d = Em("2024-03-05 16:00:00");
  const struct {
    const char* nome;
    std::function<void()> depoisDeDormir;
    std::vector<std::string> chamadas;
  } casos[] = {
      {"lacuna do monitor",
       [&] { app.aoDormir(a, d); },
       {"Sair dormindo", "Acordar", "AvisaDormiu", "TentarAgora"}},
      {"tela acesa",
       [&] {
         app.aoTela(true);
         app.aoTela(false);
       },
       {"Sair dormindo", "Acordar"}},
      {"retorno contado, e a lacuna depois",
       [&] {
         app.aoRetomar();
         app.aoDormir(a, d);
       },
       {"Sair dormindo", "Acordar", "AvisaDormiu", "TentarAgora"}},
  };
  for (const auto& c : casos) {
    sala->chamadas.clear();
    app.aoSuspender();
    c.depoisDeDormir();
    EXPECT_EQ(sala->chamadas, c.chamadas) << c.nome;
    EXPECT_FALSE(vivo().salaDormindo) << c.nome;
  }
  // Awake all along: a gap or the display coming on leaves the room as it is.
  sala->chamadas.clear();
  app.aoDormir(a, d);
  app.aoTela(false);
  EXPECT_EQ(sala->chamadas, (std::vector<std::string>{"AvisaDormiu", "TentarAgora"}));
  // The monitor reads the display as the system told it, at the time it told.
  relogio = d;
  app.aoTela(true);
  EXPECT_TRUE(vivo().tela.apagada);
  EXPECT_TRUE(vivo().tela.desde.Igual(d));
}

TEST_F(Aplicacao, RedeVistaSoGuardaUmGatewayNovo) {
  muda([&](vivoApp& v) {
    v.cfg.Redes = {{"Casa", RedeCfg{"192.168.0.1", "principal", ""}},
                   {"Outra", RedeCfg{"10.0.0.1", "", ""}}};
  });
  app.aoRede("Casa", "192.168.0.1");
  EXPECT_FALSE(std::filesystem::exists(arqConfig()));
  app.aoRede("Casa", "192.168.0.254");
  ASSERT_TRUE(std::filesystem::exists(arqConfig()));
  EXPECT_EQ(vivo().cfg.Redes.at("Casa").Gateway, "192.168.0.254");
  EXPECT_EQ(vivo().cfg.Redes.at("Casa").Papel, "principal");
  EXPECT_EQ(vivo().cfg.Redes.at("Outra").Gateway, "10.0.0.1");
  EXPECT_EQ(LeArquivo(arqConfig()), EscreveConfig(vivo().cfg));
  app.aoRede("Nova", "10.1.1.1");
  EXPECT_EQ(vivo().cfg.Redes.at("Nova").Gateway, "10.1.1.1");
}

TEST_F(Aplicacao, AparelhosDaRedeAtual) {
  muda([&](vivoApp& v) {
    v.cfg.Redes = {{"Casa", RedeCfg{"192.168.0.1", "", ""}},
                   {"Casa 2", RedeCfg{"192.168.0.2", "", "192.168.0.3"}}};
  });
  aparelhos ap = app.aparelhosDa("Casa 2", "192.168.0.2");
  EXPECT_EQ(ap.Papel, "repetidor");
  EXPECT_EQ(ap.IPModem, "192.168.0.1");
  EXPECT_EQ(ap.IPRep, "192.168.0.3");
  EXPECT_EQ(app.aparelhosDa("Casa", "192.168.0.1").IPModem, "");
  EXPECT_EQ(app.aparelhosDa("", "192.168.0.1").Papel, "");
}

TEST_F(Aplicacao, BaloesDeAlertaDaSala) {
  struct Caso {
    bool caiu;
    std::optional<bool> janela;
    bool mudo;
    bool urgente;
  };
  const Caso casos[] = {
      {true, std::nullopt, false, false}, {true, true, true, false},    {true, false, false, true},
      {true, false, true, false},         {false, false, false, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(testing::Message() << c.caiu << " " << c.janela.value_or(true) << " " << c.mudo);
    avisos.clear();
    relogio = relogio.Mais(std::chrono::minutes(1));  // each case within the minute's bound
    muda([&](vivoApp& v) { v.cfg.Janela = c.janela; });
    muda([&](vivoApp& v) { v.cfg.Mudos.clear(); });
    if (c.mudo) muda([&](vivoApp& v) { v.cfg.Mudos["m1"] = true; });
    app.aoAlerta("m1", "A internet de Bia caiu", "às 14:00", c.caiu);
    ASSERT_EQ(avisos.size(), 1u);
    EXPECT_EQ(avisos[0].titulo, "A internet de Bia caiu");
    EXPECT_EQ(avisos[0].urgente, c.urgente);
  }
  EXPECT_TRUE(vivo().alertas.empty());
}

TEST_F(Aplicacao, QuedaDeMembroGuardaUmAlertaPorMembro) {
  app.aoCaiu("m1", "Bia");
  app.aoCaiu("m2", "Caio");
  relogio = relogio.Mais(std::chrono::minutes(1));
  app.aoCaiu("m1", "Bia");
  ASSERT_EQ(vivo().alertas.size(), 2u);
  EXPECT_EQ(vivo().alertas[0].Id, "m2");
  EXPECT_EQ(vivo().alertas[1].Id, "m1");
  EXPECT_TRUE(vivo().alertas[1].Caiu.Igual(relogio));
  EXPECT_TRUE(vivo().alertas[1].Voltou.EZero());
  EXPECT_EQ(alarmes, 3);
  EXPECT_EQ(atencao, (std::vector<bool>{true, true, true}));

  // Muted: window without sound; window off: neither, the entry still made.
  muda([&](vivoApp& v) { v.cfg.Mudos = {{"m3", true}}; });
  app.aoCaiu("m3", "Dora");
  EXPECT_EQ(alarmes, 3);
  EXPECT_EQ(atencao.back(), true);
  muda([&](vivoApp& v) { v.cfg.Janela = false; });
  app.aoCaiu("m4", "Eva");
  EXPECT_EQ(alarmes, 3);
  EXPECT_EQ(atencao.back(), false);
  EXPECT_EQ(vivo().alertas.size(), 4u);
}

// Joins and falls invented by a relay, or a line that flaps: the balloons, the alarms and the
// alert list stay within their bounds, per member and for the room, each over a minute.
TEST_F(Aplicacao, AlertasDaSalaTemLimitePorMembroEPorMinuto) {
  muda([&](vivoApp& v) { v.cfg.Janela = false; });  // every fall is a balloon with the alarm
  for (int i = 0; i < 100; ++i) {
    app.aoAlerta("m1", "A internet de Bia caiu", "", true);
    app.aoCaiu("m1", "Bia");
  }
  EXPECT_EQ(avisos.size(), vivoApp::kAvisosPorMinuto);
  EXPECT_EQ(atencao.size(), vivoApp::kAlarmesPorMinuto);
  // A thousand fresh members: the room's bound, and the list's.
  for (int i = 0; i < 1000; ++i) {
    std::string id = "x" + std::to_string(i);
    app.aoAlerta(id, "A internet de X caiu", "", true);
    app.aoCaiu(id, "X");
  }
  const size_t outros = kMaximoSala - 1;
  EXPECT_EQ(avisos.size(), vivoApp::kAvisosPorMinuto * outros);
  EXPECT_EQ(atencao.size(), vivoApp::kAlarmesPorMinuto * outros);
  ASSERT_EQ(vivo().alertas.size(), vivoApp::kMaxAlertas);
  EXPECT_EQ(vivo().alertas.back().Id, "x999");  // the newest kept

  // A minute later the room speaks again.
  relogio = relogio.Mais(std::chrono::minutes(1));
  app.aoAlerta("m1", "A internet de Bia voltou", "", false);
  EXPECT_EQ(avisos.size(), vivoApp::kAvisosPorMinuto * outros + 1);
  // So it does when the clock is set back.
  relogio = relogio.Mais(-std::chrono::hours(1));
  app.aoAlerta("m2", "A internet de Caio voltou", "", false);
  EXPECT_EQ(avisos.back().titulo, "A internet de Caio voltou");
}

TEST_F(Aplicacao, SalaCheiaApagaOCodigoGuardado) {
  muda([&](vivoApp& v) { v.cfg.Sala = "K7QDM2PX9TZA"; });
  app.aoSalaCheia();
  EXPECT_EQ(vivo().cfg.Sala, "");
  EXPECT_NE(LeArquivo(arqConfig()).find("\"sala\": \"\""), std::string::npos);
  ASSERT_EQ(avisos.size(), 1u);
  EXPECT_EQ(avisos[0].titulo, "Sala cheia");
  EXPECT_EQ(avisos[0].texto, "Essa sala já tem 4 computadores.");
  EXPECT_FALSE(avisos[0].urgente);
}

TEST_F(Aplicacao, AoIniciarEntraEmSilencioSoNumaSalaGuardadaValida) {
  muda([&](vivoApp& v) { v.con = nullptr; });
  muda([&](vivoApp& v) { v.cfg.Sala = "K7QD-M2PX-9TZA"; });
  app.ligaConexao();
  EXPECT_EQ(vivo().con, sala);
  EXPECT_EQ(sala->chamadas,
            (std::vector<std::string>{"EntrarNaSala K7QD-M2PX-9TZA quieto", "Iniciar"}));
  sala->chamadas.clear();
  muda([&](vivoApp& v) { v.cfg.Sala = "K7QD-M2PX-9TZ"; });
  app.ligaConexao();
  EXPECT_EQ(sala->chamadas, std::vector<std::string>{"Iniciar"});
  EXPECT_EQ(vivo().cfg.Sala, "K7QD-M2PX-9TZ");
}

TEST_F(Aplicacao, EncerramentoRodaUmaVez) {
  std::filesystem::path porta = pasta() / "porta.txt", chave = pasta() / "chave.txt";
  EscreveArquivo(porta, "47321");
  EscreveArquivo(chave, kChave);
  app.encerrar("desligou");
  app.encerrar("saiu");
  EXPECT_EQ(fins, 1);
  EXPECT_EQ(sala->chamadas, std::vector<std::string>{"Sair desligou"});
  EXPECT_FALSE(std::filesystem::exists(porta));
  EXPECT_FALSE(std::filesystem::exists(chave));
}

// The process ends only once the monitor has written its last outage and line.
TEST_F(Aplicacao, OFimEsperaOMonitorTerminar) {
  app.mon = std::make_unique<Monitor>();
  std::atomic<bool> monitorTerminou = false, terminouAntesDoFim = false;
  app.fimDoProcesso = [&] { terminouAntesDoFim = monitorTerminou.load(); };
  std::thread laco([&] {
    app.mon->parar.Espera(std::chrono::seconds(10));
    std::this_thread::sleep_for(std::chrono::seconds(1));  // a cycle's probes, then the closing
    monitorTerminou = true;
    app.mon->terminou.Dispara();
  });
  app.encerrar("saiu");
  laco.join();
  EXPECT_TRUE(terminouAntesDoFim);
}

TEST(Endereco, ChaveViajaNoFragmento) {
  EXPECT_EQ(enderecoJanela(47321, "k"), "http://127.0.0.1:47321/#k=k");
}

TEST(Explica, CausasDesconhecidasNaoExplicamNada) {
  EXPECT_EQ(explica("Wi-Fi/roteador"),
            "Wi-Fi/roteador: o computador não consegue falar com o roteador.");
  EXPECT_EQ(explica("VPN"), "VPN: a internet responde fora da VPN, mas não passa por ela.");
  for (const char* c : {"Troca de rede Wi-Fi", "Sinal Wi-Fi fraco", ""}) {
    EXPECT_EQ(explica(c), "");
  }
}

}  // namespace
}  // namespace tarvex::teste
