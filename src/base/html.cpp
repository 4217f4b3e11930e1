/*
 * Escapes in a single pass over the input, so the & of an entity just written is never escaped
 * again.
 */
#include "base/html.h"

namespace tarvex {

void AnexaEscapadoHtml(std::string& s, std::string_view t) {
  s.reserve(s.size() + t.size());
  for (char c : t) {
    switch (c) {
      case '&':
        s += "&amp;";
        break;
      case '\'':
        s += "&#39;";
        break;
      case '<':
        s += "&lt;";
        break;
      case '>':
        s += "&gt;";
        break;
      case '"':
        s += "&#34;";
        break;
      default:
        s += c;
    }
  }
}

}  // namespace tarvex
