/*
 * Measures an outage between its two instants; an end before the start gives zero.
 */
#include "records/queda.h"

#include <cmath>

namespace tarvex {

int64_t Queda::Segundos() const {
  double s = std::chrono::duration<double>(Fim.Menos(Inicio)).count();
  int64_t arredondado = static_cast<int64_t>(std::llround(s));
  return arredondado < 0 ? 0 : arredondado;
}

}  // namespace tarvex
