#pragma once

#include <string>
#include <string_view>

namespace tarvex {

// Appends t to s with & ' < > " written as HTML entities, safe in text and in attributes.
void AnexaEscapadoHtml(std::string& s, std::string_view t);

inline std::string EscapaHtml(std::string_view t) {
  std::string s;
  AnexaEscapadoHtml(s, t);
  return s;
}

}  // namespace tarvex
