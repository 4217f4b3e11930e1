/*
 * Finds the routers on the way to an address by sending echo requests whose TTL runs out hop by
 * hop and noting who reports it. tracaIcmp picks the way: one ping socket per probe, read through
 * its error queue, or one raw socket whose replies are sorted by id and sequence number. Both ways
 * send the whole batch first, then poll and feed a Respostas until it is complete or the deadline,
 * taken before the first send, has passed. Addresses stay in network byte order until Respostas
 * turns them into text.
 */
#include "monitor/trilha_icmp_linux.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/descritor_linux.h"
#include "monitor/resposta_icmp.h"

namespace tarvex {

namespace {

using Relogio = std::chrono::steady_clock;
constexpr int kSondas = kMaxSaltos * kSondasPorSalto;

// Probes are numbered from 0 in TTL order: 0 and 1 get TTL 1, 10 and 11 get TTL 6, 14 and 15 get
// TTL 8.
int ttlDaSonda(int sonda) {
  return sonda / kSondasPorSalto + 1;
}

std::string texto(uint32_t ip) {
  char t[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = ip;
  ::inet_ntop(AF_INET, &a, t, sizeof t);
  return t;
}

// What each TTL got, and when the waiting may end.
struct Respostas {
  std::vector<Salto> porTtl;  // index ttl - 1
  int ttlDestino = 0;         // the smallest TTL the destination answered, 0 while none did

  Respostas() : porTtl(kMaxSaltos) {
    for (int i = 0; i < kMaxSaltos; ++i)
      porTtl[static_cast<size_t>(i)].ttl = i + 1;
  }
  // The first answer for a TTL stands and a later one is dropped. Probes sent past the destination
  // are answered by it too, in whatever order, so the smallest TTL is kept: answers at 7, then 5,
  // then 6 leave ttlDestino at 5.
  void anota(int ttl, uint32_t quem, bool destino) {
    if (ttl < 1 || ttl > kMaxSaltos) return;
    Salto& s = porTtl[static_cast<size_t>(ttl - 1)];
    if (!s.endereco.empty()) return;
    s.endereco = texto(quem);
    s.destino = destino;
    if (destino && (ttlDestino == 0 || ttl < ttlDestino)) ttlDestino = ttl;
  }
  // A silent hop before the destination keeps this false, and the caller then waits out its limit.
  // With the destination at TTL 5, slots 6 to 8 no longer matter.
  bool completas() const {
    const int ate = ttlDestino ? ttlDestino : kMaxSaltos;
    for (int i = 0; i < ate; ++i) {
      if (porTtl[static_cast<size_t>(i)].endereco.empty()) return false;
    }
    return true;
  }
  std::vector<Salto> caminho() const {
    std::vector<Salto> c(porTtl.begin(), porTtl.begin() + (ttlDestino ? ttlDestino : kMaxSaltos));
    return c;
  }
};

// Rounded up, so 0.3 ms left is still a wait of 1 ms; 0 means the deadline has passed and the
// callers stop.
int esperaAte(Relogio::time_point prazo) {
  auto resta = std::chrono::ceil<std::chrono::milliseconds>(prazo - Relogio::now()).count();
  return resta > 0 ? static_cast<int>(resta) : 0;
}

// A ping socket: the destination's reply on its normal queue, a router's error on its error queue.
void leDatagrama(int fd, int ttl, uint16_t seq, uint32_t destino, Respostas& r) {
  uint8_t bloco[576];
  sockaddr_in origem{};
  socklen_t tam = sizeof origem;
  ssize_t n =
      ::recvfrom(fd, bloco, sizeof bloco, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&origem), &tam);
  // A ping socket hands over the ICMP message without its IP header: the type at byte 0, the
  // sequence number in bytes 6 and 7, high byte first.
  if (n >= 8 && bloco[0] == kIcmpEco && origem.sin_addr.s_addr == destino &&
      static_cast<uint16_t>(bloco[6] << 8 | bloco[7]) == seq)
    r.anota(ttl, destino, true);

  for (;;) {
    uint8_t dados[576];
    alignas(cmsghdr) uint8_t controle[512];
    iovec iov{dados, sizeof dados};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = controle;
    msg.msg_controllen = sizeof controle;
    // The data returned is the request that failed; who reported it is in the control messages.
    // With the queue empty the call fails, which ends the loop.
    n = ::recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (n < 0) return;
    auto enviado = seqDoPedido(dados, static_cast<size_t>(n));
    if (!enviado || *enviado != seq) continue;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_IP || c->cmsg_type != IP_RECVERR) continue;
      // The router's address lies right behind the sock_extended_err, so both must be there before
      // either is copied.
      if (c->cmsg_len < CMSG_LEN(sizeof(sock_extended_err) + sizeof(sockaddr_in))) continue;
      sock_extended_err erro;
      std::memcpy(&erro, CMSG_DATA(c), sizeof erro);
      if (erro.ee_origin != SO_EE_ORIGIN_ICMP) continue;
      if (erro.ee_type != kIcmpTempoEsgotado && erro.ee_type != kIcmpInalcancavel) continue;
      sockaddr_in quem;
      std::memcpy(&quem, CMSG_DATA(c) + sizeof erro, sizeof quem);
      if (quem.sin_family != AF_INET) continue;
      r.anota(ttl, quem.sin_addr.s_addr, quem.sin_addr.s_addr == destino);
    }
  }
}

std::vector<Salto> pelosDatagramas(uint32_t destino, std::chrono::milliseconds limite) {
  const auto prazo = Relogio::now() + limite;
  struct Sonda {
    Descritor fd;
    int ttl = 0;
    uint16_t seq = 0;
  };
  std::vector<Sonda> sondas;
  const uint16_t base = aleatorio16();
  for (int i = 0; i < kSondas; ++i) {
    Sonda s{Descritor(abreIcmp(TipoIcmp::Datagrama)), ttlDaSonda(i),
            static_cast<uint16_t>(base + i)};
    const int sim = 1;
    // IP_RECVERR has to be on before the send, or an early error would not be queued. A probe that
    // fails here is left out and the others go on.
    if (!s.fd.valido() || ::setsockopt(s.fd.fd(), SOL_IP, IP_TTL, &s.ttl, sizeof s.ttl) != 0 ||
        ::setsockopt(s.fd.fd(), SOL_IP, IP_RECVERR, &sim, sizeof sim) != 0 ||
        !enviaEco(s.fd.fd(), destino, 0, s.seq)) {
      continue;
    }
    sondas.push_back(std::move(s));
  }
  Respostas r;
  std::vector<pollfd> fds;
  while (!sondas.empty() && !r.completas()) {
    const int espera = esperaAte(prazo);
    if (espera == 0) break;
    fds.clear();
    for (const Sonda& s : sondas)
      fds.push_back(pollfd{s.fd.fd(), POLLIN, 0});  // errors are always reported
    int n = ::poll(fds.data(), fds.size(), espera);
    if (n < 0 && errno != EINTR) break;
    // fds was filled from sondas in the same order, so i is the same probe in both. After an
    // interrupted poll n is -1 and nothing is read.
    for (size_t i = 0; n > 0 && i < fds.size(); ++i) {
      if (fds[i].revents) leDatagrama(sondas[i].fd.fd(), sondas[i].ttl, sondas[i].seq, destino, r);
    }
  }
  return sondas.empty() ? std::vector<Salto>{} : r.caminho();
}

}  // namespace

// fd is borrowed: it is not closed here, but it keeps the filter and the last TTL set on it.
std::vector<Salto> tracaNoBruto(int fd, uint32_t destino, std::chrono::milliseconds limite) {
  const auto prazo = Relogio::now() + limite;
  // Besides echo replies, the errors that name the hops.
  uint32_t filtro = ~(1u << kIcmpEco | 1u << kIcmpTempoEsgotado | 1u << kIcmpInalcancavel);
  ::setsockopt(fd, SOL_RAW, kFiltroIcmp, &filtro, sizeof filtro);
  const uint16_t id = aleatorio16(), base = aleatorio16();
  int enviadas = 0;
  for (int i = 0; i < kSondas; ++i) {
    const int ttl = ttlDaSonda(i);
    if (::setsockopt(fd, SOL_IP, IP_TTL, &ttl, sizeof ttl) != 0) continue;
    enviadas += enviaEco(fd, destino, id, static_cast<uint16_t>(base + i));
  }
  if (enviadas == 0) return {};
  Respostas r;
  while (!r.completas()) {
    const int espera = esperaAte(prazo);
    if (espera == 0) break;
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, espera);
    if (n < 0 && errno != EINTR) break;
    for (;;) {
      uint8_t pacote[576];
      ssize_t lidos = ::recv(fd, pacote, sizeof pacote, MSG_DONTWAIT);
      if (lidos < 0) break;
      auto resposta = leRespostaIcmp(pacote, static_cast<size_t>(lidos));
      // A raw socket also gets replies meant for other programs; the random id tells this batch's
      // apart.
      if (!resposta || resposta->id != id) continue;
      // The subtraction wraps as the numbers did: sequence 4 with base 65530 gives probe 10, TTL
      // 6. A number from outside the batch comes out as 16 or more and is dropped.
      const int sonda = static_cast<uint16_t>(resposta->seq - base);
      if (sonda >= kSondas) continue;
      const bool doDestino = resposta->origem == destino;
      if (resposta->tipo == kIcmpEco && !doDestino) continue;
      r.anota(ttlDaSonda(sonda), resposta->origem, doDestino);
    }
  }
  return r.caminho();
}

std::vector<Salto> tracaIcmp(TipoIcmp tipo, uint32_t destino, std::chrono::milliseconds limite) {
  if (tipo == TipoIcmp::Datagrama) return pelosDatagramas(destino, limite);
  Descritor fd(abreIcmp(TipoIcmp::Bruto));
  if (!fd.valido()) return {};
  return tracaNoBruto(fd.fd(), destino, limite);
}

}  // namespace tarvex
