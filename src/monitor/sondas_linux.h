#pragma once

// The Linux pieces behind sondas.h, open to the tests.
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/descritor_linux.h"
#include "monitor/sondas.h"

namespace tarvex {

// ---- ICMP echo.

// How a ping is sent. Automatico takes the first that works, in this order: a ping socket, a
// raw socket, the tarvex-ping helper, and last the time of a TCP handshake (with a hint on
// standard error, once, on how to enable ICMP).
enum class ModoIcmp { Automatico, Datagrama, Bruto, Ajudante, Tcp };

// The mode named by "TARVEX_ICMP" ("datagrama", "bruto", "ajudante", "tcp"), read once;
// Automatico when unset or anything else.
ModoIcmp modoIcmpPedido();
// What Automatico would use now, in this thread's network namespace and privileges.
ModoIcmp modoIcmpDisponivel();

// With an interface, the ping leaves through it whatever the routes prefer.
int pingUmModo(ModoIcmp modo, const std::string& endereco, std::chrono::milliseconds limite,
               const std::string& interface = "");
std::vector<int> pingarModo(ModoIcmp modo, const std::vector<std::string>& enderecos,
                            std::chrono::milliseconds limite);

// The helper program; by default "tarvex-ping" beside the running program.
void defineAjudantePing(std::string caminho);
std::string caminhoAjudantePing();

// The TCP port whose handshake stands in for a ping: a refused connection answers too.
constexpr int kPortaTcp = 53;

// ---- Routes (rtnetlink).

// The route the kernel would take to the address, every table and rule considered; none when
// there is no route.
std::optional<Rota> melhorRota(uint32_t destino);
// Unicast IPv4 routes of every table except the local one, in the kernel's order; none when
// the table cannot be read.
std::optional<std::vector<Rota>> tabelaDeRotas();

// Tells whether routes, rules, links or addresses may have changed in the calling thread's
// network namespace since the last call: the kernel's own change notices, so the gateway
// need not be asked for every second. Made per thread, in the namespace the thread is in.
class VigiaRotas {
 public:
  VigiaRotas();
  // True after any notice, a lost one (the queue overflowed) or when there is no socket.
  bool Mudou();

 private:
  Descritor fd_;
};

// ---- Wi-Fi.

using Prazo = std::chrono::steady_clock::time_point;
using NomeESinal = std::pair<std::string, std::string>;

// The total time a Wi-Fi reading may take.
constexpr std::chrono::milliseconds kLimiteWifi{3000};

// NetworkManager on the D-Bus at that address: the primary connection's Wi-Fi access point,
// else any connected one. None when NetworkManager does not answer in time.
std::optional<NomeESinal> wifiPeloNetworkManager(const std::string& barramento, Prazo prazo);
// nmcli's terse output; none when nmcli cannot run or fails.
std::optional<NomeESinal> wifiPeloNmcli(Prazo prazo);
// iw, for the interfaces of /proc/net/wireless (only the signal without iw).
NomeESinal wifiPeloIw(Prazo prazo);
// The readers in that order, the first that answers wins.
NomeESinal leWifi(const std::string& barramento, Prazo prazo);

// ---- DNS.

// A lookup's c-ares status means a DNS server answered: found, or the name does not exist.
bool dnsRespondeu(int statusAres);
// Looks up every name at once, each limited to `limite`; true at the first that a server
// answers, false when all have failed.
bool algumNomeResponde(const std::vector<std::string>& nomes, std::chrono::milliseconds limite);

}  // namespace tarvex
