/*
 * Judges an access list private unless an allowing entry lets somebody classed as Outro read.
 */
#include "base/acesso.h"

#include <algorithm>

namespace tarvex {

bool SoEsteUsuarioLe(const std::optional<std::vector<EntradaAcesso>>& lista) {
  if (!lista) return false;
  // An empty list gives true: no entry lets anybody in.
  return std::none_of(lista->begin(), lista->end(), [](const EntradaAcesso& e) {
    return e.Permite && e.Le && e.Quem == QuemAcessa::Outro;
  });
}

}  // namespace tarvex
