#include "monitor/monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <thread>

#include "apoio/hora_local.h"
#include "apoio/pasta_temporaria.h"
#include "monitor/em_andamento.h"
#include "records/causa.h"
#include "records/dados.h"
#include "records/textos.h"
#include "records/trecho_operadora.h"

namespace tarvex {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using teste::Em;
using teste::EscreveArquivo;
using teste::LeArquivo;
using teste::PastaTemporaria;

std::vector<std::string> linhas(const fs::path& arq) {
  std::string tudo = LeArquivo(arq);
  if (tudo.starts_with("\xEF\xBB\xBF")) tudo.erase(0, 3);
  std::vector<std::string> saida;
  size_t ini = 0;
  for (size_t fim; (fim = tudo.find("\r\n", ini)) != std::string::npos; ini = fim + 2) {
    saida.push_back(tudo.substr(ini, fim - ini));
  }
  return saida;
}

// The monitor on a fake clock with fake probes. Every probe is replaced, so no test reaches the
// real network. Pinging takes 30 ms of fake time and the wait between cycles advances the clock
// instead of sleeping; the DNS watchdog runs in lockstep with the loop on the same fake time.
class Laco : public ::testing::Test {
 protected:
  static constexpr Duracao kPing = milliseconds(30);

  void SetUp() override {
    ASSERT_EQ(quantosPendentes(), 0u);
    ASSERT_FALSE(PrepararPasta(pasta_.caminho()).has_value());
    relogio = Instante::Com(Em("2024-03-05 10:00:00").UnixNs(), 7'000'000'000'000);
    m = NovoMonitor();
    instalaFalsos();
  }
  void TearDown() override {
    TentarPendentes();
    EXPECT_EQ(quantosPendentes(), 0u);
  }

  void instalaFalsos() {
    m->alvos = Alvos{{"8.8.8.8", "1.1.1.1"}, "208.67.222.222"};
    m->Agora = [this] { return relogio; };
    m->Esperar = [this](Duracao d) { return esperaCiclo(d); };
    m->Gateway = [this] {
      inicios.push_back(relogio);  // a cycle asks for the gateway first thing
      return gateway;
    };
    m->Pingar = [this](const Monitor::Enderecos& lista, milliseconds limite) {
      return pinga(lista, limite);
    };
    m->Info = [this] {
      ++leiturasInfo;
      quandoLeu.push_back(relogio);
      return info;
    };
    m->VPN = [this] { return vpn; };
    m->PingarFora = [](milliseconds) { return -2; };
    m->Aparelhos = [this](const std::string&, const std::string&) { return ap; };
    m->TestaDNS = [this] {
      ++testesDNS;
      return dnsOk.load();
    };
    m->EsperarDNS = [this](Duracao d) { return esperaDNS(d); };
    m->AoRede = [this](const std::string& r, const std::string& g) { redes.push_back({r, g}); };
    m->AoAtualizar = [this](const Status& s) { status.push_back(s); };
    m->AoVoltar = [this](const Queda& q, MotivoFecho motivo) {
      voltas.push_back(q);
      motivos.push_back(motivo);
    };
    m->AoCair = [this](const Instante& t, const std::string& c) { quedas.push_back({t, c}); };
    m->AoDormir = [this](const Instante& a, const Instante& d) { sonos.push_back({a, d}); };
    m->Tela = [this] { return tela; };
    m->PedeInfo = [this] {
      ++pedidosInfo;
      quandoPediu.push_back(relogio);
    };
    m->Gateway6 = [this] { return gateway6; };
    m->alvos6 = {"2001:db8::8888", "2001:db8::1111"};
    m->Tracar = {};  // no hop is learned unless a test gives a path
    dns_.marca = relogio;
  }

  // A fresh monitor with nothing recorded yet, for cases run one after another.
  void reinicia() {
    m = NovoMonitor();
    instalaFalsos();
    listas.clear(), status.clear(), voltas.clear(), motivos.clear(), quedas.clear(), sonos.clear();
    redes.clear();
    inicios.clear();
    ciclos = 0;
  }

  // Runs the loop for n cycles; depois(k) runs after cycle k (from 1) to change the world.
  void roda(int n) {
    limite = n;
    m->Rodar();
  }

  void internet(bool responde) {
    respostas["8.8.8.8"] = responde ? 15 : -1;
    respostas["1.1.1.1"] = responde ? 12 : -1;
    respostas["208.67.222.222"] = responde ? 20 : -1;
  }
  // The start of cycle k (from 1); 0 is the start-up.
  Instante inicioDoCiclo(int k) const { return inicios.at(k); }
  // The next cycle starts gap after the start of the one just reported.
  void proximoCicloApos(Duracao gap) {
    salto = gap - relogio.Mais(Monitor::kEsperaCiclo).Menos(inicios.back());
  }
  bool existe(const fs::path& p) const {
    std::error_code ec;
    return fs::exists(p, ec);
  }

  PastaTemporaria pasta_;
  std::unique_ptr<Monitor> m;
  Instante relogio;

  // The world.
  std::string gateway = "192.168.0.1";
  std::string gateway6;  // no IPv6 unless a test gives it
  std::map<std::string, int> respostas{
      {"192.168.0.1", 2}, {"8.8.8.8", 15}, {"1.1.1.1", 12}, {"208.67.222.222", 20}};
  std::deque<std::map<std::string, int>> proximosPings;  // overrides for the next Pingar calls
  std::pair<std::string, std::string> info{"Casa", "80"};
  EstadoTela tela;
  bool vpn = false;
  std::atomic<bool> dnsOk{true};
  aparelhos ap;
  std::function<void(int)> depois;
  Duracao salto{};  // extra time before the next cycle (sleep)

  // What the monitor did.
  std::vector<Monitor::Enderecos> listas;
  std::vector<Instante> inicios;
  std::vector<Status> status;
  std::vector<Queda> voltas;
  std::vector<MotivoFecho> motivos;  // of each closing in voltas
  std::vector<std::pair<Instante, std::string>> quedas;
  std::vector<std::pair<Instante, Instante>> sonos;
  std::vector<std::pair<std::string, std::string>> redes;
  int leiturasInfo = 0;
  int pedidosInfo = 0;
  std::vector<Instante> quandoLeu, quandoPediu;
  std::atomic<int> testesDNS{0};
  int ciclos = 0;
  int limite = 0;

 private:
  Monitor::Pings pinga(const Monitor::Enderecos& lista, milliseconds) {
    listas.push_back(lista);
    std::map<std::string, int> agora = respostas;
    if (!proximosPings.empty()) {
      for (const auto& [a, v] : proximosPings.front())
        agora[a] = v;
      proximosPings.pop_front();
    }
    relogio = relogio.Mais(kPing);
    Monitor::Pings r;
    for (const std::string& a : lista) {
      auto it = agora.find(a);
      r.push_back(a.empty() || a == "sem-gateway" ? -2 : it != agora.end() ? it->second : -1);
    }
    return r;
  }

  bool esperaCiclo(Duracao d) {
    ++ciclos;
    if (depois) depois(ciclos);
    Duracao passo = d + salto;
    salto = Duracao::zero();
    relogio = relogio.Mais(passo);
    avancaDNS();
    if (ciclos < limite) return false;
    m->Parar();
    return true;
  }

  // The watchdog's wait blocks until the loop's fake time has covered it; then it runs one turn
  // while the loop waits for it to come back.
  bool esperaDNS(Duracao d) {
    std::unique_lock trava(dns_.mu);
    dns_.restante = d;
    dns_.esperando = true;
    ++dns_.voltas;
    dns_.cv.notify_all();
    // The loop's stop ends this wait too: looked at in short turns, as it has no notice here.
    while (!dns_.vai && !m->parar.Disparado())
      dns_.cv.wait_for(trava, std::chrono::milliseconds(5));
    bool vai = dns_.vai;
    dns_.vai = false;
    dns_.esperando = false;
    return !vai;
  }
  void avancaDNS() {
    std::unique_lock trava(dns_.mu);
    dns_.cv.wait(trava, [this] { return dns_.esperando; });
    dns_.restante -= relogio.Menos(dns_.marca);
    dns_.marca = relogio;
    if (dns_.restante > Duracao::zero()) return;
    uint64_t volta = dns_.voltas;
    dns_.vai = true;
    dns_.cv.notify_all();
    dns_.cv.wait(trava, [&] { return dns_.voltas != volta; });
  }
  struct {
    std::mutex mu;
    std::condition_variable_any cv;
    bool esperando = false, vai = false;
    Duracao restante{};
    Instante marca;  // the loop's fake time last accounted to the watchdog
    uint64_t voltas = 0;
  } dns_;
};

TEST_F(Laco, NovoMonitorTrazTodasAsFuncoes) {
  auto novo = NovoMonitor();
  EXPECT_TRUE(novo->Agora && novo->Esperar && novo->Gateway && novo->Pingar && novo->Info &&
              novo->VPN && novo->PingarFora && novo->Aparelhos && novo->AoRede && novo->TestaDNS &&
              novo->AoAtualizar && novo->AoVoltar && novo->AoCair && novo->AoDormir &&
              novo->EsperarDNS && novo->Gateway6 && novo->Tracar);
  EXPECT_EQ(novo->alvos6.size(), 2u);
  EXPECT_EQ(novo->alvos.internet.size(), 2u);
  EXPECT_FALSE(novo->fora.has_value());
  EXPECT_FALSE(novo->grav.has_value());
  EXPECT_TRUE(novo->Agora().TemMonotonico());
  // The default waits end at the stop signal; only the first Parar counts.
  novo->Parar();
  novo->Parar();
  EXPECT_TRUE(novo->Esperar(seconds(60)));
  EXPECT_TRUE(novo->EsperarDNS(seconds(60)));
}

// The operator's first hop, learned off the cycle, is pinged in the cycle's own test and tells
// where an operator's outage broke; a hop that never answered an echo tells nothing.
TEST_F(Laco, PrimeiroSaltoDaOperadoraNaQueda) {
  constexpr const char* kSalto = "100.64.0.1";
  struct Caso {
    const char* nome;
    int saltoAntes, saltoNaQueda;
    TrechoOperadora trecho;
  } casos[] = {
      {"deeper in the operator", 4, 5, TrechoOperadora::RedeOperadora},
      {"the line", 4, -1, TrechoOperadora::LinhaAcesso},
      {"a hop that ignores pings", -1, -1, TrechoOperadora::Desconhecido},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    reinicia();
    m->Tracar = [](const std::string& destino) {
      return std::vector<Salto>{{1, "192.168.0.1", false}, {2, kSalto, false}, {3, destino, true}};
    };
    respostas[kSalto] = c.saltoAntes;
    internet(true);
    depois = [&](int k) {
      // Cycle 1 asked for the path; it is in before cycle 2, as real time passes.
      if (k == 1) {
        for (int i = 0; i < 2000 && m->trilha->Atual() != kSalto; ++i)
          std::this_thread::sleep_for(milliseconds(1));
      }
      if (k == 3) {
        internet(false);
        respostas[kSalto] = c.saltoNaQueda;
      }
      if (k == 6) internet(true);
    };
    roda(8);
    ASSERT_EQ(voltas.size(), 1u);
    EXPECT_EQ(voltas[0].Causa, kOperadora);
    EXPECT_EQ(trechoDaQueda(voltas[0]), c.trecho) << voltas[0].Obs;
    if (c.trecho != TrechoOperadora::Desconhecido) {
      EXPECT_NE(voltas[0].Obs.find(textoTrecho(c.trecho, kSalto)), std::string::npos);
    }
    // No test of its own: the hop rides at the end of the cycle's one list, from cycle 2 on.
    ASSERT_GE(listas.size(), 3u);
    EXPECT_EQ(listas[1].size(), 5u);
    EXPECT_EQ(listas[2].back(), kSalto);
    EXPECT_EQ(listas[2].size(), 6u);
    // The close-up names the hop and its ping where it had one.
    auto d = LeDetalhe(quedas.at(0).first.UnixSeg());
    ASSERT_TRUE(d.ok());
    const bool confirmado = c.saltoAntes >= 0;
    EXPECT_EQ(d->Salto, confirmado ? kSalto : "");
    if (confirmado) {
      ASSERT_EQ(d->PingSalto.size(), d->Amostras.size());
      EXPECT_NE(std::find(d->PingSalto.begin(), d->PingSalto.end(), c.saltoNaQueda),
                d->PingSalto.end());
    }
  }
}

TEST_F(Laco, QuedaDaOperadoraDoComecoAoFim) {
  depois = [&](int k) {
    if (k == 3) internet(false);
    if (k == 12) internet(true);
  };
  roda(14);
  // Opened at the start of the cycle whose two tests failed, closed at the first good one.
  const Instante abertura = inicioDoCiclo(4), fechamento = status[12].Agora;

  ASSERT_EQ(quedas.size(), 1u);
  EXPECT_EQ(quedas[0].second, "Operadora");
  EXPECT_TRUE(quedas[0].first.Igual(abertura));
  ASSERT_EQ(voltas.size(), 1u);
  const Queda& q = voltas[0];
  EXPECT_TRUE(q.Inicio.Igual(abertura));
  EXPECT_TRUE(q.Fim.Igual(fechamento));
  EXPECT_EQ(q.Causa, "Operadora");
  EXPECT_EQ(q.Rede, "Casa");
  EXPECT_EQ(q.Sinal, "80");
  EXPECT_EQ(q.Segundos(), 5);  // 9 bad cycles of 30 + 500 ms, plus the confirming test
  EXPECT_EQ(q.Obs,
            "O roteador respondia em Casa (sinal 80%), mas a internet não chegava por 5s. Problema "
            "da operadora.");

  // The reports: online, then the outage with its start, then online again.
  ASSERT_EQ(status.size(), 14u);
  EXPECT_TRUE(status[2].Online);
  EXPECT_FALSE(status[3].Online);
  EXPECT_EQ(status[3].Causa, "Operadora");
  EXPECT_TRUE(status[3].Desde.Igual(abertura));
  EXPECT_EQ(status[3].Roteador, "192.168.0.1");
  EXPECT_EQ(status[3].Rede, "Casa");
  EXPECT_EQ(status[3].Ping.Net, -1);
  EXPECT_EQ(status[3].Ping.Rot, 2);
  EXPECT_TRUE(status[12].Online);
  EXPECT_EQ(status[12].Causa, "");
  EXPECT_TRUE(status[12].Desde.Igual(status[12].Agora));
  EXPECT_EQ(status[12].Ping.Net, 12);

  // Only the opening cycle confirms.
  int confirmacoes = 0;
  for (const auto& l : listas)
    confirmacoes += l.size() == 6;
  EXPECT_EQ(confirmacoes, 1);

  EXPECT_EQ(linhas(arqCsv()),
            (std::vector<std::string>{
                "Inicio;Fim;Segundos;Duracao;Causa;Rede;Sinal;Obs",
                Stamp(abertura) + ";" + Stamp(fechamento) + ";5;5s;Operadora;Casa;80;" + q.Obs}));
  std::vector<std::string> log = linhas(arqLog());
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], "2024-03-05 10:00:00  Monitor iniciado (roteador: 192.168.0.1, rede: Casa)");
  EXPECT_EQ(log[1], Stamp(abertura) + "  CAIU    (Operadora)  rede: Casa");
  EXPECT_EQ(log[2], Stamp(fechamento) + "  VOLTOU  depois de 5s (Operadora)");
  EXPECT_TRUE(log[3].ends_with("  Monitor encerrado"));
}

// A dial-up or mobile-broadband link has no router to ping: the internet failing there is the
// operator's, not the router's.
TEST_F(Laco, SemRoteadorParaPingarAQuedaEDaOperadora) {
  gateway = "sem-gateway";
  depois = [&](int k) {
    if (k == 3) internet(false);
    if (k == 8) internet(true);
  };
  roda(10);
  ASSERT_EQ(voltas.size(), 1u);
  EXPECT_EQ(voltas[0].Causa, "Operadora");
}

TEST_F(Laco, FalhaQueAConfirmacaoDesmenteNaoAbreNada) {
  depois = [&](int k) {
    if (k == 2) proximosPings = {{{"8.8.8.8", -1}, {"1.1.1.1", -1}}};
  };
  roda(4);
  EXPECT_TRUE(quedas.empty());
  EXPECT_TRUE(voltas.empty());
  EXPECT_EQ(listas.size(), 1u + 4u + 1u);  // start-up, a test per cycle, one confirmation
  EXPECT_TRUE(status[2].Online);
  EXPECT_EQ(status[2].Causa, "");
  EXPECT_EQ(status[2].Ping.Net, 12);  // the confirming test's sample
  EXPECT_TRUE(status[2].Ping.T.Igual(inicioDoCiclo(3).Mais(kPing)));
  EXPECT_EQ(linhas(arqLog()).size(), 2u);  // started and stopped, nothing else
}

TEST_F(Laco, CausaDaConfirmacaoEntraNasNotas) {
  depois = [&](int k) {
    if (k == 1) {
      internet(false);
      proximosPings = {{}, {{"192.168.0.1", -1}}};  // the confirming test also loses the router
    }
    if (k == 5) internet(true);
  };
  roda(6);
  ASSERT_EQ(quedas.size(), 1u);
  EXPECT_EQ(quedas[0].second, "Operadora");
  ASSERT_EQ(voltas.size(), 1u);
  EXPECT_EQ(voltas[0].Causa, "Operadora");
  EXPECT_TRUE(voltas[0].Obs.ends_with(". Problema da operadora.; também: Wi-Fi/roteador"))
      << voltas[0].Obs;
}

TEST_F(Laco, ForaDoArDurantePoucoComVPNViraVPN) {
  vpn = true;
  depois = [&](int k) {
    if (k == 1) internet(false);
    if (k == 3) {
      internet(true);
      vpn = false;  // the mark taken when the outage opened counts
    }
  };
  roda(4);
  ASSERT_EQ(voltas.size(), 1u);
  EXPECT_EQ(voltas[0].Causa, "VPN");
  EXPECT_EQ(voltas[0].Obs, "Queda de 1s enquanto a VPN se reconectava.; parecia: Operadora");
  EXPECT_EQ(linhas(arqLog())[2].substr(21), "VOLTOU  depois de 1s (VPN)");
}

TEST_F(Laco, SobVpnUmaSondaDeForaSoNaConfirmacaoDecideSeAQuedaEDaVpn) {
  struct Caso {
    const char* nome;
    bool vpn;
    int fora;  // what the outside probe gives
    int chamadasEsperadas;
    const char* causa;
  } casos[] = {
      {"sem VPN nada sai por fora", false, 12, 0, "Operadora"},
      {"a VPN falha e a internet responde por fora", true, 12, 1, "VPN"},
      {"por fora também não responde", true, -1, 1, "Operadora"},
      {"sem rota física para tentar", true, -2, 1, "Operadora"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    reinicia();
    vpn = c.vpn;
    int chamadas = 0;
    m->PingarFora = [&](milliseconds limite) {
      ++chamadas;
      EXPECT_EQ(limite, Monitor::kLimiteConfirma);
      return c.fora;
    };
    depois = [&](int k) {
      if (k == 1) internet(false);
      if (k == 8) internet(true);  // about 7 s: far beyond a reconnect
    };
    roda(9);
    EXPECT_EQ(chamadas, c.chamadasEsperadas) << "uma vez por queda, com a confirmação";
    ASSERT_EQ(voltas.size(), 1u);
    EXPECT_EQ(voltas[0].Causa, c.causa) << voltas[0].Obs;
    EXPECT_GT(voltas[0].Segundos(), 3);
    ASSERT_EQ(quedas.size(), 1u);
    EXPECT_EQ(quedas[0].second, c.causa) << "o aviso da queda já diz de quem é";
    EXPECT_EQ(status.at(4).Causa, c.causa) << "e a página também";
    internet(true);
  }
}

TEST_F(Laco, WiFiDesconectadoQueVoltaEmOutraRede) {
  depois = [&](int k) {
    if (k == 2) gateway = "";
    if (k == 6) {
      gateway = "10.0.0.1";
      respostas["10.0.0.1"] = 3;
      info = {"Vizinho", "60"};
    }
  };
  roda(8);
  ASSERT_EQ(quedas.size(), 1u);
  EXPECT_EQ(quedas[0].second, "Wi-Fi desconectado");
  ASSERT_EQ(voltas.size(), 1u);
  EXPECT_EQ(voltas[0].Causa, "Troca de rede Wi-Fi");
  EXPECT_EQ(voltas[0].Rede, "Casa");
  EXPECT_EQ(voltas[0].Obs, "Saiu de Casa e voltou em Vizinho depois de 2s.");
  // Without a gateway nothing is pinged.
  EXPECT_EQ(listas.size(), 1u + 2u + 2u);
}

TEST_F(Laco, QuedaDeDNSAbreSemSegundoTeste) {
  int abertaNoTeste = 0;
  depois = [&](int k) {
    if (k == 2) dnsOk = false;
    if (k == 40) dnsOk = true;
  };
  m->AoCair = [&](const Instante& t, const std::string& c) {
    quedas.push_back({t, c});
    abertaNoTeste = testesDNS;
  };
  roda(60);
  ASSERT_EQ(quedas.size(), 1u);
  EXPECT_EQ(quedas[0].second, "DNS");
  EXPECT_EQ(abertaNoTeste, 2);  // two failed checks in a row, then at once
  for (const auto& l : listas)
    EXPECT_LT(l.size(), 6u);  // never confirmed by pinging
  ASSERT_EQ(voltas.size(), 1u);
  EXPECT_EQ(voltas[0].Causa, "DNS");
  EXPECT_TRUE(voltas[0].Obs.starts_with(
      "A internet respondia, mas os nomes dos sites não eram encontrados (DNS) por "));
  // It stayed open while the checks kept failing: from about 11 s to about 21 s after start.
  EXPECT_GE(voltas[0].Segundos(), 9);
  EXPECT_LE(voltas[0].Segundos(), 12);
}

TEST_F(Laco, SuspensaoDeMaisDe30SegundosFechaAQueda) {
  struct Caso {
    Duracao gap;
    bool dormiu;
  } casos[] = {{seconds(31), true}, {seconds(30), false}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.dormiu ? "31 s" : "30 s");
    PastaTemporaria outra;
    ASSERT_FALSE(PrepararPasta(outra.caminho()).has_value());
    reinicia();
    bool salvaNaHora = false;
    depois = [&](int k) {
      if (k == 1) internet(false);
      if (k == 4) {
        proximoCicloApos(c.gap);
        internet(true);
      }
      if (k == 5) salvaNaHora = !voltas.empty() && existe(arqDetalhe(voltas[0].Inicio));
    };
    roda(6);
    const Instante antesDoSono = inicioDoCiclo(4);
    EXPECT_EQ(inicioDoCiclo(5).Menos(antesDoSono), c.gap);
    ASSERT_EQ(voltas.size(), 1u);
    std::vector<std::string> log = linhas(arqLog());
    if (c.dormiu) {
      EXPECT_TRUE(voltas[0].Fim.Igual(antesDoSono));
      EXPECT_TRUE(voltas[0].Obs.ends_with("; computador entrou em suspensão"));
      EXPECT_EQ(motivos[0], MotivoFecho::Suspensao);
      ASSERT_EQ(sonos.size(), 1u);
      EXPECT_TRUE(sonos[0].first.Igual(antesDoSono));
      EXPECT_EQ(sonos[0].second.Menos(antesDoSono), seconds(31));
      ASSERT_EQ(log.size(), 5u);
      EXPECT_EQ(log[2].substr(21),
                "VOLTOU  depois de 1s (Operadora) - computador entrou em suspensão");
      EXPECT_EQ(log[3], Stamp(sonos[0].second) + "  Computador voltou da suspensão");
      EXPECT_TRUE(salvaNaHora);  // closed for a reason: the recording is saved at once
    } else {
      EXPECT_TRUE(sonos.empty());
      EXPECT_EQ(voltas[0].Obs.find("suspensão"), std::string::npos);
      EXPECT_EQ(motivos[0], MotivoFecho::Volta);
      EXPECT_GT(voltas[0].Segundos(), 30);
      EXPECT_FALSE(salvaNaHora);
      EXPECT_EQ(log.size(), 4u);
    }
  }
}

// A laptop's lid: the display goes off and the Wi-Fi goes away seconds later, with the program
// still running (Modern Standby). That is sleep, told as sleep when the network is back.
TEST_F(Laco, SemRedeLogoDepoisDeApagarATelaEhSono) {
  const struct {
    const char* nome;
    Duracao telaApagadaAntes;  // how long before the loss the display went off
    bool sono;
  } casos[] = {{"tampa fechada", seconds(5), true},
               {"tela apagada há muito", kSonoDepoisDaTela + seconds(30), false}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    PastaTemporaria outra;
    ASSERT_FALSE(PrepararPasta(outra.caminho()).has_value());
    reinicia();
    tela = EstadoTela{};
    pedidosInfo = 0;
    depois = [&](int k) {
      if (k == 3) tela = EstadoTela{true, relogio.Mais(-c.telaApagadaAntes)};
      if (k == 4) gateway = "";
      if (k == 8) {
        tela = EstadoTela{false, relogio};  // the lid opens, the Wi-Fi comes back
        gateway = "192.168.0.1";
      }
    };
    roda(10);
    std::vector<std::string> log = linhas(arqLog());
    if (c.sono) {
      EXPECT_TRUE(quedas.empty()) << "nem queda nem alarme";
      EXPECT_TRUE(voltas.empty());
      ASSERT_EQ(sonos.size(), 1u);
      EXPECT_TRUE(sonos[0].first.Igual(inicioDoCiclo(5)));
      EXPECT_TRUE(sonos[0].second.Igual(inicioDoCiclo(9)));
      EXPECT_EQ(status.size(), 6u) << "os ciclos dormindo não se informam";
      ASSERT_EQ(log.size(), 3u);
      EXPECT_EQ(log[1], Stamp(sonos[0].second) + "  Computador voltou da suspensão");
      EXPECT_FALSE(existe(arqAberta()));
    } else {
      ASSERT_EQ(quedas.size(), 1u);
      EXPECT_EQ(quedas[0].second, "Wi-Fi desconectado");
      EXPECT_TRUE(sonos.empty());
      ASSERT_EQ(voltas.size(), 1u);
      EXPECT_GE(pedidosInfo, 4) << "a leitura do Wi-Fi é pedida a cada ciclo da queda";
    }
  }
}

// Back from sleep (a gap, or the display back on) the Wi-Fi needs a few seconds to return:
// no outage for that, and a display that stays on without network is one.
TEST_F(Laco, VoltandoDoSonoOWiFiTemTempoDeVoltar) {
  depois = [&](int k) {
    if (k == 2) {
      proximoCicloApos(seconds(600));
      gateway = "";
    }
    if (k == 6) gateway = "192.168.0.1";
  };
  roda(8);
  EXPECT_TRUE(quedas.empty());
  EXPECT_EQ(sonos.size(), 1u);

  reinicia();
  depois = [&](int k) {
    if (k == 1) tela = EstadoTela{true, relogio};
    if (k == 2) gateway = "";
    if (k == 4) tela = EstadoTela{false, relogio};
  };
  roda(4 + 70);  // 30 s after the display came on: a cycle without network takes 0.5 s
  ASSERT_EQ(quedas.size(), 1u);
  EXPECT_EQ(quedas[0].second, "Wi-Fi desconectado");
  EXPECT_GE(quedas[0].first.Menos(tela.desde), kReconexao);
  ASSERT_EQ(sonos.size(), 1u) << "o sono acaba quando a queda começa";
  EXPECT_TRUE(sonos[0].second.Igual(quedas[0].first));
}

TEST_F(Laco, RecuperaAQuedaDeixadaAbertaAoIniciar) {
  EscreveArquivo(arqAberta(), "2024-03-05 10:00:00|Operadora,DNS|Casa||2024-03-05 10:05:00\n");
  roda(1);
  EXPECT_FALSE(existe(arqAberta()));
  ASSERT_EQ(voltas.size(), 1u);
  EXPECT_EQ(voltas[0].Segundos(), 300);
  EXPECT_EQ(motivos[0], MotivoFecho::Desligado);
  EXPECT_EQ(voltas[0].Causa, "Operadora");
  EXPECT_EQ(voltas[0].Rede, "Casa");
  EXPECT_EQ(voltas[0].Sinal, "");
  EXPECT_EQ(voltas[0].Obs,
            "O roteador respondia em Casa, mas a internet não chegava por 5min 00s. Problema da "
            "operadora.; também: DNS; programa fechado ou computador desligado durante a queda");
  EXPECT_EQ(leiturasInfo, 1);  // no fresh reading for a closing with a reason
  std::vector<std::string> log = linhas(arqLog());
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0],
            "2024-03-05 10:05:00  VOLTOU  depois de 5min 00s (Operadora) - programa fechado ou "
            "computador desligado durante a queda");
  EXPECT_TRUE(log[1].ends_with("Monitor iniciado (roteador: 192.168.0.1, rede: Casa)"));
  EXPECT_EQ(linhas(arqCsv()).size(), 2u);
}

TEST_F(Laco, ArquivoEmAndamentoIlegivelEApagadoSemQueda) {
  for (const char* conteudo : {"", "lixo", "2024-03-05 10:00:00|Operadora|Casa|80",
                               "2024-03-05 10:00:00|Operadora|Casa|80|ontem",
                               "05/03/2024|Operadora|Casa|80|2024-03-05 10:05:00"}) {
    SCOPED_TRACE(conteudo);
    EscreveArquivo(arqAberta(), conteudo);
    reinicia();
    roda(1);
    EXPECT_FALSE(existe(arqAberta()));
    EXPECT_TRUE(voltas.empty());
  }
  EXPECT_EQ(linhas(arqCsv()).size(), 1u);
}

TEST_F(Laco, ArquivoEmAndamentoExisteEnquantoAQuedaDura) {
  info = {" Casa|Nova ", "80"};
  std::vector<std::string> conteudos;
  depois = [&](int k) {
    if (k == 1) internet(false);
    if (k >= 1) conteudos.push_back(existe(arqAberta()) ? LeArquivo(arqAberta()) : "-");
    if (k == 4) internet(true);
  };
  roda(5);
  ASSERT_EQ(conteudos.size(), 5u);
  EXPECT_EQ(conteudos[0], "-");
  EXPECT_EQ(conteudos[4], "-");
  ASSERT_EQ(voltas.size(), 1u);
  const std::string inicio = Stamp(voltas[0].Inicio);
  EXPECT_EQ(conteudos[1], inicio + "|Operadora|Casa,Nova|80|" + Stamp(status[1].Agora));
  EXPECT_EQ(conteudos[3], inicio + "|Operadora|Casa,Nova|80|" + Stamp(status[3].Agora));
  EXPECT_FALSE(existe(fs::path(arqAberta()) += ".tmp"));
}

TEST_F(Laco, EncerrarDuranteAQuedaGravaTudo) {
  depois = [&](int k) {
    if (k == 1) internet(false);
  };
  roda(4);
  ASSERT_EQ(voltas.size(), 1u);
  EXPECT_TRUE(voltas[0].Obs.ends_with("; programa fechado durante a queda"));
  EXPECT_EQ(motivos[0], MotivoFecho::Fechado);
  EXPECT_FALSE(existe(arqAberta()));
  auto detalhe = LeDetalhe(voltas[0].Inicio.UnixSeg());
  ASSERT_TRUE(detalhe.ok());
  EXPECT_EQ(detalhe->Causa, "Operadora");
  EXPECT_EQ(detalhe->Fim, ms(voltas[0].Fim));
  std::vector<std::string> log = linhas(arqLog());
  ASSERT_EQ(log.size(), 4u);
  EXPECT_TRUE(log[2].ends_with(" - programa fechado durante a queda"));
  EXPECT_TRUE(log[3].ends_with("  Monitor encerrado"));
}

TEST_F(Laco, GravacaoSalvaQuinzeSegundosDepoisDaVolta) {
  Instante salvaEm;
  depois = [&](int k) {
    if (k == 60) internet(false);
    if (k == 64) internet(true);
    if (!voltas.empty() && salvaEm.EZero() && existe(arqDetalhe(voltas[0].Inicio))) {
      salvaEm = status.back().Agora;
    }
  };
  roda(100);
  ASSERT_EQ(voltas.size(), 1u);
  const Queda& q = voltas[0];
  ASSERT_FALSE(salvaEm.EZero());
  EXPECT_GE(salvaEm.Menos(q.Fim), seconds(15));
  EXPECT_LT(salvaEm.Menos(q.Fim), seconds(16));

  auto detalhe = LeDetalhe(q.Inicio.UnixSeg());
  ASSERT_TRUE(detalhe.ok());
  EXPECT_EQ(detalhe->Inicio, ms(q.Inicio));
  EXPECT_EQ(detalhe->Fim, ms(q.Fim));
  EXPECT_EQ(detalhe->Causa, "Operadora");
  ASSERT_FALSE(detalhe->Amostras.empty());
  // Up to 30 s of lead-in, the outage, and 15 s of recovery.
  const int64_t primeiro = detalhe->Amostras.front()[0], ultimo = detalhe->Amostras.back()[0];
  EXPECT_GE(primeiro, ms(q.Inicio) - 30'000);
  EXPECT_LT(primeiro, ms(q.Inicio) - 29'000);
  EXPECT_GE(ultimo, ms(q.Fim) + 15'000);
  bool viuQueda = false;
  for (const auto& a : detalhe->Amostras)
    viuQueda |= a[2] == -1;
  EXPECT_TRUE(viuQueda);
}

TEST_F(Laco, NovaQuedaSalvaAGravacaoAnteriorNaHora) {
  depois = [&](int k) {
    if (k == 2 || k == 30) internet(false);
    if (k == 6) internet(true);
    if (k == 32) internet(true);
  };
  Instante segundaAbriu;
  m->AoCair = [&](const Instante& t, const std::string& c) {
    quedas.push_back({t, c});
    if (quedas.size() == 2) {
      segundaAbriu = t;
      EXPECT_TRUE(existe(arqDetalhe(voltas.at(0).Inicio)));  // saved before the new one
    }
  };
  roda(34);
  ASSERT_EQ(voltas.size(), 2u);
  auto primeira = LeDetalhe(voltas[0].Inicio.UnixSeg());
  ASSERT_TRUE(primeira.ok());
  const int64_t ultimo = primeira->Amostras.back()[0];
  EXPECT_LT(ultimo, ms(voltas[0].Fim) + 15'000);  // cut short by the next outage
  EXPECT_GE(segundaAbriu.Menos(voltas[0].Fim), seconds(10));
  // The second one was still recording when the loop ended: saved at the end.
  EXPECT_TRUE(existe(arqDetalhe(voltas[1].Inicio)));
}

TEST_F(Laco, RoteadorQueIgnoraPingNaoEPingadoAteMudarOGateway) {
  respostas["192.168.0.1"] = -1;  // ignores pings while the internet works
  depois = [&](int k) {
    if (k == 3) gateway = "10.0.0.1";  // ignores pings too, but is new
  };
  roda(5);
  ASSERT_EQ(listas.size(), 6u);
  EXPECT_EQ(listas[0], (Monitor::Enderecos{"192.168.0.1", "8.8.8.8", "1.1.1.1"}));
  EXPECT_EQ(listas[1][0], "");
  EXPECT_EQ(status[2].Ping.Rot, -2);
  EXPECT_EQ(listas[4][0], "10.0.0.1");
  EXPECT_EQ(status[3].Ping.Rot, -1);
  EXPECT_EQ(status[4].Ping.Rot, -1);
  EXPECT_TRUE(quedas.empty());
}

TEST_F(Laco, TesteInicialDoRoteador) {
  struct Caso {
    const char* nome;
    std::map<std::string, int> respostas;
    bool pingado;
  } casos[] = {
      {"roteador responde", {{"192.168.0.1", 1}}, true},
      {"nada responde", {}, true},
      {"só 8.8.8.8", {{"8.8.8.8", 10}}, false},
      {"só 1.1.1.1", {{"1.1.1.1", 10}}, false},
  };
  for (const Caso& c : casos) {
    reinicia();
    respostas = c.respostas;
    roda(1);
    ASSERT_GE(listas.size(), 2u) << c.nome;
    EXPECT_EQ(listas[1][0], c.pingado ? "192.168.0.1" : "") << c.nome;
  }
}

TEST_F(Laco, LeituraDaRedeACada15SegundosEmCiclosBons) {
  gateway = "sem-gateway";
  depois = [&](int k) {
    if (k == 5) gateway = "192.168.0.1";
  };
  roda(60);  // about 33 s
  EXPECT_EQ(leiturasInfo, 3);
  // The start-up reading has no router to report; the later ones do.
  ASSERT_EQ(redes.size(), 2u);
  EXPECT_EQ(redes[0], (std::pair<std::string, std::string>{"Casa", "192.168.0.1"}));
  // The reader reads on its own only every so often: each later reading was asked for once,
  // shortly before it, besides the request of the new gateway.
  ASSERT_EQ(quandoLeu.size(), 3u);
  ASSERT_EQ(quandoPediu.size(), 3u);
  EXPECT_TRUE(quandoPediu[0].Igual(inicioDoCiclo(6))) << "o primeiro ciclo com o gateway novo";
  for (int i = 1; i <= 2; ++i) {
    SCOPED_TRACE(i);
    const Duracao antes = quandoLeu[i].Menos(quandoPediu[i]);
    EXPECT_GT(antes, Duracao::zero());
    EXPECT_LE(antes, Monitor::kPedeAntes + seconds(1));
  }
}

TEST_F(Laco, AmostrasRecentesCobrem30Segundos) {
  const Instante t0 = relogio;
  m->guarda(t0, 1, 1);
  m->guarda(t0.Mais(seconds(10)), 2, 2);
  m->guarda(t0.Mais(seconds(30)), 3, 3);
  EXPECT_EQ(m->recentes.size(), 3u);  // exactly 30 s older stays
  m->guarda(t0.Mais(seconds(30) + milliseconds(1)), 4, 4);
  ASSERT_EQ(m->recentes.size(), 3u);
  EXPECT_EQ(m->recentes.front().Rot, 2);

  m->comecaFlagrante(t0.Mais(seconds(31)), "Operadora");
  ASSERT_TRUE(m->grav.has_value());
  EXPECT_EQ(m->grav->amostras.size(), 3u);
  m->guarda(t0.Mais(seconds(32)), 5, -1);
  EXPECT_EQ(m->grav->amostras.size(), 4u);
}

// Beside IPv4, IPv6 failing alone is no outage: its fall and return go to the event log and the
// reports, and its two addresses ride in the same test as the others.
TEST_F(Laco, Ipv6QueCaiSozinhoNaoEQuedaEVaiAoLog) {
  gateway6 = "fe80::1%eth0";
  depois = [&](int k) {
    if (k == 2) respostas["2001:db8::8888"] = respostas["2001:db8::1111"] = -1;
    if (k == 8) respostas["2001:db8::1111"] = 30;
  };
  respostas["2001:db8::8888"] = 40;
  respostas["2001:db8::1111"] = 35;
  roda(10);
  EXPECT_TRUE(quedas.empty());
  EXPECT_TRUE(voltas.empty());
  // Every test pinged the IPv6 addresses after IPv4's, in the same call.
  for (size_t i = 1; i < listas.size(); ++i) {
    ASSERT_EQ(listas[i].size(), 7u);
    EXPECT_EQ(listas[i][5], "2001:db8::8888");
  }
  ASSERT_EQ(status.size(), 10u);
  EXPECT_EQ(status[1].Ipv6, SituacaoIpv6::Funciona);
  EXPECT_EQ(status[3].Ipv6, SituacaoIpv6::Funciona);  // two silent cycles: not yet
  EXPECT_EQ(status[4].Ipv6, SituacaoIpv6::Caiu);
  EXPECT_TRUE(status[4].Ipv6Desde.Igual(inicioDoCiclo(3)));
  EXPECT_TRUE(status[4].Online);
  EXPECT_EQ(status[8].Ipv6, SituacaoIpv6::Funciona);
  std::vector<std::string> log = linhas(arqLog());
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[1], Stamp(inicioDoCiclo(3)) + "  IPv6 caiu");
  EXPECT_EQ(log[2], Stamp(inicioDoCiclo(9)) + "  IPv6 voltou depois de 3s");
}

// With IPv6 alone, its gateway and addresses do what IPv4's do: an outage is found and named,
// and a device known by an IPv4 address is not pinged.
TEST_F(Laco, CasaSoIpv6AchaENomeiaAQueda) {
  gateway = "";
  gateway6 = "fe80::1%eth0";
  respostas = {{"fe80::1%eth0", 1}, {"2001:db8::8888", 40}, {"2001:db8::1111", 35}};
  ap.Papel = "principal";
  ap.IPModem = "192.168.0.1";
  depois = [&](int k) {
    if (k == 3) respostas["2001:db8::8888"] = respostas["2001:db8::1111"] = -1;
    if (k == 8) respostas["2001:db8::8888"] = 40;
  };
  roda(10);
  ASSERT_EQ(quedas.size(), 1u);
  EXPECT_EQ(quedas[0].second, "Operadora");
  ASSERT_EQ(voltas.size(), 1u);
  EXPECT_EQ(status[3].Roteador, "fe80::1%eth0");
  EXPECT_EQ(status[3].Ping.Rot, 1);
  EXPECT_EQ(status[3].Ipv6, SituacaoIpv6::SemIpv6);  // it is the internet here, not beside it
  // The confirming test has no third address over IPv6 (the first list is the start-up's).
  for (size_t i = 1; i < listas.size(); ++i) {
    const auto& l = listas[i];
    ASSERT_EQ(l.size(), 5u);
    EXPECT_EQ(l[1], "");
  }
  EXPECT_EQ(linhas(arqLog())[0],
            "2024-03-05 10:00:00  Monitor iniciado (roteador: fe80::1%eth0, rede: Casa)");
}

TEST(Monitor, PararDeOutraTarefaEncerraOLaco) {
  PastaTemporaria pasta;
  ASSERT_FALSE(PrepararPasta(pasta.caminho()).has_value());
  auto m = NovoMonitor();
  // The real clock and waits, fake probes.
  m->alvos = Alvos{{"8.8.8.8", "1.1.1.1"}, "208.67.222.222"};
  m->Gateway = [] { return std::string("192.168.0.1"); };
  m->Pingar = [](const Monitor::Enderecos& l, milliseconds) { return Monitor::Pings(l.size(), 1); };
  m->Info = [] { return std::pair<std::string, std::string>("Casa", "80"); };
  m->VPN = [] { return false; };
  m->TestaDNS = [] { return true; };
  std::atomic<int> ciclos{0};
  m->AoAtualizar = [&](const Status&) { ++ciclos; };
  std::thread laco([&] { m->Rodar(); });
  while (ciclos == 0)
    std::this_thread::sleep_for(milliseconds(5));
  m->Parar();
  laco.join();
  std::vector<std::string> log = linhas(arqLog());
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[1].ends_with("  Monitor encerrado"));
}

}  // namespace
}  // namespace tarvex
