// The web window's host. The embedded web engine's runtime and SDK are not part of this build:
// there is never a window, and the shell falls back to the browser.
#include "shell/janela_windows.h"

namespace tarvex {

std::unique_ptr<JanelaWeb> novaJanela(const std::string&, int, int, bool, const std::string&) {
  return nullptr;
}

int escala(int n) {
  const UINT dpi = GetDpiForSystem();
  return MulDiv(n, dpi ? static_cast<int>(dpi) : 96, 96);
}

}  // namespace tarvex
