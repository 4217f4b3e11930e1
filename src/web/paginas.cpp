#include "web/paginas.h"

#include <array>
#include <string>

namespace tarvex {
namespace embutido {

extern const std::string_view scriptUi;
extern const std::string_view scriptAviso;
extern const std::string_view scriptAcesso;
extern const std::string_view scriptFormato;
extern const std::string_view scriptGraficos;
extern const std::string_view estiloUi;
extern const std::string_view estiloAviso;

}  // namespace embutido

namespace {

constexpr std::string_view kScript = "text/javascript; charset=utf-8";
constexpr std::string_view kEstilo = "text/css; charset=utf-8";

struct Arquivo {
  std::string_view caminho, tipo;
  // A reference: the embedded views are set during start-up, in their own files.
  const std::string_view& bytes;
};

const std::array<Arquivo, 7> kArquivos = {{
    {"/ui.js", kScript, embutido::scriptUi},
    {"/aviso.js", kScript, embutido::scriptAviso},
    {"/acesso.js", kScript, embutido::scriptAcesso},
    {"/formato.js", kScript, embutido::scriptFormato},
    {"/graficos.js", kScript, embutido::scriptGraficos},
    {"/ui.css", kEstilo, embutido::estiloUi},
    {"/aviso.css", kEstilo, embutido::estiloAviso},
}};

}  // namespace

std::optional<Resposta> ArquivoDasPaginas(std::string_view caminho) {
  for (const Arquivo& a : kArquivos) {
    if (a.caminho != caminho) continue;
    Resposta r;
    // no-store as the pages: after an update the same address must give the new file, never an
    // old script beside a new page. nosniff: the browser runs it only under its declared type.
    r.cabecalhos = {{"Content-Type", std::string(a.tipo)},
                    {"Cache-Control", "no-store"},
                    {"X-Content-Type-Options", "nosniff"}};
    r.corpo = std::string(a.bytes);
    return r;
  }
  return std::nullopt;
}

}  // namespace tarvex
