// The path's probes on Linux, through the same mode as the pings.
#include <algorithm>

#include "monitor/processo_linux.h"
#include "monitor/sondas_linux.h"
#include "monitor/trilha.h"
#include "monitor/trilha_icmp_linux.h"

namespace tarvex {

namespace {

// The helper reads two lines, "trilha 1500" and the address. Its process may run for 3000 ms, so
// its own 1500 ms of waiting leave room to start and print. One that did not start or ended with
// an error gives an empty path.
std::vector<Salto> peloAjudante(const std::string& destino) {
  OpcoesProcesso opcoes;
  opcoes.entrada = "trilha " + std::to_string(kLimiteTrilha.count()) + "\n" + destino + "\n";
  opcoes.limiteSaida = 4096;
  Processo p = executaComLimite({caminhoAjudantePing()},
                                kLimiteTrilha + std::chrono::milliseconds(1500), opcoes);
  if (!p.iniciou || p.status != 0) return {};
  return leSaidaTrilha(p.saida);
}

}  // namespace

std::vector<Salto> tracaCaminho(const std::string& destino) {
  return tracaCaminhoModo(modoIcmpPedido(), destino);
}

std::vector<Salto> tracaCaminhoModo(ModoIcmp modo, const std::string& destino) {
  auto ip = ipParaUint32(destino);
  if (!ip) return {};
  // Settled before the switch, so that Automatico takes the same branches as a mode asked for by
  // name.
  if (modo == ModoIcmp::Automatico) modo = modoIcmpDisponivel();
  switch (modo) {
    case ModoIcmp::Datagrama:
      return tracaIcmp(TipoIcmp::Datagrama, *ip, kLimiteTrilha);
    case ModoIcmp::Bruto:
      return tracaIcmp(TipoIcmp::Bruto, *ip, kLimiteTrilha);
    case ModoIcmp::Ajudante:
      return peloAjudante(ipTxt(*ip));
    case ModoIcmp::Tcp:  // a handshake's time says nothing of the hops
    case ModoIcmp::Automatico:
      break;
  }
  return {};
}

}  // namespace tarvex
