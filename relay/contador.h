#pragma once

#include <atomic>
#include <cstdint>

namespace tarvex::relay {

// A count written by one network thread and read by any: a plain load and store, so counting
// costs no locked instruction on the hot path.
class Contador {
 public:
  Contador() = default;
  Contador(const Contador& o) : v_(o.Le()) {}
  Contador& operator=(const Contador& o) {
    v_.store(o.Le(), std::memory_order_relaxed);
    return *this;
  }
  Contador& operator+=(uint64_t n) {
    v_.store(v_.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
    return *this;
  }
  Contador& operator-=(uint64_t n) {
    v_.store(v_.load(std::memory_order_relaxed) - n, std::memory_order_relaxed);
    return *this;
  }
  Contador& operator++() { return *this += 1; }
  Contador& operator--() { return *this -= 1; }
  uint64_t Le() const { return v_.load(std::memory_order_relaxed); }
  operator uint64_t() const { return Le(); }

 private:
  std::atomic<uint64_t> v_{0};
};

}  // namespace tarvex::relay
