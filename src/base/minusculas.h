#pragma once

#include <string>
#include <string_view>

namespace tarvex {

// Unicode lower case of a UTF-8 text, one code point at a time (the simple mappings, so
// "İ" becomes "i"). Bytes that are not UTF-8 are kept unchanged.
std::string Minusculas(std::string_view texto);
// Equal but for the case of ASCII letters (JSON keys, paths).
bool IguaisSemCaixaAscii(std::string_view a, std::string_view b);
// Starts with prefixo but for the case of ASCII letters.
bool ComecaSemCaixaAscii(std::string_view texto, std::string_view prefixo);
// The first n characters of a UTF-8 text (a byte that is not UTF-8 counts as one).
std::string PrimeirosCaracteres(std::string_view texto, size_t n);

}  // namespace tarvex
