#pragma once

#include <windows.h>

#include <memory>
#include <string>

namespace tarvex {

// A top-level window around a web view of the interface, created visible and focused; closing
// it is the shell's business (it only hides). This build has no web engine to host, so
// novaJanela never gives one and the interface opens in the default browser instead.
class JanelaWeb {
 public:
  virtual ~JanelaWeb() = default;
  virtual HWND Janela() const = 0;
  virtual void TamanhoMinimo(int largura, int altura) = 0;
  virtual void Navega(const std::string& endereco) = 0;
  // Runs the thread's message loop, for every window of the thread, until WM_QUIT.
  virtual void Laco() = 0;
};

// Sizes in pixels; pastaDados is the web engine's own folder (empty: the engine chooses).
// nullptr when the window cannot be had.
std::unique_ptr<JanelaWeb> novaJanela(const std::string& titulo, int largura, int altura,
                                      bool centrada, const std::string& pastaDados);

// n in 96-DPI units, in the system's pixels.
int escala(int n);

}  // namespace tarvex
