// The probes of sondas.h on Windows; the pieces live in rotas_, icmp_, wifi_ and dns_windows.cpp.
#include "monitor/sondas_windows.h"

#include <atomic>

namespace tarvex {

namespace {
// Written by every gateway probe; atomic because tests probe from several threads.
std::atomic<bool> vpn{false};
}  // namespace

std::string gatewayPadrao() {
  // One reading of the table for both routes.
  std::optional<std::vector<Rota>> tabela = tabelaDeRotas();
  std::optional<Rota> melhor, padrao;
  if (tabela) {
    if (auto ip = ipParaUint32(alvosInternet().internet.front()))
      melhor = melhorRotaNaTabela(*tabela, *ip);
    padrao = escolheRotaPadrao(*tabela);
  }
  Gateway g = decideGateway(melhor, padrao, interfaceDeEnlace);
  vpn = g.vpn;
  return g.endereco;
}

bool vpnAtiva() {
  return vpn;
}

int pingForaDaVpn(std::chrono::milliseconds limite) {
  std::optional<Rota> padrao = rotaPadraoFisica();
  if (!padrao) return -2;
  std::optional<uint32_t> origem = enderecoDaInterface(padrao->interface);
  if (!origem) return -2;
  return pingUmDe(alvosInternet().internet.front(), limite, *origem);
}

int pingUm(const std::string& endereco, std::chrono::milliseconds limite) {
  return pingUmDe(endereco, limite, 0);
}

std::vector<int> pingarPadrao(const std::vector<std::string>& enderecos,
                              std::chrono::milliseconds limite) {
  return pingarEmParalelo(enderecos, limite, pingUm);
}

}  // namespace tarvex
