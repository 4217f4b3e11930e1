#pragma once

#include <string_view>

#include "base/instante.h"

namespace tarvex::teste {

// The instant of a local "YYYY-MM-DD HH:MM:SS" of the process's zone. A malformed text is the
// test's own mistake: it throws, and the case fails there.
inline Instante Em(std::string_view local) {
  return LeLocal(local).value();
}

}  // namespace tarvex::teste
