#include "core/console.h"

namespace tarvex {

void SaidaNoConsoleDoPai() {}

}  // namespace tarvex
