#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "base/instante.h"

namespace tarvex {

class Despertador;

// A stop signal: raised once, seen by every waiter, and it ends their waits at once. Plain
// mutexes and condition variables only: the standard stop tokens hang now and then in the
// Windows toolchain's runtime when a wait ends as another thread stops it.
class Sinal {
 public:
  void Dispara();
  bool Disparado() const { return disparado_.load(); }
  // Waits for d or the signal; true when the signal ended the wait.
  bool Espera(Duracao d) const;

 private:
  friend class Despertador;
  // Despertadores waiting on this signal, woken by Dispara. Guarded by mu_, which is never
  // taken while a despertador's own mutex is held.
  void inscreve(Despertador* d) const;
  void desinscreve(Despertador* d) const;

  std::atomic<bool> disparado_{false};
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable std::vector<Despertador*> inscritos_;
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
  friend class Sinal;
  std::mutex mu_;
  std::condition_variable cv_;
  bool pendente_ = false;
};

}  // namespace tarvex
