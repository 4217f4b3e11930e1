#include <windows.h>

#include "base/biblioteca.h"
#include "base/utf16_windows.h"

namespace tarvex {

Biblioteca::Biblioteca(std::initializer_list<const char*> nomes) {
  for (const char* nome : nomes) {
    // Only the system's folder: a DLL of the same name beside the program or in the current
    // folder is never taken.
    alca_ = LoadLibraryExW(ParaUtf16(nome).c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (alca_) return;
    erro_ = std::string(nome) + ": " + TextoErroWindows(GetLastError());
  }
}

std::unique_ptr<Biblioteca> Biblioteca::DeBytes(std::string_view, const char* nome) {
  std::unique_ptr<Biblioteca> b(new Biblioteca());
  b->erro_ = std::string(nome) + ": bibliotecas embutidas não existem nesta plataforma";
  return b;
}

Biblioteca::~Biblioteca() {
  if (alca_) FreeLibrary(static_cast<HMODULE>(alca_));
}

void* Biblioteca::Simbolo(const char* nome) {
  if (!alca_) return nullptr;
  void* p = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(alca_), nome));
  if (!p) erro_ = std::string(nome) + ": " + TextoErroWindows(GetLastError());
  return p;
}

}  // namespace tarvex
