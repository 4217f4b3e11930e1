// tarvex-ping: the ICMP echo helper for users who may open neither ping sockets nor raw ones.
// Installed with CAP_NET_RAW; it opens one raw socket, drops every capability and does the
// pings of one request, nothing else.
//
// Standard input: the time limit in milliseconds (1 to 10000) on the first line, optionally
// followed by a space and the interface the pings must leave by, then up to 16 IPv4 addresses
// in dotted form, one a line. Standard output: one line per address, in order,
// with the round-trip time in milliseconds or -1. Exit status 2 (with "sem-permissao") when the
// raw socket cannot be opened, 3 for a malformed request.
#include <arpa/inet.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/descritor_linux.h"
#include "monitor/icmp_linux.h"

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

}  // namespace

int main() {
  ::alarm(30);  // never lingers, whatever happens

  tarvex::Descritor socket(tarvex::abreIcmp(tarvex::TipoIcmp::Bruto));
  const int fd = socket.fd();
  if (!socket.valido()) {
    std::puts("sem-permissao");
    return 2;
  }
  if (!soltaCapacidades()) return 3;

  std::vector<std::string> linhas = leLinhas();
  if (linhas.empty() || linhas.size() > kMaxEnderecos + 1) return 3;
  char* fim = nullptr;
  long limite = std::strtol(linhas[0].c_str(), &fim, 10);
  if (fim == linhas[0].c_str() || limite < 1 || limite > tarvex::kLimiteAjudanteMs) return 3;
  if (*fim == ' ') {
    const std::string interface = fim + 1;
    // Tying a socket to an interface for the first time needs no privilege.
    if (interface.empty() || !tarvex::prendeInterface(fd, interface)) return 3;
  } else if (*fim != '\0') {
    return 3;
  }

  std::vector<uint32_t> alvos;
  std::vector<int> posicao(linhas.size() - 1, -1);  // index in alvos, -1: not an address
  for (size_t i = 1; i < linhas.size(); ++i) {
    in_addr a{};
    if (linhas[i].size() <= 15 && ::inet_pton(AF_INET, linhas[i].c_str(), &a) == 1) {
      posicao[i - 1] = static_cast<int>(alvos.size());
      alvos.push_back(a.s_addr);
    }
  }
  std::vector<int> rtt =
      tarvex::ecoIcmp(fd, tarvex::TipoIcmp::Bruto, alvos, std::chrono::milliseconds(limite));
  socket.Fecha();
  for (int p : posicao)
    std::printf("%d\n", p < 0 ? -1 : rtt[static_cast<size_t>(p)]);
  return std::fflush(stdout) == 0 ? 0 : 3;
}
