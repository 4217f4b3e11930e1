// tarvex-ping: the ICMP echo helper for users who may open neither ping sockets nor raw ones.
// Installed with CAP_NET_RAW; it opens one raw socket, drops every capability and does the
// pings of one request, nothing else.
//
// Standard input: the time limit in milliseconds (1 to 10000) on the first line, optionally
// followed by a space and the interface the pings must leave by, then up to 16 addresses, one a
// line: IPv4 in dotted form, or IPv6 (a link-local one with "%" and its interface). Standard
// output: one line per address, in order, with the round-trip time in milliseconds or -1. Exit
// status 2 (with "sem-permissao") when the raw socket cannot be opened, 3 for a malformed request.
// A path request is "trilha" and the time limit on the first line, then one IPv4 address: the
// answer is one line per TTL from 1, "-" or the address that answered, with " fim" at the
// destination.
#include <arpa/inet.h>
#include <linux/capability.h>
#include <net/if.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/descritor_linux.h"
#include "monitor/icmp6_linux.h"
#include "monitor/icmp_linux.h"
#include "monitor/trilha_icmp_linux.h"

namespace {

constexpr size_t kMaxEntrada = 4096;
constexpr size_t kMaxEnderecos = 16;

bool soltaCapacidades() {
  __user_cap_header_struct cab{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct dados[2] = {};
  if (::syscall(SYS_capset, &cab, dados) != 0) return false;
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
}

std::vector<std::string> leLinhas() {
  std::string tudo;
  char bloco[512];
  while (tudo.size() <= kMaxEntrada) {
    ssize_t r = ::read(0, bloco, sizeof bloco);
    if (r < 0) return {};
    if (r == 0) break;
    tudo.append(bloco, static_cast<size_t>(r));
  }
  if (tudo.size() > kMaxEntrada) return {};
  std::vector<std::string> linhas;
  size_t ini = 0;
  while (ini < tudo.size()) {
    size_t fim = tudo.find('\n', ini);
    if (fim == std::string::npos) fim = tudo.size();
    std::string l = tudo.substr(ini, fim - ini);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (!l.empty()) linhas.push_back(l);
    ini = fim + 1;
  }
  return linhas;
}

// An IPv6 line: the address, and its interface after "%" (a name or a number).
bool leIpv6(const std::string& linha, sockaddr_in6& s) {
  if (linha.size() > 45 + 16) return false;
  s = sockaddr_in6{};
  s.sin6_family = AF_INET6;
  const size_t zona = linha.find('%');
  if (::inet_pton(AF_INET6, linha.substr(0, zona).c_str(), &s.sin6_addr) != 1) return false;
  if (IN6_IS_ADDR_V4MAPPED(&s.sin6_addr)) return false;  // IPv4's, which its own line takes
  if (zona == std::string::npos) return true;
  const std::string nome = linha.substr(zona + 1);
  char* fim = nullptr;
  unsigned long n = std::strtoul(nome.c_str(), &fim, 10);
  s.sin6_scope_id =
      !nome.empty() && *fim == '\0' ? static_cast<uint32_t>(n) : ::if_nametoindex(nome.c_str());
  return s.sin6_scope_id != 0;
}

long leLimite(const char* texto, const char** resto) {
  char* fim = nullptr;
  long limite = std::strtol(texto, &fim, 10);
  *resto = fim;
  if (fim == texto || limite < 1 || limite > tarvex::kLimiteAjudanteMs) return -1;
  return limite;
}

int trilha(int fd, const std::vector<std::string>& linhas) {
  const char* resto = nullptr;
  long limite = leLimite(linhas[0].c_str() + 7, &resto);
  in_addr a{};
  if (limite < 0 || *resto != '\0' || linhas.size() != 2 || linhas[1].size() > 15 ||
      ::inet_pton(AF_INET, linhas[1].c_str(), &a) != 1)
    return 3;
  for (const tarvex::Salto& s :
       tarvex::tracaNoBruto(fd, a.s_addr, std::chrono::milliseconds(limite)))
    std::printf("%s%s\n", s.endereco.empty() ? "-" : s.endereco.c_str(), s.destino ? " fim" : "");
  return std::fflush(stdout) == 0 ? 0 : 3;
}

}  // namespace

int main() {
  ::alarm(30);  // never lingers, whatever happens

  tarvex::Descritor socket(tarvex::abreIcmp(tarvex::TipoIcmp::Bruto));
  const int fd = socket.fd();
  if (!socket.valido()) {
    std::puts("sem-permissao");
    return 2;
  }
  tarvex::Descritor socket6(tarvex::abreIcmp6(tarvex::TipoIcmp::Bruto));  // none without IPv6
  const int fd6 = socket6.fd();
  if (!soltaCapacidades()) return 3;

  std::vector<std::string> linhas = leLinhas();
  if (linhas.empty() || linhas.size() > kMaxEnderecos + 1) return 3;
  constexpr std::string_view kTrilha = "trilha ";
  if (linhas[0].starts_with(kTrilha)) return trilha(fd, linhas);
  const char* fim = nullptr;
  long limite = leLimite(linhas[0].c_str(), &fim);
  if (limite < 0) return 3;
  if (*fim == ' ') {
    const std::string interface = fim + 1;
    // Tying a socket to an interface for the first time needs no privilege.
    if (interface.empty() || !tarvex::prendeInterface(fd, interface)) return 3;
    if (fd6 >= 0 && !tarvex::prendeInterface(fd6, interface)) return 3;
  } else if (*fim != '\0') {
    return 3;
  }

  std::vector<uint32_t> alvos;
  std::vector<sockaddr_in6> alvos6;
  // Index in alvos, or -2 - index in alvos6; -1: not an address.
  std::vector<int> posicao(linhas.size() - 1, -1);
  for (size_t i = 1; i < linhas.size(); ++i) {
    in_addr a{};
    sockaddr_in6 a6{};
    if (linhas[i].size() <= 15 && ::inet_pton(AF_INET, linhas[i].c_str(), &a) == 1) {
      posicao[i - 1] = static_cast<int>(alvos.size());
      alvos.push_back(a.s_addr);
    } else if (fd6 >= 0 && leIpv6(linhas[i], a6)) {
      posicao[i - 1] = -2 - static_cast<int>(alvos6.size());
      alvos6.push_back(a6);
    }
  }
  // Both families at once: the request costs one limit.
  std::vector<int> rtt6;
  std::thread seis;
  if (!alvos6.empty()) {
    seis = std::thread([&] {
      rtt6 =
          tarvex::ecoIcmp6(fd6, tarvex::TipoIcmp::Bruto, alvos6, std::chrono::milliseconds(limite));
    });
  }
  std::vector<int> rtt =
      tarvex::ecoIcmp(fd, tarvex::TipoIcmp::Bruto, alvos, std::chrono::milliseconds(limite));
  if (seis.joinable()) seis.join();
  socket.Fecha();
  socket6.Fecha();
  for (int p : posicao) {
    const int v = p >= 0    ? rtt[static_cast<size_t>(p)]
                  : p <= -2 ? rtt6[static_cast<size_t>(-2 - p)]
                            : -1;
    std::printf("%d\n", v);
  }
  return std::fflush(stdout) == 0 ? 0 : 3;
}
