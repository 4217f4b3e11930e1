/*
 * Cuts text out of a page by plain substring search, without parsing the HTML; cards and tables
 * both go through Entre.
 */
#include "apoio/pagina.h"

namespace tarvex::teste {

std::string Entre(const std::string& texto, const std::string& antes, const std::string& depois,
                  size_t de) {
  size_t a = texto.find(antes, de);
  if (a == std::string::npos) return "<" + antes + " ausente>";
  a += antes.size();
  return texto.substr(a, texto.find(depois, a) - a);
}

std::string Cartao(const std::string& pagina, const std::string& rotulo) {
  return Entre(pagina, rotulo + "</div><div class=\"valor\">", "</div>");
}

std::string LinhasSob(const std::string& pagina, const std::string& titulo) {
  // Without the heading, find yields npos, where no search matches, so the marker text comes back.
  return Entre(pagina, "<tbody>", "</tbody>", pagina.find("<h2>" + titulo + "</h2>"));
}

}  // namespace tarvex::teste
