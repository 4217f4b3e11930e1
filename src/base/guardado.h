#pragma once

#include <mutex>
#include <utility>

namespace tarvex {

// A value that several tasks share, with its lock inside: it is reached only through com(),
// which holds the lock for the call and hands back what fn returns (a copy, never a reference
// into the value). Kept for short copies and changes: no network, file or window work in fn.
template <class T>
class Guardado {
 public:
  template <class F>
  auto com(F&& fn) {
    std::lock_guard trava(mu_);
    return std::forward<F>(fn)(valor_);
  }
  template <class F>
  auto com(F&& fn) const {
    std::lock_guard trava(mu_);
    return std::forward<F>(fn)(static_cast<const T&>(valor_));
  }

 private:
  mutable std::mutex mu_;
  T valor_;
};

}  // namespace tarvex
