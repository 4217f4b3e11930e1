// The IPv6 gateway on Linux: the kernel's own lookup tells whether the first IPv6 internet
// address has a route (a UDP socket connected to it sends nothing), /proc/net/ipv6_route which
// router the default route goes through.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "base/descritor_linux.h"
#include "monitor/ip6.h"
#include "monitor/ping6_linux.h"

namespace tarvex {

namespace {

bool temRota6(const std::string& destino) {
  auto alvo = enderecoSocket6(destino);
  if (!alvo) return false;
  alvo->sin6_port = htons(53);
  Descritor fd(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  return fd.valido() &&
         ::connect(fd.fd(), reinterpret_cast<const sockaddr*>(&*alvo), sizeof *alvo) == 0;
}

}  // namespace

std::string gatewayPadrao6() {
  const std::vector<std::string>& alvos = alvosInternet6();
  if (alvos.empty() || !temRota6(alvos.front())) return "";
  // This thread's own namespace: /proc/net follows the process's first thread.
  std::ifstream f("/proc/thread-self/net/ipv6_route");
  std::stringstream conteudo;
  conteudo << f.rdbuf();
  return decideGateway6(escolheGateway6(padroesDeIpv6Route(conteudo.str())), true);
}

}  // namespace tarvex
