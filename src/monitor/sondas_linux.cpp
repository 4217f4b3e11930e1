// The probes of sondas.h on Linux; the pieces live in rotas_, ping_, wifi_ and dns_linux.cpp.
#include "monitor/sondas_linux.h"

#include <net/if.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

namespace tarvex {

namespace {
// Written by every gateway probe; atomic because tests probe from several threads.
std::atomic<bool> vpn{false};
}  // namespace

std::string gatewayPadrao() {
  // Read again only when the kernel has told of a change, and every few seconds regardless;
  // the notices are drained before reading, so a change during the reading is seen next time.
  constexpr auto kRelerMesmoAssim = std::chrono::seconds(10);
  thread_local VigiaRotas vigia;
  thread_local std::optional<Gateway> lido;
  thread_local std::string destinoLido;
  thread_local std::chrono::steady_clock::time_point quando;
  const std::string& destinoTexto = alvosInternet().internet.front();
  const auto agora = std::chrono::steady_clock::now();
  const bool mudou = vigia.Mudou();
  if (!mudou && lido && destinoLido == destinoTexto && agora - quando < kRelerMesmoAssim) {
    vpn = lido->vpn;
    return lido->endereco;
  }
  std::optional<Rota> melhor;
  if (auto destino = ipParaUint32(destinoTexto)) melhor = melhorRota(*destino);
  std::optional<Rota> padrao = rotaPadraoFisica();
  Gateway g = decideGateway(melhor, padrao);
  vpn = g.vpn;
  lido = g;
  destinoLido = destinoTexto;
  quando = agora;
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
