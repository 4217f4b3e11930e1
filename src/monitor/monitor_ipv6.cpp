// The monitor's IPv6: which family a cycle tests, and IPv6 followed beside IPv4.
#include "monitor/ip6.h"
#include "monitor/monitor.h"
#include "records/dados.h"
#include "records/ipv6.h"

namespace tarvex {

namespace {

void registra(const std::optional<EventoIpv6>& e) {
  // No event means nothing changed, so nothing is logged.
  if (!e) return;
  LogTxt(e->quando, e->caiu ? std::string(kIpv6Caiu) : linhaIpv6Voltou(e->segundos, e->motivo));
}

}  // namespace

std::string Monitor::gatewayDoCiclo() {
  std::string gw = Gateway();
  const Instante agora = Agora();
  // The negative age covers a clock set back, which would otherwise put off the timed reading.
  if (!Gateway6) {
    gw6.clear();
  } else if (releGateway6 || gw != gw4Visto || agora.Menos(gw6Lido) >= kRelerRotas ||
             agora.Menos(gw6Lido) < Duracao::zero()) {
    gw6 = Gateway6();
    gw6Lido = agora;
    gw4Visto = gw;
    releGateway6 = false;
  }
  // IPv4 wins when both have a gateway. These flags must be set before testa, which picks its
  // address lists by them.
  soIpv6 = gw.empty() && !gw6.empty();
  comIpv6 = !gw.empty() && !gw6.empty() && !alvos6.empty();
  return soIpv6 ? gw6 : gw;
}

void Monitor::acompanhaIpv6(const Instante& agora, const Teste& t) {
  registra(ipv6.Ciclo(agora, VistoIpv6{comIpv6, t.net >= 0, t.net6 >= 0}));
  // Alone, IPv6's replies are in net; beside IPv4 they are in net6. A failure makes the next
  // gatewayDoCiclo read the route again.
  releGateway6 = soIpv6 ? t.net < 0 : comIpv6 && t.net6 < 0;
}

void Monitor::encerraIpv6(const Instante& quando, const std::string& motivo) {
  registra(ipv6.Encerra(quando, motivo));
}

}  // namespace tarvex
