#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/instante.h"
#include "base/sinal.h"
#include "monitor/aberta.h"
#include "monitor/estado_ipv6.h"
#include "monitor/motivo.h"
#include "monitor/papeis.h"
#include "monitor/sondas.h"
#include "monitor/sono.h"
#include "monitor/trilha.h"
#include "monitor/vigia_dns.h"
#include "records/amostra.h"
#include "records/detalhe.h"
#include "records/queda.h"

namespace tarvex {

// The report of one cycle.
struct Status {
  bool Online = true;  // no outage is open after this cycle
  std::string Causa;   // the cause found in this cycle, empty when it was good
  Instante Desde;      // start of the open outage, else the same as Agora
  Instante Agora;      // taken after the cycle's tests and decisions
  std::string Roteador;
  std::string Rede;                           // the network name last read
  Amostra Ping;                               // the cycle's last test
  SituacaoIpv6 Ipv6 = SituacaoIpv6::SemIpv6;  // IPv6 beside IPv4
  Instante Ipv6Desde;                         // start of its fall while it lasts
};

// What a probe test found.
struct Teste {
  std::string causa;  // empty when the internet answered
  Instante t;         // when the test began
  int rot = -2;
  int net = -1;
  int net6 = -2;   // the IPv6 addresses pinged beside IPv4: lowest reply, -1 none, -2 not pinged
  int salto = -2;  // the operator's first hop, when it was pinged
};

// The connectivity monitor. Everything it needs from the system comes through the function
// fields and everything it tells goes out through the Ao... callbacks; they all run on the task
// that calls Rodar, except Parar and temInternet. Set them before calling Rodar.
struct Monitor {
  using Pings = std::vector<int>;
  using Enderecos = std::vector<std::string>;

  static constexpr Duracao kEsperaCiclo = std::chrono::milliseconds(500);
  static constexpr std::chrono::milliseconds kLimitePing{800};
  static constexpr std::chrono::milliseconds kLimiteConfirma{600};
  static constexpr std::chrono::milliseconds kLimiteInicio{1000};
  static constexpr Duracao kSono = std::chrono::seconds(30);  // a longer gap between cycles
  static constexpr Duracao kRecentes = std::chrono::seconds(30);
  static constexpr Duracao kReleRede = std::chrono::seconds(15);
  // The Wi-Fi reader reads on its own only every so often: a fresh reading is asked for this
  // long before the name is read again, so that it is there in time.
  static constexpr Duracao kPedeAntes = std::chrono::seconds(1);
  static constexpr Duracao kDepoisDaVolta = std::chrono::seconds(15);

  Monitor() = default;
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  std::function<Instante()> Agora;
  // Waits for a duration or the stop signal; true when it was the stop signal.
  std::function<bool(Duracao)> Esperar;
  std::function<std::string()> Gateway;
  std::function<Pings(const Enderecos&, std::chrono::milliseconds)> Pingar;
  // The network name and signal, at once: the latest reading, never one made while waiting.
  std::function<std::pair<std::string, std::string>()> Info;
  // Asks for a fresh reading without waiting for it: on a new gateway and while an outage is
  // open, so that the closing's reading is about a cycle old.
  std::function<void()> PedeInfo;
  // The display as the system last told it; a cycle without network shortly after it went off
  // is the computer going to sleep, not an outage.
  std::function<EstadoTela()> Tela;
  std::function<bool()> VPN;
  // The first internet address pinged outside the VPN (-2 when it cannot be tried); asked only
  // while a VPN carries the traffic and the internet does not answer through it.
  std::function<int(std::chrono::milliseconds)> PingarFora;
  std::function<aparelhos(const std::string& rede, const std::string& gw)> Aparelhos;
  std::function<void(const std::string& rede, const std::string& gw)> AoRede;
  std::function<bool()> TestaDNS;
  std::function<void(const Status&)> AoAtualizar;
  // The closed outage, written, and why it was closed.
  std::function<void(const Queda&, MotivoFecho)> AoVoltar;
  std::function<void(const Instante& quando, const std::string& causa)> AoCair;
  std::function<void(const Instante& antes, const Instante& depois)> AoDormir;
  // The internet addresses of every test and the confirming test's extra one.
  Alvos alvos;
  // The DNS watchdog's wait, on its own task; by default on the stop signal.
  std::function<bool(Duracao)> EsperarDNS;
  // The hops toward an internet address, for the operator's first hop; learned on a task of its
  // own. None: no hop is learned.
  std::function<std::vector<Salto>(const std::string& destino)> Tracar;

  // IPv6: the gateway of its default route ("sem-gateway" without a router to ping, empty
  // without a route) and its two internet addresses. Beside IPv4 they are pinged with the
  // others and only followed (ipv6); alone they stand for IPv4's (soIpv6, set each cycle).
  std::function<std::string()> Gateway6;
  Enderecos alvos6;
  EstadoIpv6 ipv6;
  bool soIpv6 = false;
  bool comIpv6 = false;
  // IPv6's gateway as last read: reading it costs a route lookup and the whole IPv6 route table,
  // and no notice tells of its changes, so it is read again only when IPv4's changes, when the
  // last test over IPv6 failed, or kRelerRotas after the last reading.
  std::string gw6;
  std::string gw4Visto;
  Instante gw6Lido;
  bool releGateway6 = true;
  // The cycle's gateway: IPv4's, else IPv6's; sets soIpv6 and comIpv6.
  std::string gatewayDoCiclo();
  // Follows IPv6 beside IPv4 from the cycle's first test, and logs its falls and returns.
  void acompanhaIpv6(const Instante& agora, const Teste& t);
  void encerraIpv6(const Instante& quando, const std::string& motivo);

  std::shared_ptr<vigiaDNS> dns;   // created when the loop starts
  std::shared_ptr<Trilha> trilha;  // likewise, when there is Tracar
  std::mutex pingOK;
  bool internetOK = false;  // the last first test got an internet reply; under pingOK
  Sinal parar;
  std::once_flag pararUma;
  // Raised once Rodar, told to stop, has closed what was open and written its last line.
  Sinal terminou;
  std::optional<aberta> fora;
  std::deque<Amostra> recentes;  // the last 30 s, oldest first
  std::optional<gravacao> grav;

  // Runs the loop on the calling task until the stop signal, then closes what is open.
  void Rodar();
  // Raises the stop signal; callable from any task, only the first call counts.
  void Parar();
  bool temInternet();

  // Records one sample in recentes and in the recording, and saves a recording whose outage
  // ended 15 s or more before t.
  void guarda(const Instante& t, int rot, int net, int salto = -2);
  // Starts the recording of an outage that began at t, with the last 30 s as its lead-in.
  void comecaFlagrante(const Instante& t, const std::string& causa);
  // One probe test: router (when pingable), devices, internet, and the operator's first hop
  // when one is given; the cause of a dead internet.
  Teste testa(const std::string& gw, bool roteadorPingavel, std::chrono::milliseconds limite,
              bool extra, const aparelhos& ap, const std::string& salto = "");
  // Closes the open outage at fim.
  void fecha(const Instante& fim, MotivoFecho motivo);
};

// A monitor with the system's probes, no outage and a fresh stop signal.
std::unique_ptr<Monitor> NovoMonitor();

}  // namespace tarvex
