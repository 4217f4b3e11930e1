/*
 * Follows IPv6 cycle by cycle and returns an event only when it falls or a fall ends. Ciclo hands
 * a lost route to Encerra, which also serves ends that come from outside.
 */
#include "monitor/estado_ipv6.h"

#include <cmath>

namespace tarvex {

namespace {

// A clock set back gives 0, not a negative duration.
int64_t segundosEntre(const Instante& de, const Instante& ate) {
  const double s = std::chrono::duration<double>(ate.Menos(de)).count();
  return s <= 0 ? 0 : static_cast<int64_t>(std::llround(s));
}

}  // namespace

std::optional<EventoIpv6> EstadoIpv6::Encerra(const Instante& quando, const std::string& motivo) {
  silencios_ = 0;
  if (situacao_ != SituacaoIpv6::Caiu) return std::nullopt;
  situacao_ = SituacaoIpv6::SemIpv6;
  return EventoIpv6{false, quando, segundosEntre(desde_, quando), motivo};
}

std::optional<EventoIpv6> EstadoIpv6::Ciclo(const Instante& agora, const VistoIpv6& v) {
  if (!v.temRota) return Encerra(agora, kMotivoSemRotaIpv6);
  if (v.ipv6Responde) {
    silencios_ = 0;
    const bool estavaCaido = situacao_ == SituacaoIpv6::Caiu;
    situacao_ = SituacaoIpv6::Funciona;
    if (estavaCaido) return EventoIpv6{false, agora, segundosEntre(desde_, agora), ""};
    return std::nullopt;
  }
  if (situacao_ == SituacaoIpv6::SemIpv6) situacao_ = SituacaoIpv6::Funciona;
  if (situacao_ == SituacaoIpv6::Caiu) return std::nullopt;
  if (!v.ipv4Responde) {
    silencios_ = 0;
    return std::nullopt;
  }
  // The fall is dated from here: silent cycles at 0, 2 and 4 s report it at the third, with quando
  // at 0 s.
  if (silencios_++ == 0) primeiroSilencio_ = agora;
  if (silencios_ < kCiclosParaCair) return std::nullopt;
  situacao_ = SituacaoIpv6::Caiu;
  desde_ = primeiroSilencio_;
  silencios_ = 0;
  return EventoIpv6{true, desde_, 0, ""};
}

}  // namespace tarvex
