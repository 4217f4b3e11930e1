#pragma once

#include <chrono>
#include <thread>

namespace tarvex::teste {

// Polls `condicao` every `passo` until it holds (true) or `limite` has passed; the last look
// is at the deadline, so a condition that turns true just then still counts.
template <class F>
bool Ate(F condicao, std::chrono::nanoseconds limite,
         std::chrono::nanoseconds passo = std::chrono::milliseconds(50)) {
  const auto fim = std::chrono::steady_clock::now() + limite;
  while (std::chrono::steady_clock::now() < fim) {
    if (condicao()) return true;
    std::this_thread::sleep_for(passo);
  }
  return condicao();
}

}  // namespace tarvex::teste
