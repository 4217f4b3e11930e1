/*
 * Guesses a network's role by comparing lower-cased names as prefixes of one another, then by
 * searching for repeater marks.
 */
#include "monitor/papeis.h"

#include "base/minusculas.h"

namespace tarvex {

std::string papelPeloNome(std::string_view nome, std::span<const std::string> conhecidas) {
  const std::string n = Minusculas(nome);
  for (const std::string& outra : conhecidas) {
    const std::string m = Minusculas(outra);
    // An empty name is a prefix of every name, and an equal one tells nothing.
    if (m.empty() || m == n) continue;
    if (n.starts_with(m)) return kPapelRepetidor;  // "casa 2" extends "casa"
    if (m.starts_with(n)) return kPapelPrincipal;
  }
  for (std::string_view marca : kMarcasRepetidor) {
    if (n.find(marca) != std::string::npos) return kPapelRepetidor;
  }
  return {};
}

}  // namespace tarvex
