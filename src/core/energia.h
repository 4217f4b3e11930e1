#pragma once

#include <functional>

namespace tarvex {

// What the system tells of sleep and of its end.
struct EventosEnergia {
  // The computer is about to sleep; the sleep waits (a few seconds at most) for this to return.
  std::function<void()> AoSuspender;
  // It woke up.
  std::function<void()> AoRetomar;
  // It is shutting down, or the user's session ended.
  std::function<void()> AoDesligar;
  // The display went off (true) or came on (false); dimmed counts as on.
  std::function<void(bool apagada)> AoTela;
};

// Watches on a task of its own for the life of the process; silent when the system does not say.
void VigiaEnergia(EventosEnergia eventos);

}  // namespace tarvex
