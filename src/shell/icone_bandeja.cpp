#include "shell/icone_bandeja.h"

#include <algorithm>
#include <utility>

namespace tarvex {

IconeBandeja::Chamada IconeBandeja::AoEstado(bool online, std::string dica) {
  online_ = online;
  dica_ = std::move(dica);
  // Without the icon the state waits for the next add, which carries it.
  return presente_ && !removido_ ? Chamada::modificar : Chamada::nenhuma;
}

std::chrono::milliseconds IconeBandeja::AoResultado(bool ok) {
  presente_ = ok;
  if (ok || removido_) {
    espera_ = std::chrono::milliseconds(0);
  } else {
    espera_ = espera_.count() == 0 ? kPrimeiraEspera : std::min(espera_ * 2, kMaiorEspera);
  }
  return espera_;
}

}  // namespace tarvex
