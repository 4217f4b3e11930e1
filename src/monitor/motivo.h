#pragma once

#include <string_view>

namespace tarvex {

// Why an outage was closed. Only a return of the connection is news for the user; the others
// close it because nothing can be known any longer.
enum class MotivoFecho {
  Volta,      // the internet answered again
  Suspensao,  // the computer slept while it was open
  Fechado,    // the program ended while it was open
  Desligado,  // found open by the next run: the program or the computer stopped
};

// The reason as the outage's notes and the event log say it; empty for a return.
constexpr std::string_view TextoMotivo(MotivoFecho m) {
  switch (m) {
    case MotivoFecho::Volta:
      return "";
    case MotivoFecho::Suspensao:
      return "computador entrou em suspensão";
    case MotivoFecho::Fechado:
      return "programa fechado durante a queda";
    case MotivoFecho::Desligado:
      return "programa fechado ou computador desligado durante a queda";
  }
  return "";
}

}  // namespace tarvex
