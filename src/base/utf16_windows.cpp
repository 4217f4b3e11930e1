/*
 * Converts text between UTF-8 and UTF-16 with paired Win32 calls, the first to measure and the
 * second to fill a string of that size, and builds readable error texts on top.
 */
#include "base/utf16_windows.h"

#include <windows.h>

namespace tarvex {

std::wstring ParaUtf16(std::string_view utf8) {
  // The API reports a zero length as an error, so empty text never reaches it.
  if (utf8.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring saida(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), saida.data(), n);
  return saida;
}

std::string DeUtf16(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string saida(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), saida.data(), n,
                      nullptr, nullptr);
  return saida;
}

std::string TextoErroWindows(unsigned long codigo) {
  wchar_t* texto = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, codigo, 0, reinterpret_cast<wchar_t*>(&texto), 0, nullptr);
  std::string saida = n ? DeUtf16(std::wstring_view(texto, n)) : std::string();
  // FormatMessageW allocated this buffer, so it is released here, once DeUtf16 has made its copy.
  if (texto) LocalFree(texto);
  while (!saida.empty() && (saida.back() == '\n' || saida.back() == '\r' || saida.back() == ' ' ||
                            saida.back() == '.')) {
    saida.pop_back();
  }
  // A code the system has no text for still yields something: 12345 gives "erro 12345".
  if (saida.empty()) saida = "erro " + std::to_string(codigo);
  return saida;
}

}  // namespace tarvex
