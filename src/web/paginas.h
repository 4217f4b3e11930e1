#pragma once

#include <optional>
#include <string_view>

#include "web/pedido.h"

namespace tarvex {
namespace embutido {

// The two pages, compiled into the program.
extern const std::string_view paginaUi;
extern const std::string_view paginaAviso;

}  // namespace embutido

// A script or style sheet the pages load, by its exact path ("/ui.js"), with its headers: nullopt
// for any other path.
std::optional<Resposta> ArquivoDasPaginas(std::string_view caminho);

}  // namespace tarvex
