// The probes of sondas.h on Windows; the pieces live in rotas_, icmp_, wifi_ and dns_windows.cpp.
#include "monitor/sondas_windows.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "monitor/ip6.h"

namespace tarvex {

namespace {
// Written by every gateway probe; atomic because tests probe from several threads.
std::atomic<bool> vpn{false};
}  // namespace

std::string gatewayPadrao() {
  // Kept until Windows tells of a change. Where its notices never come (Wine registers them
  // without ever calling back) the table is read every time, as the monitor needs it fresh; the
  // interfaces' metrics, slower to read and rarely changed, at most every kRelerRotas then.
  struct Leitura {
    AvisosDeRotas avisos{2};
    GatewayGuardado guardado;
    std::map<uint32_t, uint32_t> metricas;
    std::optional<std::chrono::steady_clock::time_point> quandoMetricas;
  };
  static std::mutex mu;
  // Never destroyed: Windows may call back into it while the process ends.
  static Leitura& ultima = *[] {
    auto* l = new Leitura;
    registraAvisosDeRotas(l->avisos);
    return l;
  }();
  std::lock_guard trava(mu);
  GatewayGuardado& g = ultima.guardado;
  const std::string& destino = alvosInternet().internet.front();
  const auto agora = std::chrono::steady_clock::now();
  const bool aviso = ultima.avisos.TomaAviso();
  if (aviso || !ultima.quandoMetricas || agora - *ultima.quandoMetricas >= kRelerRotas) {
    ultima.metricas = metricasDasInterfaces();
    ultima.quandoMetricas = agora;
  }
  if (!ultima.avisos.Confiavel() || g.Vencido(aviso, destino, agora)) {
    // One reading of the table for both routes.
    std::optional<std::vector<Rota>> tabela = tabelaDeRotas();
    if (!tabela) {  // no route for now, and nothing kept: the next call reads again
      g.gateway.reset();
      vpn = false;
      return "";
    }
    std::vector<Rota> efetiva = comMetricaEfetiva(std::move(*tabela), ultima.metricas);
    std::optional<Rota> melhor;
    if (auto ip = ipParaUint32(destino)) melhor = melhorRotaNaTabela(efetiva, *ip);
    g.gateway = decideGateway(melhor, escolheRotaPadrao(efetiva), interfaceDeEnlace);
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
  if (!padrao) return -2;
  std::optional<uint32_t> origem = enderecoDaInterface(padrao->interface);
  if (!origem) return -2;
  return pingUmDe(alvosInternet().internet.front(), limite, *origem);
}

int pingUm(const std::string& endereco, std::chrono::milliseconds limite) {
  if (enderecoIpv6(endereco)) return pingUm6(endereco, limite);
  return pingUmDe(endereco, limite, 0);
}

std::vector<int> pingarPadrao(const std::vector<std::string>& enderecos,
                              std::chrono::milliseconds limite) {
  return pingarEmParalelo(enderecos, limite, pingUm);
}

}  // namespace tarvex
