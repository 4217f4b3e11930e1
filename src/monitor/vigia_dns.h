#pragma once

#include <functional>
#include <mutex>

#include "base/instante.h"
#include "base/sinal.h"

namespace tarvex {

// The DNS watchdog: while the internet answers pings it checks that names resolve, every 10 s
// while they do and every second after a failure. DNS counts as bad from two failures in a row.
struct vigiaDNS {
  static constexpr Duracao kIntervaloBom = std::chrono::seconds(10);
  static constexpr Duracao kIntervaloSuspeito = std::chrono::seconds(1);

  vigiaDNS(std::function<bool()> testar, const Sinal& parar,
           std::function<bool(Duracao)> esperar = {});

  mutable std::mutex mu;
  int falhas = 0;  // consecutive failed checks, under mu
  std::function<bool()> testar;
  const Sinal& parar;
  // Waits for a duration or the stop signal, true on the signal; by default on parar itself.
  std::function<bool(Duracao)> esperar;

  // The loop, until parar is raised. internet tells whether the internet answers pings.
  void roda(const std::function<bool()>& internet);
  int falhasAgora() const;
  bool ruim() const;
};

}  // namespace tarvex
