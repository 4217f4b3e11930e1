/*
 * Names the system for Linux builds, as a static literal.
 */
#include "base/plataforma.h"

namespace tarvex {

const char* NomeDoSistema() {
  return "linux";
}

}  // namespace tarvex
