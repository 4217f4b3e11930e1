/*
 * Names the system for Windows builds, as a static literal.
 */
#include "base/plataforma.h"

namespace tarvex {

const char* NomeDoSistema() {
  return "windows";
}

}  // namespace tarvex
