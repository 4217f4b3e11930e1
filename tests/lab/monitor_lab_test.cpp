// The real monitor with the real probes in the lab's home namespace: a fault made in the lab
// opens an outage with the right cause, the repair closes it, and both logs say so.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "apoio/pasta_temporaria.h"
#include "lab/lab.h"
#include "lab/tunel.h"
#include "monitor/causas.h"
#include "monitor/monitor.h"
#include "monitor/sondas_linux.h"
#include "records/dados.h"

namespace tarvex::lab {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> linhasDe(const std::filesystem::path& arq) {
  std::string tudo = teste::LeArquivo(arq);
  std::vector<std::string> linhas;
  size_t ini = 0;
  while (ini < tudo.size()) {
    size_t fim = tudo.find("\r\n", ini);
    if (fim == std::string::npos) fim = tudo.size();
    linhas.push_back(tudo.substr(ini, fim - ini));
    ini = fim + 2;
  }
  return linhas;
}

double segundos(Duracao d) {
  return std::chrono::duration<double>(d).count();
}

// The monitor runs on a thread that has entered the home namespace; what it reports is kept
// here for the test's thread to wait on.
class MonitorNoLab : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string erro;
    lab_ = Lab::Cria(erro);
    ASSERT_TRUE(lab_) << erro;
    defineAjudantePing(AjudanteConstruido());
    ASSERT_EQ(PrepararPasta(pasta_.caminho()), std::nullopt);
  }

  void TearDown() override {
    Para();
    lab_.reset();
  }

  void Inicia(std::function<void(Monitor&)> ajusta = {}) {
    {
      std::lock_guard t(mu_);
      ciclos_ = 0;
      ultimo_ = Status();
    }
    monitor_ = NovoMonitor();
    // No Wi-Fi in the lab: a cable connection reads as no name and no signal.
    monitor_->Info = [] { return std::pair<std::string, std::string>(); };
    monitor_->AoAtualizar = [this](const Status& s) {
      std::lock_guard t(mu_);
      ultimo_ = s;
      ++ciclos_;
      cv_.notify_all();
    };
    monitor_->AoCair = [this](const Instante& quando, const std::string& causa) {
      std::lock_guard t(mu_);
      caiu_.emplace_back(quando, causa);
      cv_.notify_all();
    };
    monitor_->AoVoltar = [this](const Queda& q, MotivoFecho) {
      std::lock_guard t(mu_);
      voltou_.push_back(q);
      cv_.notify_all();
    };
    if (ajusta) ajusta(*monitor_);
    laco_ =
        std::thread([this] { erroLaco_ = lab_->Em(lab_->Casa(), [this] { monitor_->Rodar(); }); });
    ASSERT_TRUE(Espera(15s, [this] { return ciclos_ > 0 && ultimo_.Online; }))
        << "the monitor never reported a good cycle";
  }

  void Para() {
    if (!laco_.joinable()) return;
    monitor_->Parar();
    laco_.join();
    EXPECT_EQ(erroLaco_, std::nullopt);
  }

  template <class P>
  bool Espera(Duracao limite, P pronto) {
    std::unique_lock t(mu_);
    return cv_.wait_for(t, limite, pronto);
  }

  // Makes the fault, waits for the outage to open, repairs it and waits for the closing.
  // Gives the closed outage and the instants of the fault and of the repair.
  struct Resultado {
    Queda q;
    Instante falha, reparo, abriu;
    std::string causaAoCair;
  };
  std::optional<Resultado> FalhaERepara(Falha f, Duracao limiteAbrir = 6s) {
    return FalhaERepara([&] { return lab_->Aplica(f); }, [&] { return lab_->Desfaz(f); },
                        limiteAbrir);
  }
  // The same with any fault; the outage is held open for `aberta` before the repair.
  std::optional<Resultado> FalhaERepara(const std::function<Erro()>& aplica,
                                        const std::function<Erro()>& desfaz,
                                        Duracao limiteAbrir = 6s, Duracao aberta = 2s) {
    Resultado r;
    {
      std::lock_guard t(mu_);
      caiu_.clear();
      voltou_.clear();
    }
    r.falha = Instante::Agora();
    if (Erro e = aplica()) {
      ADD_FAILURE() << *e;
      return std::nullopt;
    }
    if (!Espera(limiteAbrir, [this] { return !caiu_.empty(); })) {
      ADD_FAILURE() << "no outage opened";
      desfaz();
      return std::nullopt;
    }
    {
      std::lock_guard t(mu_);
      r.abriu = caiu_.front().first;
      r.causaAoCair = caiu_.front().second;
    }
    std::this_thread::sleep_for(aberta);
    r.reparo = Instante::Agora();
    if (Erro e = desfaz()) {
      ADD_FAILURE() << *e;
      return std::nullopt;
    }
    if (!Espera(8s, [this] { return !voltou_.empty(); })) {
      ADD_FAILURE() << "the outage did not close";
      return std::nullopt;
    }
    std::lock_guard t(mu_);
    r.q = voltou_.front();
    return r;
  }

  std::unique_ptr<Lab> lab_;
  teste::PastaTemporaria pasta_;
  std::unique_ptr<Monitor> monitor_;
  std::thread laco_;
  Erro erroLaco_;

  std::mutex mu_;
  std::condition_variable cv_;
  Status ultimo_;
  uint64_t ciclos_ = 0;
  std::vector<std::pair<Instante, std::string>> caiu_;
  std::vector<Queda> voltou_;
};

TEST_F(MonitorNoLab, CadaFalhaTemSuaCausaESeusLimites) {
  struct Caso {
    const char* nome;
    Falha falha;
    const char* causa;
  };
  const Caso casos[] = {
      {"the router's uplink down", Falha::EnlaceRoteadorInternet, kOperadora},
      {"no carrier on the home link", Falha::EnlaceCasaRoteador, kWifiRoteador},
      {"the home's default route removed", Falha::SemRotaPadrao, kWifiDesconectado},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Inicia();
    auto r = FalhaERepara(c.falha);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->causaAoCair, c.causa);
    EXPECT_EQ(r->q.Causa, c.causa);
    // The outage starts at the first failing test and ends at the first good one.
    EXPECT_GE(segundos(r->q.Inicio.Menos(r->falha)), -0.1);
    EXPECT_LE(segundos(r->q.Inicio.Menos(r->falha)), 2.0);
    EXPECT_GE(segundos(r->q.Fim.Menos(r->reparo)), -0.1);
    EXPECT_LE(segundos(r->q.Fim.Menos(r->reparo)), 2.0);
    Para();

    auto quedas = linhasDe(arqCsv());
    ASSERT_EQ(quedas.size(), 2u);
    EXPECT_NE(quedas[1].find(std::string(";") + c.causa + ";"), std::string::npos) << quedas[1];
    auto log = linhasDe(arqLog());
    ASSERT_EQ(log.size(), 4u);
    EXPECT_NE(log[0].find("Monitor iniciado (roteador: 10.200.1.1, rede: )"), std::string::npos)
        << log[0];
    EXPECT_NE(log[1].find(std::string("CAIU    (") + c.causa + ")"), std::string::npos) << log[1];
    EXPECT_NE(log[2].find(std::string("VOLTOU  depois de ")), std::string::npos) << log[2];
    EXPECT_NE(log[3].find("Monitor encerrado"), std::string::npos) << log[3];
    EXPECT_FALSE(std::filesystem::exists(pasta() / "queda-em-andamento.txt"));

    // Next case on a clean folder.
    std::filesystem::remove(arqCsv());
    std::filesystem::remove(arqLog());
    ASSERT_EQ(PrepararPasta(pasta_.caminho()), std::nullopt);
    caiu_.clear();
    voltou_.clear();
    ciclos_ = 0;
  }
}

TEST_F(MonitorNoLab, RoteadorQueIgnoraPingNaoAbreQuedaEAInternetCaidaEDaOperadora) {
  ASSERT_EQ(lab_->Aplica(Falha::RoteadorIgnoraPing), std::nullopt);
  Inicia();
  // Internet still answers: several cycles without an outage.
  std::this_thread::sleep_for(3s);
  {
    std::lock_guard t(mu_);
    EXPECT_TRUE(caiu_.empty());
    EXPECT_TRUE(ultimo_.Online);
  }
  auto r = FalhaERepara(Falha::EnlaceRoteadorInternet);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->q.Causa, kOperadora);
}

TEST_F(MonitorNoLab, DnsParadoViraQuedaDeDns) {
  Inicia();
  // The watchdog checks every 10 s while DNS is good and needs two failures in a row.
  auto r = FalhaERepara(Falha::DnsParado, 25s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->q.Causa, kDNS);
  EXPECT_NE(r->q.Obs.find("(DNS)"), std::string::npos) << r->q.Obs;
}

// Echo requests to the first internet address that leave by the home's own link from the
// home's own address (what a tunnel forwards carries the tunnel's address).
class EcosNoEnlace {
 public:
  explicit EcosNoEnlace(Lab& lab) : lab_(lab) {
    erro_ = lab_.Comando({"ip", "netns", "exec", lab_.Casa(), "nft", "-f", "-"}, nullptr,
                         std::string("table inet conta\ndelete table inet conta\n"
                                     "table inet conta {\n counter eco {}\n chain saida {\n"
                                     "  type filter hook output priority 0;\n"
                                     "  oifname \"c0\" ip saddr ") +
                             kCasa + " ip daddr " + kAlvo1 +
                             " icmp type echo-request counter name eco\n }\n}\n");
  }
  const Erro& erro() const { return erro_; }
  long quantos() {
    std::string saida;
    if (lab_.Comando(
            {"ip", "netns", "exec", lab_.Casa(), "nft", "list", "counter", "inet", "conta", "eco"},
            &saida))
      return -1;
    auto p = saida.find("packets ");
    return p == std::string::npos ? -1 : std::stol(saida.substr(p + 8));
  }

 private:
  Lab& lab_;
  Erro erro_;
};

TEST_F(MonitorNoLab, TunelQueNaoPassaNadaEQuedaDaVpnDeQualquerDuracao) {
  // The tunnel appears and carries nothing (its server is gone): outside it the internet
  // answers, so the outage is the VPN's, however long, and the router is still found behind it.
  Inicia();
  auto r = FalhaERepara(Falha::VpnTun);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->causaAoCair, kVPN);
  EXPECT_EQ(r->q.Causa, kVPN);
  EXPECT_GT(r->q.Segundos(), 3);
  EXPECT_NE(r->q.Obs.find(kNotaForaDaVpn), std::string::npos) << r->q.Obs;
  EXPECT_NE(r->q.Obs.find("parecia: Operadora"), std::string::npos) << r->q.Obs;
}

TEST_F(MonitorNoLab, SobUmaVpnQueFuncionaATerceiraSondaSeparaAVpnDaOperadora) {
  const struct {
    const char* nome;
    ModoTunel modo;
  } casos[] = {
      {"0/1 e 128/1 pelo túnel", ModoTunel::TodoTrafego},
      {"tabela 51820 ao modo do wg-quick", ModoTunel::TabelaWg},
      {"só os endereços da internet pelo túnel", ModoTunel::Dividido},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::string erro;
    auto tunel = TunelVpn::Cria(*lab_, c.modo, erro);
    ASSERT_TRUE(tunel) << erro;
    EcosNoEnlace ecos(*lab_);
    ASSERT_EQ(ecos.erro(), std::nullopt);
    Inicia();
    EXPECT_GT(tunel->Passaram(), 0) << "the internet did not go through the tunnel";

    // The tunnel stops passing packets for about 6 s while the router and the operator work.
    const long antes = ecos.quantos();
    auto vpn = FalhaERepara(
        [&] {
          tunel->Pausa(true);
          return Erro();
        },
        [&] {
          tunel->Pausa(false);
          return Erro();
        },
        6s, 5s);
    ASSERT_TRUE(vpn);
    EXPECT_EQ(vpn->causaAoCair, kVPN);
    EXPECT_EQ(vpn->q.Causa, kVPN) << vpn->q.Obs;
    EXPECT_GE(vpn->q.Segundos(), 5);
    EXPECT_NE(vpn->q.Obs.find(kNotaForaDaVpn), std::string::npos) << vpn->q.Obs;
    // Only the one outside probe of the opening left by the link.
    EXPECT_EQ(ecos.quantos() - antes, 1);

    // The operator fails while the tunnel is up: outside the tunnel nothing answers either.
    auto operadora = FalhaERepara(Falha::EnlaceRoteadorInternet, 6s);
    ASSERT_TRUE(operadora);
    EXPECT_EQ(operadora->q.Causa, kOperadora) << operadora->q.Obs;
    EXPECT_EQ(operadora->q.Obs.find(kNotaForaDaVpn), std::string::npos);
    Para();
  }
}

TEST_F(MonitorNoLab, SemVpnASondaDeForaNaoEnviaNada) {
  EcosNoEnlace ecos(*lab_);
  ASSERT_EQ(ecos.erro(), std::nullopt);
  std::atomic<int> fora{0};
  std::atomic<long> pedidos{0};  // echo requests to the first address the tests asked for
  Inicia([&](Monitor& m) {
    m.PingarFora = [&fora](std::chrono::milliseconds l) {
      ++fora;
      return pingForaDaVpn(l);
    };
    m.Pingar = [&pedidos](const Monitor::Enderecos& e, std::chrono::milliseconds l) {
      pedidos += std::count(e.begin(), e.end(), kAlvo1);
      return pingarPadrao(e, l);
    };
    // A learning of the path sends its bounded number of probes, no more.
    m.Tracar = [&pedidos](const std::string& destino) {
      if (destino == kAlvo1) pedidos += kMaxSaltos * kSondasPorSalto;
      return tracaCaminho(destino);
    };
  });
  auto r = FalhaERepara(Falha::EnlaceRoteadorInternet);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->q.Causa, kOperadora);
  Para();
  EXPECT_EQ(fora, 0);
  EXPECT_EQ(ecos.quantos(), pedidos.load()) << "a ping left the link that no test asked for";
}

}  // namespace
}  // namespace tarvex::lab
