// Routes from the kernel through rtnetlink: the lookup `ip route get` makes, and a dump of
// every table (wg-quick keeps its default route in table 51820, outside the main one).
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>

#include "monitor/sondas_linux.h"

namespace tarvex {

namespace {

// A small file of the kernel's (sysfs); empty when it cannot be read.
std::string leArquivoPequeno(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  // One bounded read: anything past 4096 bytes is dropped. A failed open or read leaves gcount at
  // 0, so the text comes out empty and the comparisons in interfaceDeEnlace simply do not match.
  std::string s(4096, '\0');
  f.read(s.data(), static_cast<std::streamsize>(s.size()));
  s.resize(static_cast<size_t>(f.gcount()));
  return s;
}

constexpr size_t kMaxResposta = 4 * 1024 * 1024;  // the whole table, at most 4 MiB
// Shared by all threads: each exchange takes a number of its own, by which conversa tells its
// replies from other messages.
std::atomic<uint32_t> proximaSeq{1};

// Sends one request and hands every reply message to `cada` until the kernel says it is done
// (or, for a single answer, after the first). False when the exchange failed or was refused.
bool conversa(nlmsghdr* pedido, bool despejo, const std::function<void(const nlmsghdr*)>& cada) {
  Descritor socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  const int fd = socket.fd();
  if (!socket.valido()) return false;
  // Bounds each send and each receive to one second, not the whole exchange. A receive that times
  // out returns -1, which ends the loop as a failure.
  timeval espera{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &espera, sizeof espera);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &espera, sizeof espera);
  const uint32_t seq = proximaSeq++;
  pedido->nlmsg_seq = seq;
  // The port id stays 0, which addresses the kernel itself.
  sockaddr_nl nucleo{};
  nucleo.nl_family = AF_NETLINK;
  bool ok = ::sendto(fd, pedido, pedido->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&nucleo),
                     sizeof nucleo) == static_cast<ssize_t>(pedido->nlmsg_len);
  std::vector<char> bloco(64 * 1024);
  size_t total = 0;
  // A failed or partial send skips the loop: no answer would come, and waiting for it would only
  // run into the timeout.
  bool fim = !ok;
  while (!fim) {
    ssize_t r = ::recv(fd, bloco.data(), bloco.size(), 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      ok = false;
      break;
    }
    // A dump arrives in several datagrams, so the limit is on their sum; one datagram is already
    // bounded by the buffer.
    total += static_cast<size_t>(r);
    if (total > kMaxResposta) {
      ok = false;
      break;
    }
    for (size_t pos = 0; pos + sizeof(nlmsghdr) <= static_cast<size_t>(r);) {
      auto* h = reinterpret_cast<nlmsghdr*>(bloco.data() + pos);
      // The declared length is checked against what was received before the message is used. A bad
      // one drops the rest of this datagram only; the outer loop goes on receiving.
      if (h->nlmsg_len < sizeof(nlmsghdr) || pos + h->nlmsg_len > static_cast<size_t>(r)) break;
      // Must come before the sequence check: its `continue` would otherwise look at the same
      // message for ever.
      pos += NLMSG_ALIGN(h->nlmsg_len);
      if (h->nlmsg_seq != seq) continue;
      if (h->nlmsg_type == NLMSG_DONE) {
        fim = true;
        break;
      }
      if (h->nlmsg_type == NLMSG_ERROR) {
        const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        // An error message with code 0 is an acknowledgement and counts as success. A refused
        // lookup, such as one without a route, carries a negative errno and gives false.
        ok = h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && e->error == 0;
        fim = true;
        break;
      }
      cada(h);
      // A single lookup is not followed by NLMSG_DONE; waiting for it would turn a good answer
      // into a timeout.
      if (!despejo) {
        fim = true;
        break;
      }
    }
  }
  return ok;
}

// The first four bytes of an attribute as they lie in memory, so addresses stay in network byte
// order; a shorter payload reads as 0.
uint32_t u32(const rtattr* a) {
  uint32_t v = 0;
  if (RTA_PAYLOAD(a) >= sizeof v) std::memcpy(&v, RTA_DATA(a), sizeof v);
  return v;
}

// The table and type serve only to filter the dump in tabelaDeRotas; they are not passed on with
// the route.
struct RotaLida {
  Rota rota;
  uint32_t tabela = 0;
  uint8_t tipo = 0;
};

// One route message as a row; none for other message types, short messages and other families.
// Attributes that are absent leave zeros: a default route carries no RTA_DST, an on-link one no
// RTA_GATEWAY.
std::optional<RotaLida> leRota(const nlmsghdr* h) {
  if (h->nlmsg_type != RTM_NEWROUTE || h->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return {};
  const auto* r = static_cast<const rtmsg*>(NLMSG_DATA(h));
  if (r->rtm_family != AF_INET) return {};
  RotaLida l;
  l.rota.prefixo = r->rtm_dst_len;
  l.tabela = r->rtm_table;  // 8 bits only; RTA_TABLE below has the whole id
  l.tipo = r->rtm_type;
  int tam = static_cast<int>(RTM_PAYLOAD(h));
  // RTA_NEXT takes each attribute's length off `tam`, and RTA_OK stops the walk before one that
  // would run past the message.
  for (auto* a = RTM_RTA(r); RTA_OK(a, tam); a = RTA_NEXT(a, tam)) {
    switch (a->rta_type) {
      case RTA_DST:
        l.rota.destino = u32(a);
        break;
      case RTA_GATEWAY:
        l.rota.proximo = u32(a);
        break;
      case RTA_OIF:
        l.rota.interface = u32(a);
        break;
      case RTA_PRIORITY:
        l.rota.metrica = u32(a);
        break;
      case RTA_TABLE:
        l.tabela = u32(a);
        break;
      case RTA_MULTIPATH: {  // several next hops: the first one stands for the route
        if (RTA_PAYLOAD(a) < sizeof(rtnexthop)) break;
        const auto* nh = static_cast<const rtnexthop*>(RTA_DATA(a));
        if (nh->rtnh_len < sizeof(rtnexthop) || nh->rtnh_len > RTA_PAYLOAD(a)) break;
        if (l.rota.interface == 0) l.rota.interface = static_cast<uint32_t>(nh->rtnh_ifindex);
        // The first hop's own length less its header, so that the inner walk ends before the
        // attributes of the second hop.
        int resto = nh->rtnh_len - static_cast<int>(RTNH_LENGTH(0));
        for (auto* b = RTNH_DATA(nh); RTA_OK(b, resto); b = RTA_NEXT(b, resto)) {
          if (b->rta_type == RTA_GATEWAY && l.rota.proximo == 0) l.rota.proximo = u32(b);
        }
        break;
      }
      default:
        break;
    }
  }
  return l;
}

// Adds an attribute at the aligned end of the message and moves nlmsg_len past it. In melhorRota
// the length goes from 28 (16 of header, 12 of rtmsg) to 36 with a 4-byte address. One that does
// not fit leaves the message as it was.
void anexa(nlmsghdr* h, size_t capacidade, uint16_t tipo, const void* dados, size_t tam) {
  size_t fim = NLMSG_ALIGN(h->nlmsg_len);
  if (fim + RTA_SPACE(tam) > capacidade) return;
  auto* a = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(h) + fim);
  a->rta_type = tipo;
  a->rta_len = static_cast<unsigned short>(RTA_LENGTH(tam));
  std::memcpy(RTA_DATA(a), dados, tam);
  h->nlmsg_len = static_cast<uint32_t>(fim + RTA_SPACE(tam));
}

// Laid out as it is sent: the kernel expects the rtmsg right after the header, and anexa writes
// its attributes into the room behind it.
struct Pedido {
  nlmsghdr h;
  rtmsg r;
  char atributos[64];
};

}  // namespace

std::optional<Rota> melhorRota(uint32_t destino) {
  Pedido p{};
  p.h.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  p.h.nlmsg_type = RTM_GETROUTE;
  p.h.nlmsg_flags = NLM_F_REQUEST;
  p.r.rtm_family = AF_INET;
  p.r.rtm_dst_len = 32;
  p.r.rtm_flags = RTM_F_LOOKUP_TABLE;
  anexa(&p.h, sizeof p, RTA_DST, &destino, sizeof destino);
  std::optional<Rota> achada;
  bool ok = conversa(&p.h, false, [&](const nlmsghdr* h) {
    if (auto l = leRota(h)) achada = l->rota;
  });
  // No route, a refusal and a failed exchange all come out as none.
  if (!ok) return std::nullopt;
  return achada;
}

std::optional<std::vector<Rota>> tabelaDeRotas() {
  Pedido p{};
  p.h.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  p.h.nlmsg_type = RTM_GETROUTE;
  p.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  p.r.rtm_family = AF_INET;
  std::vector<Rota> rotas;
  bool ok = conversa(&p.h, true, [&](const nlmsghdr* h) {
    auto l = leRota(h);
    // Keeps only routes that lead to a next hop or a link: broadcast, blackhole and unreachable
    // entries, and the local table with the machine's own addresses, are no way out to the
    // internet.
    if (!l || l->tipo != RTN_UNICAST || l->tabela == RT_TABLE_LOCAL) return;
    rotas.push_back(l->rota);
  });
  // A dump cut short is thrown away whole, since the missing rows could include the preferred
  // default route.
  if (!ok) return std::nullopt;
  return rotas;
}

VigiaRotas::VigiaRotas() {
  fd_ = Descritor(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
  if (!fd_.valido()) return;
  sockaddr_nl grupos{};
  grupos.nl_family = AF_NETLINK;
  // A bit mask in which group n is bit n-1. The rules are watched too because a policy rule can
  // send traffic to another table without any route changing.
  grupos.nl_groups =
      RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE | (1u << (RTNLGRP_IPV4_RULE - 1));
  // Closing the socket on failure makes Mudou answer true from then on, so a watcher that hears
  // nothing never passes for a quiet system.
  if (::bind(fd_.fd(), reinterpret_cast<sockaddr*>(&grupos), sizeof grupos) != 0) fd_.Fecha();
}

// Empties the non-blocking socket and tells whether anything was there, so many notices count as
// one change. Their content is not looked at, hence a notice longer than the buffer does no harm.
bool VigiaRotas::Mudou() {
  if (!fd_.valido()) return true;
  bool mudou = false;
  char bloco[8192];
  for (;;) {
    ssize_t r = ::recv(fd_.fd(), bloco, sizeof bloco, 0);
    if (r > 0) {
      mudou = true;
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    // EAGAIN: all read. ENOBUFS: notices were lost, which is a change too.
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) mudou = true;
    return mudou;
  }
}

std::optional<Rota> rotaPadraoFisica() {
  // The rows come from every table but the local one; escolheRotaPadrao passes over those without
  // a next hop, as a tunnel's default usually is.
  auto rotas = tabelaDeRotas();
  if (!rotas) return std::nullopt;
  return escolheRotaPadrao(*rotas);
}

bool interfaceDeEnlace(uint32_t indice) {
  char nome[IF_NAMESIZE] = {};
  if (!::if_indextoname(indice, nome)) return false;
  const std::string pasta = std::string("/sys/class/net/") + nome;
  // ARPHRD_PPP; a mobile-broadband modem's network device says so in its device type.
  if (leArquivoPequeno(pasta + "/type") == "512\n") return true;
  // The newline put in front lets the pattern match a whole line even when it is the first of the
  // file.
  return ("\n" + leArquivoPequeno(pasta + "/uevent")).find("\nDEVTYPE=wwan\n") != std::string::npos;
}

}  // namespace tarvex
