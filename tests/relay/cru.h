#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "apoio_relay.h"

namespace tarvex::relay::teste {

// A socket of our own, from a loopback address of its choice: the caps count sources.
class Cru {
 public:
  Cru(const std::string& de, uint16_t porta, int recepcao = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (recepcao) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &recepcao, sizeof recepcao);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, de.c_str(), &a.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    a.sin_port = htons(porta);
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Cru() { ::close(fd_); }
  // Sends an upgrade to `sala` (after `antes`, with `cabecalhos`) and returns the status line
  // of the answer: empty when the relay closed without one.
  std::string Upgrade(const std::string& sala, int membro, const std::string& cabecalhos = "",
                      const std::string& antes = "") {
    if (!ok_) return "sem conexão";
    std::string p = antes + "GET /v1/sala/" + sala + "?membro=" + MembroTeste(membro) +
                    "&perfil=AAAA HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n"
                    "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                    "Sec-WebSocket-Version: 13\r\n" +
                    cabecalhos + "\r\n";
    if (::send(fd_, p.data(), p.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(p.size())) return "";
    std::string r;
    char c;
    while (r.find("\r\n\r\n") == std::string::npos) {
      pollfd pf{fd_, POLLIN, 0};
      if (::poll(&pf, 1, 5000) != 1 || ::recv(fd_, &c, 1, 0) != 1) break;
      r += c;
    }
    return r.substr(0, r.find("\r\n"));
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

inline constexpr std::string_view k101 = "HTTP/1.1 101 Switching Protocols";
inline constexpr std::string_view k429 = "HTTP/1.1 429 Too Many Requests";

}  // namespace tarvex::relay::teste
