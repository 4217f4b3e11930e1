#pragma once

#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "base/instante.h"

namespace tarvex {

// A stop signal: raised once, seen by every waiter, and it ends their waits at once.
class Sinal {
 public:
  void Dispara() { fonte_.request_stop(); }
  bool Disparado() const { return fonte_.stop_requested(); }
  std::stop_token Token() const { return fonte_.get_token(); }
  // Waits for d or the signal; true when the signal ended the wait.
  bool Espera(Duracao d) const;

 private:
  std::stop_source fonte_;
};

// A wake-up signal that holds at most one pending wake-up.
class Despertador {
 public:
  void Acorda();
  // Waits until woken, d has passed or parar is raised. Consumes the pending wake-up.
  // Returns true when a wake-up was taken.
  bool Espera(Duracao d, const Sinal& parar);
  // Takes a pending wake-up without waiting.
  bool Pendente();

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool pendente_ = false;
};

}  // namespace tarvex
