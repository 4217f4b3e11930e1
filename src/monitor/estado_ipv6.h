#pragma once

// IPv6 beside IPv4 on a dual-stack home: when only IPv6 fails the internet is not down (the
// system falls back to IPv4 for most sites), but what only IPv6 reaches is, so the monitor
// tells of it apart from outages.
#include <optional>
#include <string>

#include "base/instante.h"

namespace tarvex {

enum class SituacaoIpv6 {
  SemIpv6,   // no IPv6 default route beside IPv4 (or IPv6 alone: then it is the internet)
  Funciona,  // an IPv6 internet address answers
  Caiu,      // none has answered for kCiclosParaCair cycles while IPv4 answered
};

// What one cycle saw.
struct VistoIpv6 {
  bool temRota = false;       // an IPv6 default route beside the IPv4 one
  bool ipv4Responde = false;  // the cycle's first test got an IPv4 internet reply
  bool ipv6Responde = false;  // and an IPv6 internet address answered in it
};

struct EventoIpv6 {
  bool caiu = false;     // else it came back
  Instante quando;       // the fall: the first cycle of the silent run; the return: the cycle
  int64_t segundos = 0;  // of a return: how long it was down
  std::string motivo;    // of a return that is not one: no IPv6 route left, sleep, the end
};

class EstadoIpv6 {
 public:
  // Cycles in a row with IPv4 answering and neither IPv6 address (about 4 s): one lost pair of
  // replies is a blip, as the confirming test is for IPv4, and IPv6 has no confirming test.
  static constexpr int kCiclosParaCair = 3;

  // One cycle at agora. It comes back at the first cycle an IPv6 address answers (as an outage
  // closes at the first good cycle). Cycles without IPv4 say nothing about IPv6 alone: the run
  // of silent ones starts again. Losing the IPv6 route ends a fall with a reason: the system
  // then uses IPv4 for everything.
  std::optional<EventoIpv6> Ciclo(const Instante& agora, const VistoIpv6& visto);
  // Ends a fall for a reason (sleep, the monitor stopping); nothing when IPv6 is not down.
  std::optional<EventoIpv6> Encerra(const Instante& quando, const std::string& motivo);

  SituacaoIpv6 Situacao() const { return situacao_; }
  // Start of the fall while it lasts.
  const Instante& Desde() const { return desde_; }

 private:
  SituacaoIpv6 situacao_ = SituacaoIpv6::SemIpv6;
  int silencios_ = 0;
  Instante primeiroSilencio_, desde_;
};

// The reason of a return for a lost IPv6 route.
inline constexpr char kMotivoSemRotaIpv6[] = "sem rota IPv6";

}  // namespace tarvex
