/*
 * Trims by slicing: the result points into the caller's text, and all-white input gives an empty
 * view.
 */
#include "base/espacos.h"

namespace tarvex {

std::string_view Apara(std::string_view texto) {
  constexpr std::string_view kEspacos = " \t\n\v\f\r";
  const size_t ini = texto.find_first_not_of(kEspacos);
  if (ini == std::string_view::npos) return {};
  return texto.substr(ini, texto.find_last_not_of(kEspacos) - ini + 1);
}

}  // namespace tarvex
