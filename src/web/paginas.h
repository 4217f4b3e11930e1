#pragma once

#include <string_view>

namespace tarvex::embutido {

// The two pages, compiled into the program.
extern const std::string_view paginaUi;
extern const std::string_view paginaAviso;

}  // namespace tarvex::embutido
