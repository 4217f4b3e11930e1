#pragma once

#include <string>
#include <string_view>

namespace tarvex {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing beyond U+10FFFF.
bool Utf8Valido(std::string_view s);

// Text in Windows-1252, the code page a spreadsheet on a Brazilian Windows saves a CSV file in,
// as UTF-8. The five bytes that code page leaves undefined become U+FFFD.
std::string Windows1252ParaUtf8(std::string_view s);

}  // namespace tarvex
