#pragma once

// The lab: network namespaces made for one test and removed after it, joined only to each
// other. The probes run inside them and meet nothing but the lab's own hosts.
//
//   casa (home)             roteador (router)          operadora (operator: two routers)
//  +------------------+    +-----------------------+   +----------------+  +----------------+
//  | c0 10.200.1.2/24 |----| r0 10.200.1.1/24      |   | op1            |  | op2            |
//  | default via .1.1 |veth| r1 100.64.0.2/24      |---| o0 100.64.0.1  |--| p0 100.64.1.2  |
//  | [tvpn: tun]      |    | default via 100.64.0.1|   | o1 100.64.1.1  |  | p1 10.200.2.1  |
//  +------------------+    +-----------------------+   +----------------+  +-------+--------+
//                                                                                  | veth
//   internet: i0 10.200.2.2/24, route to 10.200.1.0/24 via .2.1; on lo the probe   |
//   targets 10.200.3.1-3 and dnsmasq on 10.200.3.53 --------------------------------+
//
// The operator's addresses are its shared space (100.64.0.0/10, CGNAT), so its first hop beyond
// the home's router is 100.64.0.1. Every namespace forwards but the home and the internet.
//
// Nothing joins the lab to the machine's own namespace: no veth end there, no bridge, no NAT.
// Every namespace has /etc/netns/NAME/resolv.conf naming the lab's DNS. The DNS server answers
// every name under nip.io and sslip.io (the watchdog's wildcard services) and "no such name"
// for every other; other modes serve the DNS faults.
//
// Namespaces are named "tvxlab-<pid>-<n>-<role>"; a lab whose process is gone (a crashed test)
// is removed, with the processes left in it, when the next lab is made.

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "base/resultado.h"
#include "monitor/sondas_linux.h"

namespace tarvex::lab {

inline constexpr const char* kGateway = "10.200.1.1";
inline constexpr const char* kCasa = "10.200.1.2";
inline constexpr const char* kAlvo1 = "10.200.3.1";
inline constexpr const char* kAlvo2 = "10.200.3.2";
inline constexpr const char* kAlvo3 = "10.200.3.3";  // the confirming test's
inline constexpr const char* kDns = "10.200.3.53";
// The operator's two routers as a path from home shows them.
inline constexpr const char* kOperadora1 = "100.64.0.1";
inline constexpr const char* kOperadora2 = "100.64.1.2";
// "TARVEX_ALVOS" for the lab; every test binary that links the lab sets it before main.
inline constexpr const char* kAlvosLab = "10.200.3.1,10.200.3.2,10.200.3.3";
// IPv6, after LigaIpv6: the home's router by its link-local address, the internet host's.
inline constexpr const char* kGateway6 = "fe80::1%c0";
inline constexpr const char* kAlvo6a = "fd00:3::1";
inline constexpr const char* kAlvo6b = "fd00:3::2";
inline constexpr const char* kDns6 = "fd00:3::53";
inline constexpr const char* kAlvos6Lab = "fd00:3::1,fd00:3::2";  // "TARVEX_ALVOS6", likewise

enum class Falha {
  EnlaceCasaRoteador,      // the router's side of the home link down: no carrier at home
  InterfaceCasa,           // the home interface down: its address and routes go
  EnlaceRoteadorInternet,  // the router's uplink down: the operator's first router unreachable
  LinhaOperadora,          // the operator's first router's side of the home's line down
  DentroDaOperadora,       // the link between the operator's two routers down
  RoteadorIgnoraPing,      // the router drops pings to itself and still forwards
  DnsParado,               // the DNS server stopped
  DnsBloqueado,            // DNS packets dropped on the way (lookups time out)
  SemRotaPadrao,           // the home's default route removed
  SegundaRotaPadrao,       // another default route at home, metric 25 (the first gets 50)
  VpnTun,                  // a tun device with 0.0.0.0/1 and 128.0.0.0/1, on-link
  VpnTunComGateway,        // the same routes through a next hop on the tun
  VpnTabela51820,          // wg-quick's way: default route in table 51820 and two rules
  VpnDividida,             // a tun carrying only 10.200.3.0/24: the route lookup must use the
                           // first probe address, not a fixed one
  // After LigaIpv6:
  Ipv6Bloqueado,      // the router forwards no IPv6 (IPv4 goes on)
  OperadoraParada,    // the router forwards nothing of either family
  SemRotaPadraoIpv6,  // the home's IPv6 default route removed
};

enum class ModoDns {
  Normal,      // nip.io and sslip.io answer, every other name does not exist
  NadaExiste,  // every name does not exist
  Recusa,      // every query refused
  SoNipIo,     // nip.io answers; sslip.io queries are never answered
};

class Lab {
 public:
  // A fresh lab with its DNS server in Normal mode; null with the reason in erro.
  static std::unique_ptr<Lab> Cria(std::string& erro);
  ~Lab();
  Lab(const Lab&) = delete;
  Lab& operator=(const Lab&) = delete;

  const std::string& Casa() const { return nomes_[0]; }
  const std::string& Roteador() const { return nomes_[1]; }
  const std::string& Internet() const { return nomes_[2]; }
  const std::string& Operadora1() const { return nomes_[3]; }
  const std::string& Operadora2() const { return nomes_[4]; }
  // The home's interface index of c0 and of the tun device.
  int InterfaceCasa() const;
  int InterfaceTun() const;

  Erro Aplica(Falha f);
  Erro Desfaz(Falha f);
  Erro Dns(ModoDns modo);  // restarts the DNS server in that mode
  // IPv6 beside IPv4 on every link (fd00:1::/64 at home, the router's link-local fe80::1 as
  // its gateway, fd00:2::/64, fd00:4::/64 and fd00:5::/64 through the operator's two routers to the
  // internet host, which answers on fd00:3::1, ::2 and, for
  // DNS, ::53), the DNS server listening on both and every resolv.conf naming both.
  Erro LigaIpv6();
  // Writes a value under /proc/sys inside the namespace ("net/ipv4/ping_group_range").
  Erro Sysctl(const std::string& ns, const std::string& chave, const std::string& valor);
  // Runs a command (ip, nft...) from here; its output in saida.
  Erro Comando(const std::vector<std::string>& argv, std::string* saida = nullptr,
               const std::string& entrada = "");

  // Runs fn on a thread of its own that has entered the namespace (its network, and a mount
  // namespace of its own where /etc/resolv.conf is the lab's). Threads and processes that fn
  // starts are in there too. Does not run fn when entering fails.
  Erro Em(const std::string& ns, const std::function<void()>& fn) const;
  // Em(Casa()) with fn's value; a failure to enter fails the test.
  template <class F>
  auto NaCasa(F fn) const -> std::invoke_result_t<F> {
    std::invoke_result_t<F> r{};
    falhaSe(Em(Casa(), [&] { r = fn(); }));
    return r;
  }

 private:
  Lab() = default;
  Erro monta();
  Erro iniciaDns(ModoDns modo);
  void paraDns();
  int indice(const std::string& ns, const std::string& interface) const;
  static void falhaSe(const Erro& e);

  Erro aplicaIpv6(Falha f, bool desfaz);

  std::vector<std::string> nomes_;  // casa, roteador, internet, the operator's two
  int pidDns_ = -1;
  bool ipv6_ = false;
};

// Serves a test program's requests, a line each read from fd pedidos: "falha" and "repara" take
// the router's uplink down and up again, any other line goes to outro (unknown without it).
// Answers "ok" or "erro <why>" on fd respostas; returns when the test closes its end.
void AtendePedidos(Lab& lab, int pedidos, int respostas,
                   const std::function<Erro(const std::string&)>& outro = {});

// Two labs' internet hosts joined by a link of their own: `relay` (an address on b's internet
// host) is reached from a's, whose traffic leaves under its own address on that link (both labs
// use the same private addresses). For two homes in one room.
Erro LigaInternets(Lab& a, Lab& b, const std::string& relay);

// Runs fn on a thread of its own in a new, empty network namespace (as `unshare -n`).
Erro EmRedeIsolada(const std::function<void()>& fn);

// The name of a way of pinging, for tests run in each.
const char* NomeDoModo(ModoIcmp modo);

// The tarvex-ping helper of this build tree.
std::string AjudanteConstruido();

}  // namespace tarvex::lab
