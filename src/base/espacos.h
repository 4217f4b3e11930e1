#pragma once

#include <string_view>

namespace tarvex {

// The text without the ASCII white space (space, tab, line ends, vertical tab, form feed) at
// either end.
std::string_view Apara(std::string_view texto);

}  // namespace tarvex
