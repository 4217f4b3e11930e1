// The lab's IPv6 path and its faults.
#include <filesystem>
#include <fstream>

#include "lab/lab.h"

namespace tarvex::lab {

// Gives a lab that already runs on IPv4 its IPv6 side, stopping at the first step that fails.
// Nothing is rolled back then, and a second call fails too, because "ip addr add" refuses an
// address that is already there.
Erro Lab::LigaIpv6() {
  const std::string& casa = nomes_[0];
  const std::string& rot = nomes_[1];
  const std::string& net = nomes_[2];
  for (const std::string& ns : nomes_) {
    // Addresses survive a link going down and coming back, as IPv4's do.
    for (const char* chave :
         {"net/ipv6/conf/all/keep_addr_on_down", "net/ipv6/conf/default/keep_addr_on_down"}) {
      if (Erro e = Sysctl(ns, chave, "1")) return e;
    }
  }
  const std::string& op1 = nomes_[3];
  const std::string& op2 = nomes_[4];
  // The home and the internet host are left out: they are end hosts and must not forward.
  for (const std::string* ns : {&rot, &op1, &op2}) {
    if (Erro e = Sysctl(*ns, "net/ipv6/conf/all/forwarding", "1")) return e;
  }
  // nodad: usable at once, no duplicate detection to wait for on links only the lab has.
  const std::vector<std::vector<std::string>> passos = {
      {"ip", "-n", casa, "addr", "add", "fd00:1::2/64", "dev", "c0", "nodad"},
      {"ip", "-n", rot, "addr", "add", "fd00:1::1/64", "dev", "r0", "nodad"},
      {"ip", "-n", rot, "addr", "add", "fe80::1/64", "dev", "r0", "nodad"},
      {"ip", "-n", rot, "addr", "add", "fd00:2::1/64", "dev", "r1", "nodad"},
      {"ip", "-n", op1, "addr", "add", "fd00:2::2/64", "dev", "o0", "nodad"},
      {"ip", "-n", op1, "addr", "add", "fd00:4::1/64", "dev", "o1", "nodad"},
      {"ip", "-n", op2, "addr", "add", "fd00:4::2/64", "dev", "p0", "nodad"},
      {"ip", "-n", op2, "addr", "add", "fd00:5::1/64", "dev", "p1", "nodad"},
      {"ip", "-n", net, "addr", "add", "fd00:5::2/64", "dev", "i0", "nodad"},
      {"ip", "-n", net, "addr", "add", "fd00:3::1/128", "dev", "lo"},
      {"ip", "-n", net, "addr", "add", "fd00:3::2/128", "dev", "lo"},
      {"ip", "-n", net, "addr", "add", "fd00:3::53/128", "dev", "lo"},
      {"ip", "-n", casa, "-6", "route", "add", "default", "via", "fe80::1", "dev", "c0"},
      {"ip", "-n", rot, "-6", "route", "add", "default", "via", "fd00:2::2"},
      {"ip", "-n", op1, "-6", "route", "add", "fd00:1::/64", "via", "fd00:2::1"},
      {"ip", "-n", op1, "-6", "route", "add", "default", "via", "fd00:4::2"},
      {"ip", "-n", op2, "-6", "route", "add", "fd00:1::/64", "via", "fd00:4::1"},
      {"ip", "-n", op2, "-6", "route", "add", "fd00:2::/64", "via", "fd00:4::1"},
      {"ip", "-n", op2, "-6", "route", "add", "default", "via", "fd00:5::2"},
      {"ip", "-n", net, "-6", "route", "add", "fd00:1::/64", "via", "fd00:5::1"},
      {"ip", "-n", net, "-6", "route", "add", "fd00:2::/64", "via", "fd00:5::1"},
  };
  // The order matters: a route is accepted only once its next hop is on a connected link, so
  // addresses come first. A packet from fd00:1::2 to fd00:3::1 follows default routes through
  // fe80::1, fd00:2::2, fd00:4::2 and fd00:5::2; the reply needs the explicit fd00:1::/64 routes
  // back through fd00:5::1, fd00:4::1 and fd00:2::1.
  for (const auto& p : passos) {
    if (Erro e = Comando(p)) return e;
  }
  for (const std::string& ns : nomes_) {
    // Rewritten in place: a resolv.conf already bound over /etc/resolv.conf sees it too.
    std::ofstream resolv(std::filesystem::path("/etc/netns") / ns / "resolv.conf");
    resolv << "nameserver " << kDns << "\nnameserver " << kDns6 << "\n";
    // Closing flushes the buffer, so a failed write shows in the stream state tested next.
    resolv.close();
    if (!resolv) return "não escrevi /etc/netns/" + ns + "/resolv.conf";
  }
  // Set only once addresses, routes and resolv.conf files are in place; from here aplicaIpv6
  // accepts faults, even if the DNS start below fails.
  ipv6_ = true;
  return iniciaDns(ModoDns::Normal);
}

// Applies the fault, or with desfaz true takes it back.
Erro Lab::aplicaIpv6(Falha f, bool desfaz) {
  if (!ipv6_) return "o laboratório não tem IPv6";
  const std::string& rot = Roteador();
  auto tabela = [&](const std::string& familia, const std::string& nome) -> Erro {
    if (desfaz)
      return Comando({"ip", "netns", "exec", rot, "nft", "delete", "table", familia, nome});
    // The chain has no rules, so its drop policy meets every forwarded packet of the table's
    // family: "ip6" leaves IPv4 flowing, "inet" stops both. Traffic to or from the router itself
    // does not pass the forward hook. Each fault has its own table, so one can be undone while the
    // other stays.
    return Comando({"ip", "netns", "exec", rot, "nft", "-f", "-"}, nullptr,
                   "table " + familia + " " + nome +
                       " {\n  chain passa {\n"
                       "    type filter hook forward priority 0; policy drop;\n  }\n}\n");
  };
  switch (f) {
    case Falha::Ipv6Bloqueado:
      return tabela("ip6", "tarvex_lab6");
    case Falha::OperadoraParada:
      return tabela("inet", "tarvex_lab_operadora");
    case Falha::SemRotaPadraoIpv6:
      // Undoing must add the same route LigaIpv6 made; the device is required because a link-local
      // next hop means nothing without one.
      return Comando({"ip", "-n", Casa(), "-6", "route", desfaz ? "add" : "del", "default", "via",
                      "fe80::1", "dev", "c0"});
    default:
      return "falha sem IPv6";
  }
}

const char* NomeDoModo(ModoIcmp modo) {
  switch (modo) {
    case ModoIcmp::Datagrama:
      return "Datagrama";
    case ModoIcmp::Bruto:
      return "Bruto";
    case ModoIcmp::Ajudante:
      return "Ajudante";
    case ModoIcmp::Tcp:
      return "Tcp";
    case ModoIcmp::Automatico:
      break;
  }
  // Reached by Automatico and by any value outside the enum.
  return "Automatico";
}

}  // namespace tarvex::lab
