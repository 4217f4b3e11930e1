#include "base/sinal.h"

namespace tarvex {

bool Sinal::Espera(Duracao d) const {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock trava(mu);
  return cv.wait_for(trava, Token(), d, [] { return false; }) || Disparado();
}

void Despertador::Acorda() {
  {
    std::lock_guard trava(mu_);
    pendente_ = true;
  }
  cv_.notify_all();
}

bool Despertador::Espera(Duracao d, const Sinal& parar) {
  std::unique_lock trava(mu_);
  cv_.wait_for(trava, parar.Token(), d, [this] { return pendente_; });
  bool acordou = pendente_;
  pendente_ = false;
  return acordou;
}

bool Despertador::Pendente() {
  std::lock_guard trava(mu_);
  bool acordou = pendente_;
  pendente_ = false;
  return acordou;
}

}  // namespace tarvex
