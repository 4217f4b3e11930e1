#include "monitor/icmp_linux.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvex {

namespace {

using Relogio = std::chrono::steady_clock;

constexpr char kCarga[] = "tarvex";  // the request data, without terminator
constexpr size_t kTamCarga = sizeof kCarga - 1;
constexpr int kFiltroIcmp = 1;  // ICMP_FILTER of <linux/icmp.h>, which clashes with glibc's

uint16_t somaVerificacao(const uint8_t* dados, size_t tamanho) {
  uint32_t soma = 0;
  for (size_t i = 0; i + 1 < tamanho; i += 2)
    soma += static_cast<uint32_t>(dados[i] << 8 | dados[i + 1]);
  if (tamanho % 2) soma += static_cast<uint32_t>(dados[tamanho - 1] << 8);
  while (soma >> 16)
    soma = (soma & 0xFFFF) + (soma >> 16);
  return static_cast<uint16_t>(~soma);
}

uint16_t aleatorio16() {
  uint16_t v = 0;
  if (::getrandom(&v, sizeof v, GRND_NONBLOCK) != sizeof v) {
    v = static_cast<uint16_t>(::getpid() ^ Relogio::now().time_since_epoch().count());
  }
  return v;
}

}  // namespace

int abreIcmp(TipoIcmp tipo) {
  int fd = ::socket(AF_INET, (tipo == TipoIcmp::Datagrama ? SOCK_DGRAM : SOCK_RAW) | SOCK_CLOEXEC,
                    IPPROTO_ICMP);
  if (fd >= 0 && tipo == TipoIcmp::Bruto) {
    // A raw socket sees every ICMP packet of the host; echo replies are all it needs.
    uint32_t filtro = ~(1u << ICMP_ECHOREPLY);
    ::setsockopt(fd, SOL_RAW, kFiltroIcmp, &filtro, sizeof filtro);
  }
  return fd;
}

std::vector<int> ecoIcmp(int fd, TipoIcmp tipo, const std::vector<uint32_t>& alvos,
                         std::chrono::milliseconds limite) {
  std::vector<int> resultado(alvos.size(), -1);
  std::vector<Relogio::time_point> enviado(alvos.size());
  std::vector<bool> pendente(alvos.size(), false);
  const auto prazo = Relogio::now() + limite;

  // Datagram sockets get their identifier from the kernel; raw ones pick their own.
  const uint16_t id = tipo == TipoIcmp::Bruto ? aleatorio16() : 0;
  const uint16_t seqBase = aleatorio16();
  size_t faltam = 0;
  for (size_t i = 0; i < alvos.size(); ++i) {
    uint8_t pacote[sizeof(icmphdr) + kTamCarga] = {};
    icmphdr cab{};
    cab.type = ICMP_ECHO;
    cab.code = 0;
    cab.un.echo.id = htons(id);
    cab.un.echo.sequence = htons(static_cast<uint16_t>(seqBase + i));
    std::memcpy(pacote, &cab, sizeof cab);
    std::memcpy(pacote + sizeof cab, kCarga, kTamCarga);
    uint16_t soma = htons(somaVerificacao(pacote, sizeof pacote));
    std::memcpy(pacote + offsetof(icmphdr, checksum), &soma, sizeof soma);

    sockaddr_in destino{};
    destino.sin_family = AF_INET;
    destino.sin_addr.s_addr = alvos[i];
    enviado[i] = Relogio::now();
    if (::sendto(fd, pacote, sizeof pacote, 0, reinterpret_cast<sockaddr*>(&destino),
                 sizeof destino) == static_cast<ssize_t>(sizeof pacote)) {
      pendente[i] = true;
      ++faltam;
    }
  }

  while (faltam > 0) {
    auto resta = std::chrono::ceil<std::chrono::milliseconds>(prazo - Relogio::now()).count();
    if (resta <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(resta));
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    while (faltam > 0) {
      uint8_t bloco[1500];
      sockaddr_in origem{};
      socklen_t tamOrigem = sizeof origem;
      ssize_t r = ::recvfrom(fd, bloco, sizeof bloco, MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&origem), &tamOrigem);
      if (r < 0) break;  // drained (or an error queued: the waiting goes on to the limit)
      const auto chegou = Relogio::now();
      const uint8_t* icmp = bloco;
      size_t tam = static_cast<size_t>(r);
      if (tipo == TipoIcmp::Bruto) {  // raw replies start with the IP header
        if (tam < sizeof(iphdr)) continue;
        size_t cabIp = static_cast<size_t>(bloco[0] & 0x0F) * 4;
        if (cabIp < sizeof(iphdr) || tam < cabIp) continue;
        icmp += cabIp;
        tam -= cabIp;
      }
      if (tam < sizeof(icmphdr) + kTamCarga) continue;
      icmphdr cab;
      std::memcpy(&cab, icmp, sizeof cab);
      if (cab.type != ICMP_ECHOREPLY || cab.code != 0) continue;
      if (tipo == TipoIcmp::Bruto && ntohs(cab.un.echo.id) != id) continue;
      if (std::memcmp(icmp + sizeof cab, kCarga, kTamCarga) != 0) continue;
      size_t i = static_cast<uint16_t>(ntohs(cab.un.echo.sequence) - seqBase);
      if (i >= alvos.size() || !pendente[i] || origem.sin_addr.s_addr != alvos[i]) continue;
      pendente[i] = false;
      --faltam;
      resultado[i] = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(chegou - enviado[i]).count());
    }
  }
  return resultado;
}

}  // namespace tarvex
