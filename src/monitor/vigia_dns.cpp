/*
 * Repeats a DNS check on a timer and counts the failures in a row, readable from another task. The
 * count also sets the next wait, and a cycle without internet clears it.
 */
#include "monitor/vigia_dns.h"

#include <utility>

namespace tarvex {

vigiaDNS::vigiaDNS(std::function<bool()> testar_, const Sinal& parar_,
                   std::function<bool(Duracao)> esperar_)
    : testar(std::move(testar_)), parar(parar_), esperar(std::move(esperar_)) {
  if (!esperar) esperar = [this](Duracao d) { return parar.Espera(d); };
}

void vigiaDNS::roda(const std::function<bool()>& internet) {
  for (;;) {
    Duracao espera = falhasAgora() > 0 ? kIntervaloSuspeito : kIntervaloBom;
    if (esperar(espera) || parar.Disparado()) return;
    if (internet()) {
      // Run outside the lock, so that a slow lookup does not hold up falhasAgora or ruim.
      bool ok = testar();
      std::lock_guard trava(mu);
      falhas = ok ? 0 : falhas + 1;
    } else {
      // Without pings the monitor has an outage of another kind (or a blip) to handle.
      std::lock_guard trava(mu);
      falhas = 0;
    }
  }
}

int vigiaDNS::falhasAgora() const {
  std::lock_guard trava(mu);
  return falhas;
}

bool vigiaDNS::ruim() const {
  std::lock_guard trava(mu);
  return falhas > 1;
}

}  // namespace tarvex
