/*
 * Pings a list of IPv6 addresses over one socket and collects the round-trip times in a single
 * shared wait. Each address gets its own sequence number while sending; a poll loop then drains
 * the socket and matches each reply to its address by that number and the source. The socket kind
 * passed to the ping must be the one the descriptor was opened with, as it decides whether the
 * identifier is checked. The caller keeps ownership of the descriptor, which is not closed here.
 */
#include "monitor/icmp6_linux.h"

#include <arpa/inet.h>
#include <netinet/icmp6.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvex {

namespace {

using Relogio = std::chrono::steady_clock;

constexpr const char* kCarga = kCargaIcmp.data();
constexpr size_t kTamCarga = kCargaIcmp.size();

}  // namespace

int abreIcmp6(TipoIcmp tipo) {
  int fd = ::socket(AF_INET6, (tipo == TipoIcmp::Datagrama ? SOCK_DGRAM : SOCK_RAW) | SOCK_CLOEXEC,
                    IPPROTO_ICMPV6);
  if (fd >= 0 && tipo == TipoIcmp::Bruto) {
    icmp6_filter filtro;
    // Blocking everything has to come first: done last, it would undo the pass for echo replies.
    ICMP6_FILTER_SETBLOCKALL(&filtro);
    ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &filtro);
    ::setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filtro, sizeof filtro);
  }
  return fd;
}

std::vector<int> ecoIcmp6(int fd, TipoIcmp tipo, const std::vector<sockaddr_in6>& alvos,
                          std::chrono::milliseconds limite) {
  std::vector<int> resultado(alvos.size(), -1);
  const auto prazo = Relogio::now() + limite;
  // Datagram sockets get their identifier from the kernel, which also sorts the replies.
  const uint16_t id = tipo == TipoIcmp::Bruto ? aleatorio16() : 0;
  const uint16_t seqBase = aleatorio16();
  std::vector<Relogio::time_point> enviado(alvos.size());
  std::vector<bool> pendente(alvos.size(), false);
  size_t faltam = 0;
  for (size_t i = 0; i < alvos.size(); ++i) {
    uint8_t pacote[sizeof(icmp6_hdr) + kTamCarga] = {};
    icmp6_hdr cab{};
    cab.icmp6_type = ICMP6_ECHO_REQUEST;
    cab.icmp6_id = htons(id);
    // The cast wraps past 65535: with a base of 65534 the third address gets 0. The matching loop
    // repeats the same cast, so both sides agree.
    cab.icmp6_seq = htons(static_cast<uint16_t>(seqBase + i));
    std::memcpy(pacote, &cab, sizeof cab);  // the kernel fills the checksum in
    std::memcpy(pacote + sizeof cab, kCarga, kTamCarga);
    enviado[i] = Relogio::now();
    pendente[i] =
        ::sendto(fd, pacote, sizeof pacote, 0, reinterpret_cast<const sockaddr*>(&alvos[i]),
                 sizeof alvos[i]) == static_cast<ssize_t>(sizeof pacote);
    faltam += pendente[i];
  }
  while (faltam > 0) {
    // Rounded up, so 0.4 ms left still waits 1 ms; rounded down it would be 0 and end the loop
    // before the deadline.
    auto resta = std::chrono::ceil<std::chrono::milliseconds>(prazo - Relogio::now()).count();
    if (resta <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(resta));
    if (n < 0 && errno != EINTR) break;
    // A timeout or a signal goes back to the deadline check, so interruptions do not lengthen the
    // wait.
    if (n <= 0) continue;
    for (;;) {
      uint8_t bloco[1500];
      sockaddr_in6 origem{};
      socklen_t tamOrigem = sizeof origem;
      ssize_t r = ::recvfrom(fd, bloco, sizeof bloco, MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&origem), &tamOrigem);
      if (r < 0) break;  // drained (or an error queued: the waiting goes on)
      const auto chegou = Relogio::now();
      // ICMPv6 sockets of both kinds read from the ICMP header on.
      if (static_cast<size_t>(r) < sizeof(icmp6_hdr) + kTamCarga) continue;
      icmp6_hdr cab;
      std::memcpy(&cab, bloco, sizeof cab);
      if (cab.icmp6_type != ICMP6_ECHO_REPLY || cab.icmp6_code != 0) continue;
      if (std::memcmp(bloco + sizeof cab, kCarga, kTamCarga) != 0) continue;
      if (tipo == TipoIcmp::Bruto && ntohs(cab.icmp6_id) != id) continue;
      const uint16_t seq = ntohs(cab.icmp6_seq);
      for (size_t i = 0; i < alvos.size(); ++i) {
        if (!pendente[i] || seq != static_cast<uint16_t>(seqBase + i) ||
            std::memcmp(&origem.sin6_addr, &alvos[i].sin6_addr, 16) != 0)
          continue;
        // A duplicate reply finds the flag cleared and matches nothing, so faltam drops once per
        // address.
        pendente[i] = false;
        --faltam;
        resultado[i] = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(chegou - enviado[i]).count());
        break;
      }
    }
  }
  return resultado;
}

}  // namespace tarvex
