/*
 * Builds a tunnel in the lab's home with ip commands, then runs a thread that takes packets from
 * the tun device and sends them out through c0 on a raw socket. Cria goes in order: device,
 * routes, filters, thread. When a step fails it returns null, and the destructor of the half-built
 * object removes the device, rules and return routes. The thread and its owner share only atomic
 * flags and a counter.
 */
#include "lab/tunel.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace tarvex::lab {

namespace {

// Must equal the fwmark in TabelaWg's rule: marked packets skip table 51820, so the forwarder's
// output does not loop back into tvpn.
constexpr int kMarcaWg = 51820;

std::vector<std::vector<std::string>> rotasDoModo(const std::string& casa, ModoTunel modo) {
  switch (modo) {
    case ModoTunel::TodoTrafego:
      return {{"ip", "-n", casa, "route", "add", "0.0.0.0/1", "dev", "tvpn"},
              {"ip", "-n", casa, "route", "add", "128.0.0.0/1", "dev", "tvpn"}};
    case ModoTunel::TabelaWg:
      // The order of the two rules matters: the one added last is looked up first. Main then still
      // answers for local networks, while its default route is suppressed and that traffic falls
      // through to table 51820.
      return {{"ip", "-n", casa, "route", "add", "default", "dev", "tvpn", "table", "51820"},
              {"ip", "-n", casa, "rule", "add", "not", "fwmark", "51820", "table", "51820"},
              {"ip", "-n", casa, "rule", "add", "table", "main", "suppress_prefixlength", "0"}};
    case ModoTunel::Dividido:
      return {{"ip", "-n", casa, "route", "add", "10.200.3.0/24", "dev", "tvpn"}};
  }
  return {};
}

}  // namespace

std::unique_ptr<TunelVpn> TunelVpn::Cria(Lab& lab, ModoTunel modo, std::string& erro) {
  std::unique_ptr<TunelVpn> t(new TunelVpn(lab));
  const std::string& casa = lab.Casa();
  std::vector<std::vector<std::string>> passos = {
      {"ip", "-n", casa, "tuntap", "add", "dev", "tvpn", "mode", "tun"},
      {"ip", "-n", casa, "addr", "add", "10.200.8.2/24", "dev", "tvpn"},
      {"ip", "-n", casa, "link", "set", "tvpn", "up"},
      // Replies to the tunnel's address come back by the router, as from a VPN server.
      {"ip", "-n", lab.Roteador(), "route", "add", "10.200.8.0/24", "via", "10.200.1.2"},
      {"ip", "-n", lab.Internet(), "route", "add", "10.200.8.0/24", "via", "10.200.2.1"},
  };
  for (auto& r : rotasDoModo(casa, modo))
    passos.push_back(r);
  for (const auto& p : passos) {
    if (Erro e = lab.Comando(p)) {
      erro = *e;
      return nullptr;
    }
  }
  // They arrive on the home's link for an address of the tunnel's.
  for (const char* chave : {"net/ipv4/conf/all/rp_filter", "net/ipv4/conf/c0/rp_filter",
                            "net/ipv4/conf/tvpn/rp_filter"}) {
    // The kernel uses the larger of the "all" and the interface's value, so both must be 0.
    if (Erro e = lab.Sysctl(casa, chave, "0")) {
      erro = *e;
      return nullptr;
    }
  }
  int tun = -1, saida = -1;
  Erro e = lab.Em(casa, [&] {
    tun = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (tun < 0) return;
    ifreq ifr{};
    // Without IFF_NO_PI each read would start with a packet-information prefix, and encaminha
    // expects the IP header at byte 0.
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(ifr.ifr_name, "tvpn", IFNAMSIZ - 1);
    if (::ioctl(tun, TUNSETIFF, &ifr) != 0) {
      ::close(tun);
      tun = -1;
      return;
    }
    // IPPROTO_RAW sends the packet with the IP header it already has, so the tunnel's source
    // address is kept.
    saida = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    if (saida < 0) return;
    // The client's own packets leave by the link and are not caught by its own routes.
    ::setsockopt(saida, SOL_SOCKET, SO_BINDTODEVICE, "c0", 2);
    ::setsockopt(saida, SOL_SOCKET, SO_MARK, &kMarcaWg, sizeof kMarcaWg);
    // The thread is started here so that it stays in the home's namespace.
    t->encaminhador_ = std::thread([tp = t.get(), tun, saida] { tp->encaminha(tun, saida); });
  });
  if (e || tun < 0 || saida < 0) {
    erro = e ? *e : "tun ou socket bruto";
    // Once started, the thread owns both descriptors and closes them itself; closing them here too
    // would be a double close.
    if (tun >= 0 && !t->encaminhador_.joinable()) ::close(tun);
    if (saida >= 0 && !t->encaminhador_.joinable()) ::close(saida);
    return nullptr;
  }
  return t;
}

void TunelVpn::encaminha(int tun, int saida) {
  std::vector<unsigned char> pacote(65536);
  while (!parar_) {
    pollfd p{tun, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::read(tun, pacote.data(), pacote.size());
    // The pause is tested after the read, so packets sent meanwhile are discarded instead of
    // waiting in the device for the pause to end.
    if (n < static_cast<ssize_t>(sizeof(iphdr)) || pausado_) continue;
    iphdr cab;
    std::memcpy(&cab, pacote.data(), sizeof cab);
    if (cab.version != 4) continue;
    sockaddr_in destino{};
    destino.sin_family = AF_INET;
    destino.sin_addr.s_addr = cab.daddr;
    if (::sendto(saida, pacote.data(), static_cast<size_t>(n), 0,
                 reinterpret_cast<sockaddr*>(&destino), sizeof destino) == n) {
      ++passaram_;
    }
  }
  ::close(tun);
  ::close(saida);
}

TunelVpn::~TunelVpn() {
  parar_ = true;
  // The thread uses this object's members and the device, so it must end before either goes; its
  // poll wakes within 100 ms to see parar_.
  if (encaminhador_.joinable()) encaminhador_.join();
  const std::string& casa = lab_.Casa();
  // The device takes its own routes with it. Results are ignored because some of these may not
  // exist, such as the rules outside TabelaWg.
  lab_.Comando({"ip", "-n", casa, "link", "del", "tvpn"});
  lab_.Comando({"ip", "-n", casa, "rule", "del", "not", "fwmark", "51820", "table", "51820"});
  lab_.Comando({"ip", "-n", casa, "rule", "del", "table", "main", "suppress_prefixlength", "0"});
  lab_.Comando({"ip", "-n", lab_.Roteador(), "route", "del", "10.200.8.0/24"});
  lab_.Comando({"ip", "-n", lab_.Internet(), "route", "del", "10.200.8.0/24"});
}

}  // namespace tarvex::lab
