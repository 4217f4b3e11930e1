#pragma once

// Pieces of a generated HTML page, found by the markup around them.
#include <cstddef>
#include <string>

namespace tarvex::teste {

// What stands between `antes` (the first from `de` on) and the next `depois`; a marker text
// naming `antes` when it is not there, so a failed expectation shows what was missing.
std::string Entre(const std::string& texto, const std::string& antes, const std::string& depois,
                  size_t de = 0);
// The value of the card with this caption.
std::string Cartao(const std::string& pagina, const std::string& rotulo);
// The rows of the table under this heading.
std::string LinhasSob(const std::string& pagina, const std::string& titulo);

}  // namespace tarvex::teste
