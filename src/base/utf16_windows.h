#pragma once

#include <string>
#include <string_view>

namespace tarvex {

// Windows speaks UTF-16; everything of ours is UTF-8. Invalid sequences become U+FFFD.
std::wstring ParaUtf16(std::string_view utf8);
std::string DeUtf16(std::wstring_view utf16);

// The text of a Windows error code (GetLastError, HRESULT), in the system's language.
std::string TextoErroWindows(unsigned long codigo);

}  // namespace tarvex
