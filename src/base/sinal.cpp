#include "base/sinal.h"

#include <algorithm>

namespace tarvex {

void Sinal::Dispara() {
  std::lock_guard trava(mu_);
  disparado_.store(true);
  cv_.notify_all();
  // Under the despertador's mutex: a waiter checks the flag under it, so it either sees the flag
  // or is already waiting when the notice comes.
  for (Despertador* d : inscritos_) {
    std::lock_guard travaD(d->mu_);
    d->cv_.notify_all();
  }
}

bool Sinal::Espera(Duracao d) const {
  std::unique_lock trava(mu_);
  cv_.wait_for(trava, d, [this] { return disparado_.load(); });
  return disparado_.load();
}

void Sinal::inscreve(Despertador* d) const {
  std::lock_guard trava(mu_);
  inscritos_.push_back(d);
}

void Sinal::desinscreve(Despertador* d) const {
  std::lock_guard trava(mu_);
  inscritos_.erase(std::find(inscritos_.begin(), inscritos_.end(), d));
}

void Despertador::Acorda() {
  {
    std::lock_guard trava(mu_);
    pendente_ = true;
  }
  cv_.notify_all();
}

bool Despertador::Espera(Duracao d, const Sinal& parar) {
  // Inscribed before taking mu_ and out again after letting it go, so the signal's mutex is
  // never waited for while this one is held.
  parar.inscreve(this);
  bool acordou;
  {
    std::unique_lock trava(mu_);
    cv_.wait_for(trava, d, [&] { return pendente_ || parar.Disparado(); });
    acordou = pendente_;
    pendente_ = false;
  }
  parar.desinscreve(this);
  return acordou;
}

bool Despertador::Pendente() {
  std::lock_guard trava(mu_);
  bool acordou = pendente_;
  pendente_ = false;
  return acordou;
}

}  // namespace tarvex
