#pragma once

#include <cstdint>
#include <string>

#include "base/instante.h"

namespace tarvex {

// One recorded outage; a plain value, never changed once built.
struct Queda {
  Instante Inicio;
  Instante Fim;
  std::string Causa;
  std::string Rede;
  std::string Sinal;  // Wi-Fi signal percent as digits, or empty
  std::string Obs;

  // Length in whole seconds, halves away from zero, never negative.
  int64_t Segundos() const;
};

}  // namespace tarvex
