/*
 * A loop thread stores each reading under mu_, then rests until its interval ends, a request comes
 * or parar_ is raised. Callers only copy what is stored. The destructor raises parar_ before
 * joining, or the join would never return.
 */
#include "monitor/leitor_wifi.h"

#include <algorithm>

namespace tarvex {

LeitorWifi::LeitorWifi(Leitura ler) : ler_(std::move(ler)), tarefa_([this] { roda(); }) {}

LeitorWifi::~LeitorWifi() {
  parar_.Dispara();
  tarefa_.join();
}

void LeitorWifi::roda() {
  while (!parar_.Disparado()) {
    const auto inicio = std::chrono::steady_clock::now();
    LeituraWifi l = ler_();
    const auto duracao = std::chrono::steady_clock::now() - inicio;
    {
      std::lock_guard trava(mu_);
      ultima_ = std::move(l);
    }
    chegou_.notify_all();
    // A 200 ms reading gives 40 s of rest; anything under 75 ms gets the 15 s floor.
    const Duracao intervalo = std::max<Duracao>(
        kIntervalo, std::chrono::duration_cast<Duracao>(duracao) * kVezesADuracao);
    pedido_.Espera(intervalo, parar_);
  }
}

LeituraWifi LeitorWifi::Ultima() {
  std::unique_lock trava(mu_);
  if (!ultima_ && !esperou_) {
    // Set before waiting, because wait_for releases mu_: a second caller arriving meanwhile
    // returns at once.
    esperou_ = true;
    chegou_.wait_for(trava, kEsperaPrimeira, [this] { return ultima_.has_value(); });
  }
  return ultima_.value_or(LeituraWifi{});
}

void LeitorWifi::Pede() {
  pedido_.Acorda();
}

LeitorWifi& leitorWifi() {
  static LeitorWifi* leitor = new LeitorWifi(leWifi);  // lives until the process ends
  return *leitor;
}

}  // namespace tarvex
