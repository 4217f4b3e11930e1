// The IPv6 gateway from iphlpapi: the default routes of GetIpForwardTable2, and whether the
// first IPv6 internet address has a route at all (Wine lists no IPv6 routes but routes IPv6).
#include <winsock2.h>
#include <ws2tcpip.h>
// after winsock2.h
#include <windows.h>
// after windows.h
#include <iphlpapi.h>
#undef interface

#include <cstring>
#include <string>

#include "monitor/ip6.h"
#include "monitor/sondas_windows.h"

namespace tarvex {

std::string gatewayPadrao6() {
  const std::vector<std::string>& alvos = alvosInternet6();
  if (alvos.empty() || !temRota6(alvos.front())) return "";
  std::vector<Rota6> padroes;
  PMIB_IPFORWARD_TABLE2 tabela = nullptr;
  if (GetIpForwardTable2(AF_INET6, &tabela) == NO_ERROR && tabela) {
    for (ULONG i = 0; i < tabela->NumEntries; ++i) {
      const MIB_IPFORWARD_ROW2& r = tabela->Table[i];
      if (r.DestinationPrefix.Prefix.si_family != AF_INET6 || r.DestinationPrefix.PrefixLength)
        continue;
      Rota6 p;
      if (r.NextHop.si_family == AF_INET6)
        std::memcpy(p.proximo.bytes.data(), &r.NextHop.Ipv6.sin6_addr, 16);
      p.zona = std::to_string(r.InterfaceIndex);
      p.metrica = r.Metric;
      padroes.push_back(std::move(p));
    }
    FreeMibTable(tabela);
  }
  return decideGateway6(escolheGateway6(padroes), true);
}

}  // namespace tarvex
