#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/instante.h"
#include "base/sinal.h"
#include "monitor/aberta.h"
#include "records/trecho_operadora.h"

// The path beyond the home's router: the operator's first hop, learned with probes of growing TTL
// and pinged every cycle with the others, so an operator's outage can be placed on the line or
// deeper in the operator's network.
namespace tarvex {

// What answered the probes of one TTL toward the destination.
struct Salto {
  int ttl = 0;
  std::string endereco;  // dotted; empty when nothing answered in time
  bool destino = false;  // the destination itself answered: the path ends here
  bool operator==(const Salto&) const = default;
};

// Bounds of one learning: TTLs 1 to kMaxSaltos, kSondasPorSalto probes each, all sent at once
// and waited for together for kLimiteTrilha at most: 16 echo requests out.
inline constexpr int kMaxSaltos = 8;
inline constexpr int kSondasPorSalto = 2;
inline constexpr std::chrono::milliseconds kLimiteTrilha{1500};

// The hops toward destino (dotted IPv4), by the platform's probes; empty when nothing could be
// sent. Never more than kMaxSaltos, and nothing after the destination.
std::vector<Salto> tracaCaminho(const std::string& destino);

// The home's own addresses: RFC 1918 (10/8, 172.16/12, 192.168/16) and link-local (169.254/16).
// A private hop beyond the router is another router of the home (a modem in front of it, double
// NAT). The operator's shared space 100.64.0.0/10 (CGNAT) is not the home's: a hop there is the
// operator's.
bool enderecoDaCasa(uint32_t ip);
// An address a hop can have and be pinged at: not 0/8, loopback, multicast, reserved or broadcast.
bool enderecoDeSalto(uint32_t ip);

// The operator's first hop: the first hop that answered beyond the router (gw) and is not in the
// home's own network, the destination and the hops after it excluded. Hops that did not answer
// are passed over: their address is unknown and they cannot be pinged. Empty when none.
std::string primeiroDaOperadora(const std::string& gw, const std::vector<Salto>& caminho);

// The hop of one ICMP API reply to a probe of that TTL (Windows' IcmpSendEcho2 with its TTL
// option): a status of expired in transit names a hop, and so does an unreachable status from a
// router (it has no way further); success, or unreachable from the host itself, the destination.
// None for a timeout or any other status.
inline constexpr uint32_t kEstadoSucesso = 0;               // IP_SUCCESS
inline constexpr uint32_t kEstadoRedeInalcancavel = 11002;  // IP_DEST_NET_UNREACHABLE
inline constexpr uint32_t kEstadoHostInalcancavel = 11003;  // IP_DEST_HOST_UNREACHABLE
inline constexpr uint32_t kEstadoTtlExpirado = 11013;       // IP_TTL_EXPIRED_TRANSIT
std::optional<Salto> saltoDaResposta(int ttl, uint32_t estado, uint32_t endereco, uint32_t destino);

// The tarvex-ping helper's answer to a path request: one line per TTL from 1, "-" for silence,
// else the dotted address, followed by " fim" at the destination. At most kMaxSaltos lines are
// read; a line that does not read ends the reading.
std::vector<Salto> leSaidaTrilha(std::string_view saida);

// Where an operator's outage broke, from the cycles of the outage in which the first hop was
// pinged: answering in all of them is the operator's network, silent in all of them the line;
// a mix goes to whichever most cycles said (the line on a tie). Unknown without any.
TrechoOperadora trechoDoSalto(int respondeu, int calou);
// Counts one test of an open outage: the hop pinged in it (salto, its result) when it is the
// outage's own hop and the internet (net) did not answer.
void contaSalto(aberta& o, const std::string& salto, int net, int resultado);
// The clause of an outage's explanation: where it broke, with the hop's address; empty when the
// hop was unknown or never tested.
std::string trechoDaAberta(const aberta& o);

// The learning of the path and the first hop, off the monitor's cycle. The cycle tells it what
// the network is (Antes) and how the hop answered (Depois), on the monitor's task; a learning
// runs on the task of Roda, woken when one is needed. The hop is published once learned, and
// trusted for an outage's verdict only once it has answered an echo (some routers send
// time-exceeded and drop pings to themselves).
class Trilha {
 public:
  using Tracar = std::function<std::vector<Salto>(const std::string& destino)>;

  // A learning that found no hop is tried again after this; one that did is not repeated until
  // the network or the route changes, or the hop goes silent while the internet answers.
  static constexpr Duracao kReaprender = std::chrono::seconds(60);
  // Good cycles in a row with the hop silent after which it is forgotten (the path changed).
  static constexpr int kSilenciosParaEsquecer = 5;

  explicit Trilha(Tracar tracar);

  // The cycle's network (gateway, network name, VPN) and destination; gives the hop to ping in
  // this cycle, empty when none is known. A change of network or gateway forgets the hop and
  // asks for a learning; so does an unknown hop kReaprender after the last try. Nothing is
  // learned through a VPN (its hops are not the operator's) or without a gateway.
  std::string Antes(const std::string& gw, const std::string& rede, bool vpn,
                    const std::string& destino, const Instante& agora);
  // The hop's result in the cycle's test (-2 when not pinged) and whether the internet answered.
  void Depois(int salto, bool internet);
  // The hop has answered an echo since it was learned.
  bool Confirmado() const;
  // The hop as last published, from any task.
  std::string Atual() const;

  // A learning has been asked for and not yet begun.
  bool Pendente() const;
  // One learning, on the calling task, for the destination last asked for.
  void Aprende();
  // Learns whenever asked, until parar.
  void Roda(const Sinal& parar);

 private:
  Tracar tracar_;
  Despertador acorda_;
  mutable std::mutex mu_;             // guards what both tasks see: below
  std::string salto_;                 // the hop, empty when unknown
  std::string destino_, gwDoPedido_;  // of the learning asked for
  uint64_t geracao_ = 0;              // raised by every change of network: a late result is dropped
  bool pedido_ = false;

  // The monitor's task only.
  std::string chave_;
  std::optional<Instante> ultimoPedido_;
  bool confirmado_ = false;
  int silencios_ = 0;
  std::string saltoDoCiclo_;
  void pede(const std::string& gw, const std::string& destino, const Instante& agora);
};

}  // namespace tarvex
