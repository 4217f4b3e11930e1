/*
 * Carries the test servers' TCP traffic over POSIX sockets bound to the IPv4 loopback, with the
 * file descriptor itself as the handle. A listener reports its port, a poll comes before accept,
 * and the caller closes each descriptor it receives. The error text comes from errno, so it has to
 * be asked for before another call changes it.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "room/soquete.h"

namespace tarvex::teste {
namespace {

sockaddr_in loopback(uint16_t porta) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(porta);
  return a;
}

// Binding to port 0 lets the kernel choose, so the number can be asked for only after bind.
uint16_t portaDe(int s) {
  sockaddr_in a{};
  socklen_t tam = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &tam);
  return ntohs(a.sin_port);
}

}  // namespace

Soquete EscutaLocal(int fila, uint16_t& porta) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(0);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(s, fila);
  porta = portaDe(s);
  return s;
}

Soquete Aceita(Soquete escuta, int ms) {
  if (!Pronto(escuta, ms)) return kSemSoquete;
  int s = ::accept4(static_cast<int>(escuta), nullptr, nullptr, SOCK_CLOEXEC);
  return s < 0 ? kSemSoquete : s;
}

bool Pronto(Soquete s, int ms) {
  pollfd p{static_cast<int>(s), POLLIN, 0};
  // Hang-ups and errors count as ready too, so the read that follows may give 0 or -1.
  return ::poll(&p, 1, ms) > 0;
}

void LimiteDeEspera(Soquete s, int segundos) {
  timeval t{segundos, 0};
  ::setsockopt(static_cast<int>(s), SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  ::setsockopt(static_cast<int>(s), SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}

long Recebe(Soquete s, char* destino, size_t n) {
  for (;;) {
    ssize_t r = ::recv(static_cast<int>(s), destino, n, 0);
    // A signal that interrupts the wait before any byte arrives just restarts it; a time-out is
    // passed on as -1.
    if (r >= 0 || errno != EINTR) return r;
  }
}

long Envia(Soquete s, std::string_view dados) {
  for (;;) {
    ssize_t r = ::send(static_cast<int>(s), dados.data(), dados.size(), MSG_NOSIGNAL);
    if (r >= 0 || errno != EINTR) return r;
  }
}

void Desliga(Soquete s) {
  ::shutdown(static_cast<int>(s), SHUT_RDWR);
}

void Fecha(Soquete s) {
  ::close(static_cast<int>(s));
}

Soquete ConectaSemEsperar(uint16_t porta) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(porta);
  ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return s;
}

uint16_t PortaSemEscuta() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(0);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // Read before close, while the descriptor still holds the port.
  uint16_t porta = portaDe(s);
  ::close(s);
  return porta;
}

std::string_view UltimoErro() {
  return std::strerror(errno);
}

}  // namespace tarvex::teste
