#include <windows.h>

#include <cstdio>

#include "core/console.h"

namespace tarvex {

namespace {

bool valida(DWORD qual) {
  HANDLE h = GetStdHandle(qual);
  return h != nullptr && h != INVALID_HANDLE_VALUE;
}

}  // namespace

void SaidaNoConsoleDoPai() {
  // Output the parent redirected (to a file or a pipe) is already there.
  if (valida(STD_OUTPUT_HANDLE)) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;  // started from the desktop: no console
  std::FILE* f = nullptr;
  freopen_s(&f, "CONOUT$", "w", stdout);
  if (!valida(STD_ERROR_HANDLE)) freopen_s(&f, "CONOUT$", "w", stderr);
}

}  // namespace tarvex
