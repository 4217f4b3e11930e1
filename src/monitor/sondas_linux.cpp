// The probes of sondas.h on Linux; the pieces live in rotas_, ping_, wifi_ and dns_linux.cpp.
#include "monitor/sondas_linux.h"

#include <net/if.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "monitor/ip6.h"
#include "monitor/ping6_linux.h"

namespace tarvex {

namespace {
// Written by every gateway probe; atomic because tests probe from several threads.
std::atomic<bool> vpn{false};
}  // namespace

std::string gatewayPadrao() {
  // Read again only when the kernel has told of a change; the notices are drained before
  // reading, so a change during the reading is seen next time.
  struct Leitura {
    VigiaRotas vigia;
    GatewayGuardado guardado;
  };
  thread_local Leitura ultima;
  GatewayGuardado& g = ultima.guardado;
  const std::string& destino = alvosInternet().internet.front();
  const auto agora = std::chrono::steady_clock::now();
  if (g.Vencido(ultima.vigia.Mudou(), destino, agora)) {
    std::optional<Rota> melhor;
    if (auto ip = ipParaUint32(destino)) melhor = melhorRota(*ip);
    g.gateway = decideGateway(melhor, rotaPadraoFisica(), interfaceDeEnlace);
    g.destino = destino;
    g.quando = agora;
  }
  vpn = g.gateway->vpn;
  return g.gateway->endereco;
}

bool vpnAtiva() {
  return vpn;
}

int pingForaDaVpn(std::chrono::milliseconds limite) {
  std::optional<Rota> padrao = rotaPadraoFisica();
  char nome[IF_NAMESIZE] = {};
  if (!padrao || !::if_indextoname(padrao->interface, nome)) return -2;
  return pingUmModo(modoIcmpPedido(), alvosInternet().internet.front(), limite, nome);
}

int pingUm(const std::string& endereco, std::chrono::milliseconds limite) {
  if (enderecoIpv6(endereco)) return pingUmModo6(modoIcmpPedido(), endereco, limite);
  return pingUmModo(modoIcmpPedido(), endereco, limite);
}

std::vector<int> pingarPadrao(const std::vector<std::string>& enderecos,
                              std::chrono::milliseconds limite) {
  return pingarPorFamilia(
      enderecos, limite, [](const auto& e, auto l) { return pingarModo(modoIcmpPedido(), e, l); },
      [](const auto& e, auto l) { return pingarModo6(modoIcmpPedido(), e, l); });
}

}  // namespace tarvex
