/*
 * Sends ICMPv4 echo requests and times their replies, or sends a single one without waiting. A
 * ping draws a base sequence number, keeps each request as an Eco, sends them all and then polls
 * until none is pending or the deadline passes. The pending flag links the steps: a complete send
 * sets it and a matching reply clears it. Replies are matched by payload, sequence number and
 * source, and on raw sockets by identifier too, so the socket kind passed in must be the real one.
 * An interface has to be bound before sending to affect the requests.
 */
#include "monitor/icmp_linux.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/descritor_linux.h"

namespace tarvex {

namespace {

using Relogio = std::chrono::steady_clock;

constexpr const char* kCarga = kCargaIcmp.data();
constexpr size_t kTamCarga = kCargaIcmp.size();

// The Internet checksum: big-endian 16-bit words are summed, carries folded back in and the result
// inverted. Words 0xFFFF and 0x0002 sum to 0x10001, fold to 0x0002 and give 0xFFFD.
uint16_t somaVerificacao(const uint8_t* dados, size_t tamanho) {
  uint32_t soma = 0;
  for (size_t i = 0; i + 1 < tamanho; i += 2)
    soma += static_cast<uint32_t>(dados[i] << 8 | dados[i + 1]);
  // An odd last byte counts as the high half of a word padded with zero.
  if (tamanho % 2) soma += static_cast<uint32_t>(dados[tamanho - 1] << 8);
  // One fold can carry again, hence the loop: 0x1FFFF becomes 0x10000, then 1.
  while (soma >> 16)
    soma = (soma & 0xFFFF) + (soma >> 16);
  return static_cast<uint16_t>(~soma);
}

}  // namespace

uint16_t aleatorio16() {
  uint16_t v = 0;
  // Without blocking, the call fails instead of waiting for an unready random pool early in boot;
  // process id and clock then stand in.
  if (::getrandom(&v, sizeof v, GRND_NONBLOCK) != sizeof v) {
    v = static_cast<uint16_t>(::getpid() ^ Relogio::now().time_since_epoch().count());
  }
  return v;
}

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

namespace {

bool nomeInterfaceValido(const std::string& nome) {
  if (nome.empty() || nome.size() >= IFNAMSIZ) return false;
  for (char c : nome) {
    // Where char is signed, bytes from 0x80 up are negative and fail the comparison with the space
    // too.
    if (c == '/' || c == ':' || c <= ' ' || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

bool prendeInterface(int fd, const std::string& interface) {
  if (interface.empty()) return true;
  if (!nomeInterfaceValido(interface)) return false;
  return ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, interface.c_str(),
                      static_cast<socklen_t>(interface.size())) == 0;
}

namespace {

// One echo request in flight on one socket.
struct Eco {
  int fd = -1;
  // In network byte order, compared as it is with a reply's source; id and seq are in host order
  // and converted at the packet.
  uint32_t alvo = 0;
  uint16_t id = 0, seq = 0;
  Relogio::time_point enviado;
  bool pendente = false;
};

bool envia(Eco& e) {
  uint8_t pacote[sizeof(icmphdr) + kTamCarga] = {};
  icmphdr cab{};
  cab.type = ICMP_ECHO;
  cab.un.echo.id = htons(e.id);
  cab.un.echo.sequence = htons(e.seq);
  std::memcpy(pacote, &cab, sizeof cab);
  std::memcpy(pacote + sizeof cab, kCarga, kTamCarga);
  // Computed while the checksum field is still zero, as the sum requires, and written into the
  // packet afterwards.
  uint16_t soma = htons(somaVerificacao(pacote, sizeof pacote));
  std::memcpy(pacote + offsetof(icmphdr, checksum), &soma, sizeof soma);

  sockaddr_in destino{};
  destino.sin_family = AF_INET;
  destino.sin_addr.s_addr = e.alvo;
  // Taken before the send, so that a very fast reply cannot seem to arrive earlier than its
  // request left.
  e.enviado = Relogio::now();
  // A failed or short send leaves the request not pending: nobody waits for it and its result
  // stays -1.
  e.pendente = ::sendto(e.fd, pacote, sizeof pacote, 0, reinterpret_cast<sockaddr*>(&destino),
                        sizeof destino) == static_cast<ssize_t>(sizeof pacote);
  return e.pendente;
}

// Reads what waits on fd and settles the requests of ecos (all sent on fd) that it answers.
// Gives how many were settled.
size_t recebe(int fd, TipoIcmp tipo, std::vector<Eco*>& ecos, std::vector<int>& resultado,
              const std::vector<size_t>& posicao) {
  size_t resolvidos = 0;
  for (;;) {
    uint8_t bloco[1500];
    sockaddr_in origem{};
    socklen_t tamOrigem = sizeof origem;
    ssize_t r = ::recvfrom(fd, bloco, sizeof bloco, MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&origem), &tamOrigem);
    if (r < 0) return resolvidos;  // drained (or an error queued: the waiting goes on)
    const auto chegou = Relogio::now();
    const uint8_t* icmp = bloco;
    size_t tam = static_cast<size_t>(r);
    if (tipo == TipoIcmp::Bruto) {  // raw replies start with the IP header
      if (tam < sizeof(iphdr)) continue;
      // The low four bits give the header length in 32-bit words: 0x45 means 5 * 4 = 20 bytes, and
      // options make it longer.
      size_t cabIp = static_cast<size_t>(bloco[0] & 0x0F) * 4;
      // Without this check the subtraction below could wrap tam around to a huge size.
      if (cabIp < sizeof(iphdr) || tam < cabIp) continue;
      icmp += cabIp;
      tam -= cabIp;
    }
    if (tam < sizeof(icmphdr) + kTamCarga) continue;
    icmphdr cab;
    std::memcpy(&cab, icmp, sizeof cab);
    if (cab.type != ICMP_ECHOREPLY || cab.code != 0) continue;
    if (std::memcmp(icmp + sizeof cab, kCarga, kTamCarga) != 0) continue;
    for (size_t k = 0; k < ecos.size(); ++k) {
      Eco& e = *ecos[k];
      if (!e.pendente || ntohs(cab.un.echo.sequence) != e.seq || origem.sin_addr.s_addr != e.alvo)
        continue;
      // Datagram sockets get their identifier from the kernel, which also sorts the replies.
      if (tipo == TipoIcmp::Bruto && ntohs(cab.un.echo.id) != e.id) continue;
      e.pendente = false;
      ++resolvidos;
      // ecos holds just this socket's requests, so posicao translates index k into the place in
      // the full result list.
      resultado[posicao[k]] = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(chegou - e.enviado).count());
      break;
    }
  }
}

// Waits on every socket that still has a request in flight until all are answered or the
// deadline passes.
void esperaRespostas(TipoIcmp tipo, std::vector<Eco>& ecos, std::vector<int>& resultado,
                     Relogio::time_point prazo) {
  size_t faltam = 0;
  for (const Eco& e : ecos)
    faltam += e.pendente;
  std::vector<pollfd> fds;
  while (faltam > 0) {
    auto resta = std::chrono::ceil<std::chrono::milliseconds>(prazo - Relogio::now()).count();
    if (resta <= 0) return;
    // Rebuilt each round, so a socket with nothing left pending is no longer polled; one shared by
    // several requests is listed once.
    fds.clear();
    for (const Eco& e : ecos) {
      if (!e.pendente) continue;
      bool visto = false;
      for (const pollfd& p : fds)
        visto |= p.fd == e.fd;
      if (!visto) fds.push_back(pollfd{e.fd, POLLIN, 0});
    }
    int n = ::poll(fds.data(), fds.size(), static_cast<int>(resta));
    if (n < 0 && errno != EINTR) return;
    if (n <= 0) continue;
    for (const pollfd& p : fds) {
      if (!(p.revents & POLLIN)) continue;
      std::vector<Eco*> doSocket;
      std::vector<size_t> posicao;
      for (size_t i = 0; i < ecos.size(); ++i) {
        if (ecos[i].fd == p.fd) {
          doSocket.push_back(&ecos[i]);
          posicao.push_back(i);
        }
      }
      // recebe counts a request only when it turns from pending to settled, so faltam cannot drop
      // below zero on duplicates.
      faltam -= recebe(p.fd, tipo, doSocket, resultado, posicao);
    }
  }
}

}  // namespace

bool enviaEco(int fd, uint32_t alvo, uint16_t id, uint16_t seq) {
  // The Eco is temporary, so the send time is lost; reading and matching the reply is left to the
  // caller.
  Eco e{fd, alvo, id, seq, {}, false};
  return envia(e);
}

std::vector<int> ecoIcmp(int fd, TipoIcmp tipo, const std::vector<uint32_t>& alvos,
                         std::chrono::milliseconds limite) {
  std::vector<int> resultado(alvos.size(), -1);
  // Set before the first send, so time spent sending counts against the limit.
  const auto prazo = Relogio::now() + limite;
  // Datagram sockets get their identifier from the kernel; raw ones pick their own.
  const uint16_t id = tipo == TipoIcmp::Bruto ? aleatorio16() : 0;
  const uint16_t seqBase = aleatorio16();
  std::vector<Eco> ecos(alvos.size());
  for (size_t i = 0; i < alvos.size(); ++i) {
    ecos[i] = Eco{fd, alvos[i], id, static_cast<uint16_t>(seqBase + i), {}, false};
    envia(ecos[i]);
  }
  esperaRespostas(tipo, ecos, resultado, prazo);
  return resultado;
}

}  // namespace tarvex
