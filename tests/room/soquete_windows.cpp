/*
 * Does the test servers' loopback TCP work through Winsock, converting between SOCKET and the
 * portable integer handle at the edges. New sockets come from one helper that starts Winsock
 * first, since creation fails before WSAStartup. Connections are accepted after a WSAPoll wait,
 * and the caller closes what it receives.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

#include "room/soquete.h"

namespace tarvex::teste {
namespace {

void iniciaWinsock() {
  // A static local is initialised once, even when several threads arrive together, so later calls
  // skip the startup.
  static const bool ok = [] {
    WSADATA d;
    return WSAStartup(MAKEWORD(2, 2), &d) == 0;
  }();
  (void)ok;
}

SOCKET s_(Soquete s) {
  return static_cast<SOCKET>(s);
}

Soquete de(SOCKET s) {
  return s == INVALID_SOCKET ? kSemSoquete : static_cast<Soquete>(s);
}

sockaddr_in loopback(uint16_t porta) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(porta);
  return a;
}

uint16_t portaDe(SOCKET s) {
  sockaddr_in a{};
  int tam = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &tam);
  return ntohs(a.sin_port);
}

SOCKET novo() {
  iniciaWinsock();
  // Without the no-inherit flag a child process could hold a copy and keep a connection open after
  // this process closes it.
  return ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}

}  // namespace

Soquete EscutaLocal(int fila, uint16_t& porta) {
  SOCKET s = novo();
  sockaddr_in a = loopback(0);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(s, fila);
  porta = portaDe(s);
  return de(s);
}

Soquete Aceita(Soquete escuta, int ms) {
  if (!Pronto(escuta, ms)) return kSemSoquete;
  SOCKET s = ::accept(s_(escuta), nullptr, nullptr);
  if (s != INVALID_SOCKET) {
    // An accepted socket takes the listener's mode; ours block.
    u_long bloqueia = 0;
    ::ioctlsocket(s, FIONBIO, &bloqueia);
  }
  return de(s);
}

bool Pronto(Soquete s, int ms) {
  WSAPOLLFD p{s_(s), POLLRDNORM, 0};
  return ::WSAPoll(&p, 1, ms) > 0;
}

void LimiteDeEspera(Soquete s, int segundos) {
  // Winsock takes these limits as a DWORD of milliseconds, not a timeval: 10 s becomes 10000.
  DWORD ms = static_cast<DWORD>(segundos) * 1000;
  ::setsockopt(s_(s), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
  ::setsockopt(s_(s), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

long Recebe(Soquete s, char* destino, size_t n) {
  return ::recv(s_(s), destino, static_cast<int>(n), 0);
}

long Envia(Soquete s, std::string_view dados) {
  return ::send(s_(s), dados.data(), static_cast<int>(dados.size()), 0);
}

void Desliga(Soquete s) {
  ::shutdown(s_(s), SD_BOTH);
}

void Fecha(Soquete s) {
  ::closesocket(s_(s));
}

Soquete ConectaSemEsperar(uint16_t porta) {
  SOCKET s = novo();
  // Has to be set before connect, which would otherwise wait for the handshake.
  u_long naoBloqueia = 1;
  ::ioctlsocket(s, FIONBIO, &naoBloqueia);
  sockaddr_in a = loopback(porta);
  ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return de(s);
}

uint16_t PortaSemEscuta() {
  SOCKET s = novo();
  sockaddr_in a = loopback(0);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  uint16_t porta = portaDe(s);
  ::closesocket(s);
  return porta;
}

std::string_view UltimoErro() {
  // Owns the text behind the returned view; the next call on the same thread overwrites it.
  thread_local std::string texto;
  texto = "erro de soquete " + std::to_string(WSAGetLastError());
  return texto;
}

}  // namespace tarvex::teste
