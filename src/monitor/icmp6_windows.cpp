// IPv6 echo through iphlpapi (Icmp6SendEcho2), one handle per ping. Where the system gives no
// ICMPv6 handle (Wine has none) the time of a TCP handshake stands in, as on Linux without ICMP.
#include <winsock2.h>
#include <ws2tcpip.h>
// after winsock2.h
#include <windows.h>
// after windows.h
#include <iphlpapi.h>
// after iphlpapi.h
#include <icmpapi.h>
#include <netioapi.h>
#undef interface

#include <cstring>
#include <string>

#include "monitor/alca_icmp_windows.h"
#include "monitor/ip6.h"
#include "monitor/sondas_windows.h"

namespace tarvex {

namespace {

using std::chrono::milliseconds;
using Relogio = std::chrono::steady_clock;

// ICMPV6_ECHO_REPLY as Windows lays it out: the replying address (26 bytes, packed), then the
// status and the round-trip time in milliseconds.
constexpr size_t kStatus6 = 28, kTempo6 = 32;
constexpr unsigned kPortaHandshake = 53;

bool iniciaWinsock() {
  static const bool ok = [] {
    WSADATA dados;
    return WSAStartup(MAKEWORD(2, 2), &dados) == 0;
  }();
  return ok;
}

std::optional<sockaddr_in6> socket6(const Ip6& ip) {
  sockaddr_in6 s{};
  s.sin6_family = AF_INET6;
  std::memcpy(&s.sin6_addr, ip.bytes.data(), 16);
  if (ip.zona.empty()) return ip6LinkLocal(ip) ? std::nullopt : std::optional(s);
  char* fim = nullptr;
  unsigned long n = std::strtoul(ip.zona.c_str(), &fim, 10);
  s.sin6_scope_id = *fim == '\0' ? n : if_nametoindex(ip.zona.c_str());
  if (s.sin6_scope_id == 0) return std::nullopt;
  return s;
}

int handshake6(const sockaddr_in6& alvo, milliseconds limite) {
  if (!iniciaWinsock()) return -1;
  AlcaSocket dono(::socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP));
  if (!dono.valida()) return -1;
  const SOCKET s = dono.h();
  u_long semBloqueio = 1;
  ::ioctlsocket(s, FIONBIO, &semBloqueio);
  sockaddr_in6 destino = alvo;
  destino.sin6_port = htons(kPortaHandshake);
  const auto inicio = Relogio::now();
  int erro = 0;
  if (::connect(s, reinterpret_cast<sockaddr*>(&destino), sizeof destino) != 0) {
    erro = WSAGetLastError();
    if (erro == WSAEWOULDBLOCK) {
      erro = WSAETIMEDOUT;
      const auto resta = std::chrono::duration_cast<std::chrono::microseconds>(limite);
      timeval espera{static_cast<long>(resta.count() / 1'000'000),
                     static_cast<long>(resta.count() % 1'000'000)};
      fd_set escrita, falha;
      FD_ZERO(&escrita);
      FD_ZERO(&falha);
      FD_SET(s, &escrita);
      FD_SET(s, &falha);
      if (::select(0, nullptr, &escrita, &falha, &espera) > 0) {
        int tam = sizeof erro;
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&erro), &tam) != 0)
          erro = WSAGetLastError();
      }
    }
  }
  const auto fim = Relogio::now();
  linger semEspera{1, 0};  // reset, not a TIME_WAIT per cycle
  ::setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&semEspera),
               sizeof semEspera);
  dono.Fecha();
  if (erro != 0 && erro != WSAECONNREFUSED) return -1;
  return static_cast<int>(std::chrono::duration_cast<milliseconds>(fim - inicio).count());
}

}  // namespace

int pingUm6(const std::string& endereco, milliseconds limite) {
  auto ip = ip6DoTexto(endereco);
  if (!ip) return -1;
  auto destino = socket6(*ip);
  if (!destino) return -1;
  AlcaIcmp dono(Icmp6CreateFile());
  if (!dono.valida()) return handshake6(*destino, limite);
  const HANDLE icmp = dono.h();
  sockaddr_in6 origem{};  // the system picks the source
  origem.sin6_family = AF_INET6;
  char dados[] = "tarvex";
  alignas(8) unsigned char resposta[256] = {};
  const DWORD ms = limite.count() > 0 ? static_cast<DWORD>(limite.count()) : 0;
  DWORD n = Icmp6SendEcho2(icmp, nullptr, nullptr, nullptr, &origem, &*destino, dados,
                           sizeof dados - 1, nullptr, resposta, sizeof resposta, ms);
  dono.Fecha();
  ULONG status = 1;
  unsigned int tempo = 0;
  std::memcpy(&status, resposta + kStatus6, sizeof status);
  std::memcpy(&tempo, resposta + kTempo6, sizeof tempo);
  if (n == 0 || status != IP_SUCCESS) return -1;
  return static_cast<int>(tempo);
}

bool temRota6(const std::string& endereco) {
  auto ip = ip6DoTexto(endereco);
  if (!ip || !iniciaWinsock()) return false;
  auto destino = socket6(*ip);
  if (!destino) return false;
  destino->sin6_port = htons(kPortaHandshake);
  // Connecting a datagram socket only looks the route up: nothing is sent.
  AlcaSocket s(::socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP));
  return s.valida() &&
         ::connect(s.h(), reinterpret_cast<const sockaddr*>(&*destino), sizeof *destino) == 0;
}

}  // namespace tarvex
