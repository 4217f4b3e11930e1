#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/instante.h"

namespace tarvex {

// The second protocol's sealed body begins with who says it ("de"), its counter ("n") and when
// it was sealed ("em", milliseconds since 1970 on the sender's clock), then the message's own
// lines, "tipo" first. Sealed with the rest, none of it can be changed or moved by a relay.
std::string CabecalhoV2(std::string_view de, uint64_t n, int64_t emMs);

struct EnvelopeV2 {
  std::string de, tipo;
  uint64_t n = 0;
  int64_t em = 0;
};
// The four from an opened body; nullopt when one is missing or not a number.
std::optional<EnvelopeV2> LeEnvelopeV2(const std::map<std::string, std::string>& corpo);

// How far an event's sealing time may be from the receiver's clock, either way. The relay
// forwards at once and events are sealed when sent, so only the clocks' difference is left:
// home computers that set their clocks themselves stay within a minute or two, one that never
// does drifts a few minutes a month. A quarter of an hour takes both in and still keeps an
// outage of an hour ago from being told again as news.
inline constexpr Duracao kIdadeMaximaV2 = std::chrono::minutes(15);

// The next counter of a sender whose last one was `ultimo`: the clock in milliseconds, or one
// more than the last when the clock is behind it (set back, or two messages in a millisecond).
uint64_t ProximoContador(uint64_t ultimo, int64_t agoraMs);

}  // namespace tarvex
