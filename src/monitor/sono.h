#pragma once

#include <chrono>

#include "base/instante.h"

namespace tarvex {

// The display as the system last told it.
struct EstadoTela {
  bool apagada = false;
  Instante desde;  // when it last changed; the zero time when the system never said
};

// What a cycle that found no route at all (no network) means while no outage is open.
enum class SemRede {
  Queda,      // an outage: the computer is awake and has lost its network
  Dormindo,   // the display went off shortly before: the computer is going to sleep
  Acordando,  // the computer has just woken: its network is still coming back
};

// Modern Standby turns the display off at once when the lid closes and the radio off in the
// seconds after (a minute at most in its published phases), with the program often still
// running; a display turned off long before by the power plan on an awake computer says
// nothing of sleep, and a real outage then is recorded.
inline constexpr Duracao kSonoDepoisDaTela = std::chrono::minutes(2);
// After waking (the display back on, or a gap the monitor took for sleep) the Wi-Fi reconnects
// and asks for an address, which takes a few seconds and up to about 20 on slow routers.
inline constexpr Duracao kReconexao = std::chrono::seconds(30);

// dormindo: a sleep of this kind is already under way; acordou: the end of the last gap the
// monitor took for sleep (the zero time when none).
SemRede decideSemRede(const EstadoTela& tela, const Instante& agora, bool dormindo,
                      const Instante& acordou);

}  // namespace tarvex
