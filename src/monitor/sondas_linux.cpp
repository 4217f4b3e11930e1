// The probes of sondas.h on Linux; the pieces live in rotas_, ping_, wifi_ and dns_linux.cpp.
#include "monitor/sondas_linux.h"

#include <net/if.h>

#include <atomic>

namespace tarvex {

namespace {
// Written by every gateway probe; atomic because tests probe from several threads.
std::atomic<bool> vpn{false};
}  // namespace

std::string gatewayPadrao() {
  std::optional<Rota> melhor;
  if (auto destino = ipParaUint32(alvosInternet().internet.front())) melhor = melhorRota(*destino);
  std::optional<Rota> padrao = rotaPadraoFisica();
  Gateway g = decideGateway(melhor, padrao);
  vpn = g.vpn;
  return g.endereco;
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
  return pingUmModo(modoIcmpPedido(), endereco, limite);
}

std::vector<int> pingarPadrao(const std::vector<std::string>& enderecos,
                              std::chrono::milliseconds limite) {
  return pingarModo(modoIcmpPedido(), enderecos, limite);
}

}  // namespace tarvex
