// ICMP echo for the probes: ping socket, raw socket, the helper program, or a TCP handshake.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/descritor_linux.h"
#include "monitor/icmp_linux.h"
#include "monitor/ping_comum_linux.h"
#include "monitor/processo_linux.h"
#include "monitor/sondas_linux.h"

namespace tarvex {

namespace {

using Relogio = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What the helper has shown so far: unknown, works, or missing / without its privilege.
enum class EstadoAjudante { Desconhecido, Funciona, Indisponivel };
std::atomic<EstadoAjudante> estadoAjudante{EstadoAjudante::Desconhecido};
std::once_flag avisoDado;

std::mutex muAjudante;
std::string& ajudanteDefinido() {
  static std::string caminho;
  return caminho;
}

void avisaTcp() {
  std::call_once(avisoDado, [] {
    std::fputs(
        "tarvex: sem permissão para ICMP (ping); as respostas são medidas pelo tempo de uma "
        "conexão TCP.\n"
        "tarvex: para usar ping, permita o ping sem privilégios com\n"
        "  sudo sysctl -w net.ipv4.ping_group_range=\"0 2147483647\"\n"
        "tarvex: ou instale o programa pelo pacote, que traz o auxiliar tarvex-ping.\n",
        stderr);
  });
}

// The helper is there and has not been found missing or without its privilege.
bool ajudanteUtilizavel() {
  return estadoAjudante != EstadoAjudante::Indisponivel &&
         ::access(caminhoAjudantePing().c_str(), X_OK) == 0;
}

// The ICMP socket of this thread's tests, kept from one to the next instead of one opened and
// closed each cycle. Per thread: each may be in a network namespace of its own.
class SocketDosTestes {
 public:
  // The kept one when it is of that kind, else a new one; -1 when it cannot be opened.
  int De(TipoIcmp tipo) {
    if (fd_.valido() && tipo_ == tipo) return fd_.fd();
    fd_ = Descritor(abreIcmp(tipo));
    tipo_ = tipo;
    return fd_.fd();
  }
  // The kind of the one kept, if any.
  std::optional<TipoIcmp> Tipo() const {
    return fd_.valido() ? std::optional<TipoIcmp>(tipo_) : std::nullopt;
  }
  // What arrived since the last test (late replies; a raw socket sees every echo reply of the
  // host) is dropped before the next one.
  void Esvazia() const {
    uint8_t bloco[1500];
    while (::recv(fd_.fd(), bloco, sizeof bloco, MSG_DONTWAIT) >= 0) {
    }
  }

 private:
  Descritor fd_;
  TipoIcmp tipo_ = TipoIcmp::Datagrama;
};
thread_local SocketDosTestes socketDosTestes;

// One echo on a socket already open.
int ecoNoSocket(Descritor fd, TipoIcmp tipo, uint32_t alvo, milliseconds limite,
                const std::string& interface) {
  return prendeInterface(fd.fd(), interface) ? ecoIcmp(fd.fd(), tipo, {alvo}, limite)[0] : -1;
}

int pingSocket(TipoIcmp tipo, uint32_t alvo, milliseconds limite, const std::string& interface) {
  Descritor fd(abreIcmp(tipo));
  return !fd.valido() ? -1 : ecoNoSocket(std::move(fd), tipo, alvo, limite, interface);
}

bool podeAbrir(TipoIcmp tipo) {
  return Descritor(abreIcmp(tipo)).valido();
}

// The time of a TCP handshake to the address; a refusal proves the host is there as well.
int pingTcp(uint32_t alvo, milliseconds limite, const std::string& interface = "") {
  Descritor dono(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  const int fd = dono.fd();
  if (!dono.valido() || !prendeInterface(fd, interface)) return -1;
  sockaddr_in destino{};
  destino.sin_family = AF_INET;
  destino.sin_port = htons(kPortaTcp);
  destino.sin_addr.s_addr = alvo;
  return tempoDeHandshake(fd, reinterpret_cast<const sockaddr*>(&destino), sizeof destino, limite);
}

// Beyond the wait it is asked for: the helper's own start and exit.
constexpr milliseconds kPartidaAjudante{1500};

// One request to the helper. None when it is missing or lacks its privilege; otherwise one
// result per address (-1 everywhere when it failed in another way).
std::optional<std::vector<int>> peloAjudante(const std::vector<uint32_t>& alvos,
                                             milliseconds limite,
                                             const std::string& interface = "") {
  if (alvos.empty()) return std::vector<int>{};
  long ms = std::clamp<long>(static_cast<long>(limite.count()), 1, kLimiteAjudanteMs);
  std::string pedido = std::to_string(ms) + (interface.empty() ? "" : " " + interface) + "\n";
  for (uint32_t a : alvos)
    pedido += ipTxt(a) + "\n";
  OpcoesProcesso opcoes;
  opcoes.entrada = pedido;
  opcoes.limiteSaida = 4096;
  Processo p =
      executaComLimite({caminhoAjudantePing()}, milliseconds(ms) + kPartidaAjudante, opcoes);
  if (!p.iniciou || p.status == 2 || p.status == 126 || p.status == 127) {
    estadoAjudante = EstadoAjudante::Indisponivel;
    return std::nullopt;
  }
  if (p.status != 0) return std::vector<int>(alvos.size(), -1);
  estadoAjudante = EstadoAjudante::Funciona;
  return respostasDoAjudante(p.saida, alvos.size());
}

// Through the helper, for the whole list at once: -2 and unparsable addresses stay out.
std::optional<std::vector<int>> listaPeloAjudante(const std::vector<std::string>& enderecos,
                                                  milliseconds limite) {
  std::vector<int> resultado(enderecos.size(), -2);
  std::vector<uint32_t> alvos;
  std::vector<size_t> onde;
  for (size_t i = 0; i < enderecos.size(); ++i) {
    if (naoTestar(enderecos[i])) continue;
    auto ip = ipParaUint32(enderecos[i]);
    resultado[i] = -1;
    if (!ip) continue;
    alvos.push_back(*ip);
    onde.push_back(i);
  }
  auto r = peloAjudante(alvos, limite);
  if (!r) return std::nullopt;
  for (size_t k = 0; k < onde.size(); ++k)
    resultado[onde[k]] = (*r)[k];
  return resultado;
}

}  // namespace

void defineAjudantePing(std::string caminho) {
  std::lock_guard trava(muAjudante);
  ajudanteDefinido() = std::move(caminho);
  estadoAjudante = EstadoAjudante::Desconhecido;
}

std::string caminhoAjudantePing() {
  {
    std::lock_guard trava(muAjudante);
    if (!ajudanteDefinido().empty()) return ajudanteDefinido();
  }
  std::error_code erro;
  std::filesystem::path eu = std::filesystem::read_symlink("/proc/self/exe", erro);
  if (erro) return "tarvex-ping";
  return (eu.parent_path() / "tarvex-ping").string();
}

ModoIcmp modoIcmpPedido() {
  static const ModoIcmp modo = [] {
    const char* v = std::getenv("TARVEX_ICMP");
    std::string_view s = v ? v : "";
    if (s == "datagrama") return ModoIcmp::Datagrama;
    if (s == "bruto") return ModoIcmp::Bruto;
    if (s == "ajudante") return ModoIcmp::Ajudante;
    if (s == "tcp") return ModoIcmp::Tcp;
    return ModoIcmp::Automatico;
  }();
  return modo;
}

ModoIcmp modoIcmpDisponivel() {
  if (podeAbrir(TipoIcmp::Datagrama)) return ModoIcmp::Datagrama;
  if (podeAbrir(TipoIcmp::Bruto)) return ModoIcmp::Bruto;
  return ajudanteUtilizavel() ? ModoIcmp::Ajudante : ModoIcmp::Tcp;
}

int pingUmModo(ModoIcmp modo, const std::string& endereco, milliseconds limite,
               const std::string& interface) {
  auto ip = ipParaUint32(endereco);
  if (!ip) return -1;
  switch (modo) {
    case ModoIcmp::Datagrama:
      return pingSocket(TipoIcmp::Datagrama, *ip, limite, interface);
    case ModoIcmp::Bruto:
      return pingSocket(TipoIcmp::Bruto, *ip, limite, interface);
    case ModoIcmp::Ajudante: {
      auto r = peloAjudante({*ip}, limite, interface);
      return r ? (*r)[0] : -1;
    }
    case ModoIcmp::Tcp:
      return pingTcp(*ip, limite, interface);
    case ModoIcmp::Automatico:
      break;
  }
  for (TipoIcmp tipo : {TipoIcmp::Datagrama, TipoIcmp::Bruto}) {
    Descritor fd(abreIcmp(tipo));
    if (fd.valido()) return ecoNoSocket(std::move(fd), tipo, *ip, limite, interface);
  }
  if (estadoAjudante != EstadoAjudante::Indisponivel) {
    if (auto r = peloAjudante({*ip}, limite, interface)) return (*r)[0];
  }
  avisaTcp();
  return pingTcp(*ip, limite, interface);
}

std::vector<int> pingarModo(ModoIcmp modo, const std::vector<std::string>& enderecos,
                            milliseconds limite) {
  const bool automatico = modo == ModoIcmp::Automatico;
  // Automatico keeps to the kind whose socket it holds, else opens the first that works; it
  // opens the socket it will use, not one more to see whether it could.
  int fd = -1;
  TipoIcmp tipo = modo == ModoIcmp::Bruto ? TipoIcmp::Bruto : TipoIcmp::Datagrama;
  if (automatico) {
    std::vector<TipoIcmp> tipos{TipoIcmp::Datagrama, TipoIcmp::Bruto};
    if (auto guardado = socketDosTestes.Tipo()) tipos.insert(tipos.begin(), *guardado);
    for (TipoIcmp t : tipos) {
      if ((fd = socketDosTestes.De(t)) >= 0) {
        tipo = t;
        modo = t == TipoIcmp::Datagrama ? ModoIcmp::Datagrama : ModoIcmp::Bruto;
        break;
      }
    }
    if (fd < 0) modo = ajudanteUtilizavel() ? ModoIcmp::Ajudante : ModoIcmp::Tcp;
  } else if (modo == ModoIcmp::Datagrama || modo == ModoIcmp::Bruto) {
    fd = socketDosTestes.De(tipo);
  }
  if (modo == ModoIcmp::Ajudante) {
    if (auto r = listaPeloAjudante(enderecos, limite)) return *r;
    if (!automatico) {
      std::vector<int> r(enderecos.size(), -1);
      for (size_t i = 0; i < r.size(); ++i) {
        if (naoTestar(enderecos[i])) r[i] = -2;
      }
      return r;
    }
    modo = ModoIcmp::Tcp;
  }
  if (modo == ModoIcmp::Datagrama || modo == ModoIcmp::Bruto) {
    // Every address on the one socket, each request told apart by its sequence number.
    std::vector<int> r(enderecos.size(), -2);
    std::vector<uint32_t> ips;
    std::vector<size_t> posicao;
    for (size_t i = 0; i < enderecos.size(); ++i) {
      if (naoTestar(enderecos[i])) continue;
      if (auto ip = ipParaUint32(enderecos[i])) {
        ips.push_back(*ip);
        posicao.push_back(i);
      } else {
        r[i] = -1;  // nothing is sent to what is not an IPv4 address
      }
    }
    std::vector<int> eco(ips.size(), -1);
    if (fd >= 0 && !ips.empty()) {
      socketDosTestes.Esvazia();
      eco = ecoIcmp(fd, tipo, ips, limite);
    }
    for (size_t k = 0; k < eco.size(); ++k)
      r[posicao[k]] = eco[k];
    return r;
  }
  if (automatico && modo == ModoIcmp::Tcp) avisaTcp();
  return pingarEmParalelo(enderecos, limite, [modo](const std::string& a, milliseconds l) {
    return pingUmModo(modo, a, l);
  });
}

}  // namespace tarvex
