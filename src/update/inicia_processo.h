#pragma once

#include <string>
#include <vector>

#include "base/resultado.h"

namespace tarvex {

// Starts programa with these arguments and does not wait for it. It inherits the standard
// streams and nothing else this process has open.
Erro IniciaProcesso(const std::string& programa, const std::vector<std::string>& argumentos);

}  // namespace tarvex
