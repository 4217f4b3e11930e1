// ICMPv6 echo for the probes: ping socket, raw socket, the helper program, or a TCP handshake,
// chosen as for IPv4.
#include "monitor/ping6_linux.h"

#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "base/descritor_linux.h"
#include "monitor/icmp6_linux.h"
#include "monitor/ip6.h"
#include "monitor/ping_comum_linux.h"
#include "monitor/processo_linux.h"

namespace tarvex {

namespace {

using Relogio = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The time of a TCP handshake to the address's DNS port; a refusal proves the host is there.
int pingTcp6(const sockaddr_in6& alvo, milliseconds limite) {
  Descritor fd(::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valido()) return -1;
  sockaddr_in6 destino = alvo;
  destino.sin6_port = htons(kPortaTcp);
  return tempoDeHandshake(fd.fd(), reinterpret_cast<const sockaddr*>(&destino), sizeof destino,
                          limite);
}

// The helper's answer for these addresses (their texts, zones included); none when it is
// missing or lacks its privilege.
std::optional<std::vector<int>> peloAjudante6(const std::vector<std::string>& alvos,
                                              milliseconds limite) {
  if (alvos.empty()) return std::vector<int>{};
  long ms = std::clamp<long>(static_cast<long>(limite.count()), 1, 10000);
  OpcoesProcesso opcoes;
  opcoes.entrada = std::to_string(ms) + "\n";
  for (const std::string& a : alvos)
    opcoes.entrada += a + "\n";
  opcoes.limiteSaida = 4096;
  Processo p =
      executaComLimite({caminhoAjudantePing()}, milliseconds(ms) + milliseconds(1500), opcoes);
  if (!p.iniciou || p.status == 2 || p.status == 126 || p.status == 127) return std::nullopt;
  if (p.status != 0) return std::vector<int>(alvos.size(), -1);
  return respostasDoAjudante(p.saida, alvos.size());
}

std::vector<int> peloSocket(TipoIcmp tipo, const std::vector<sockaddr_in6>& alvos,
                            milliseconds limite) {
  Descritor fd(abreIcmp6(tipo));
  if (!fd.valido()) return std::vector<int>(alvos.size(), -1);
  return ecoIcmp6(fd.fd(), tipo, alvos, limite);
}

}  // namespace

std::optional<sockaddr_in6> enderecoSocket6(std::string_view texto) {
  auto ip = ip6DoTexto(texto);
  if (!ip) return std::nullopt;
  sockaddr_in6 s{};
  s.sin6_family = AF_INET6;
  std::memcpy(&s.sin6_addr, ip->bytes.data(), 16);
  if (!ip->zona.empty()) {
    unsigned indice = 0;
    const char* fim = ip->zona.data() + ip->zona.size();
    auto [p, erro] = std::from_chars(ip->zona.data(), fim, indice);
    if (erro != std::errc() || p != fim) indice = ::if_nametoindex(ip->zona.c_str());
    if (indice == 0) return std::nullopt;
    s.sin6_scope_id = indice;
  } else if (ip6LinkLocal(*ip)) {
    return std::nullopt;  // no interface to send it by
  }
  return s;
}

int pingUmModo6(ModoIcmp modo, const std::string& endereco, milliseconds limite) {
  return pingarModo6(modo, {endereco}, limite)[0];
}

std::vector<int> pingarModo6(ModoIcmp modo, const std::vector<std::string>& enderecos,
                             milliseconds limite) {
  std::vector<int> r(enderecos.size(), -2);
  std::vector<sockaddr_in6> alvos;
  std::vector<std::string> textos;
  std::vector<size_t> posicao;
  for (size_t i = 0; i < enderecos.size(); ++i) {
    if (naoTestar(enderecos[i])) continue;
    r[i] = -1;  // nothing is sent to what is not an IPv6 address
    if (auto s = enderecoSocket6(enderecos[i])) {
      alvos.push_back(*s);
      textos.push_back(enderecos[i]);
      posicao.push_back(i);
    }
  }
  if (alvos.empty()) return r;
  const bool automatico = modo == ModoIcmp::Automatico;
  std::vector<int> eco(alvos.size(), -1);
  // Automatico opens the socket it will use, not one more to see whether it could; when neither
  // kind opens, the same privileges serve both families.
  std::optional<TipoIcmp> aberto;
  if (automatico) {
    for (TipoIcmp tipo : {TipoIcmp::Datagrama, TipoIcmp::Bruto}) {
      if (Descritor fd(abreIcmp6(tipo)); fd.valido()) {
        eco = ecoIcmp6(fd.fd(), tipo, alvos, limite);
        aberto = tipo;
        break;
      }
    }
    if (!aberto) modo = modoIcmpDisponivel();
  }
  // With a socket opened above, the switch only ends.
  switch (aberto ? ModoIcmp::Automatico : modo) {
    case ModoIcmp::Datagrama:
    case ModoIcmp::Bruto:
      eco = peloSocket(modo == ModoIcmp::Datagrama ? TipoIcmp::Datagrama : TipoIcmp::Bruto, alvos,
                       limite);
      break;
    case ModoIcmp::Ajudante:
      if (auto a = peloAjudante6(textos, limite)) {
        eco = *a;
        break;
      }
      if (!automatico) break;
      [[fallthrough]];
    case ModoIcmp::Automatico:
      if (aberto) break;
      [[fallthrough]];
    case ModoIcmp::Tcp: {
      std::vector<std::string> indices;
      for (size_t k = 0; k < alvos.size(); ++k)
        indices.push_back(std::to_string(k));
      eco = pingarEmParalelo(indices, limite, [&alvos](const std::string& k, milliseconds l) {
        return pingTcp6(alvos[std::stoul(k)], l);
      });
      break;
    }
  }
  for (size_t k = 0; k < posicao.size(); ++k)
    r[posicao[k]] = eco[k];
  return r;
}

}  // namespace tarvex
