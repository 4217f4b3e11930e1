/*
 * Blocking IPv4 sockets and a minimal HTTP/1.1 reply reader. The caller owns the descriptor that
 * ConectaLoopback returns and can hand it to PedidoNa; PedidoNa does not close it.
 */
#include "apoio/conexao_crua.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace tarvex::teste {

int ConectaLoopback(int porta) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(porta));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (s >= 0) ::close(s);
    return -1;
  }
  return s;
}

int PedidoNa(int s, const std::string& pedido) {
  if (::send(s, pedido.data(), pedido.size(), MSG_NOSIGNAL) < 0) return 0;
  timeval limite{5, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limite, sizeof limite);
  std::string r;
  char bloco[4096];
  for (;;) {
    const size_t fim = r.find("\r\n\r\n");
    if (fim != std::string::npos) {
      const size_t cl = r.find("Content-Length: ");
      // 16 is the length of the header name with its colon and space; without that header the
      // reply counts as complete at the blank line.
      const size_t corpo = cl == std::string::npos ? 0 : std::stoul(r.substr(cl + 16));
      // With fim at 100 and a 20-byte body, r must reach 124 bytes.
      if (r.size() >= fim + 4 + corpo) break;
    }
    const ssize_t n = ::recv(s, bloco, sizeof bloco, 0);
    if (n <= 0) return 0;
    r.append(bloco, static_cast<size_t>(n));
  }
  return r.starts_with("HTTP/1.1 ") ? std::atoi(r.substr(9, 3).c_str()) : 0;
}

}  // namespace tarvex::teste
