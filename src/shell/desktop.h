#pragma once

#include <functional>
#include <string>

#include "shell/shell.h"

// Between the program and its desktop module (GTK, WebKitGTK, the indicator, libnotify,
// GStreamer), which the program opens only when a display is there: without one, none of those
// libraries is ever loaded. Both sides come from the same build, so C++ types cross freely.
namespace tarvex {

// What the program lends the module: its UI queue and what start-up gave ligaShell.
struct servicosDesktop {
  std::function<void(std::function<void()>)> adiciona;
  std::function<void(std::function<void()>)> defineDespertar;
  std::function<void()> executa;
  ligacoesShell ligacoes;
  std::function<std::string()> novaFicha;  // defineFichas' maker
};

// What the module does; everything but tocarAlarme runs on the UI thread.
struct operacoesDesktop {
  // Opens GTK, once, on the main thread; false when no display answers.
  bool (*temTela)();
  void (*caixaMensagem)(const std::string& titulo, const std::string& texto);
  // Runs the GTK loop until parar.
  void (*rodar)(const std::string& endereco, bool mostrar);
  void (*parar)();
  void (*balao)(const std::string& titulo, const std::string& texto, bool urgente);
  void (*mostrarJanela)();
  void (*esconderAviso)();
  void (*mostrarAvisoAgora)();
  void (*estadoBandeja)(bool online, const std::string& dica);
  void (*removeIcone)();
  void (*tocarAlarme)();
};

}  // namespace tarvex

// The module's one entry point.
#define TARVEX_ENTRADA_DESKTOP "tarvex_desktop"
extern "C" const tarvex::operacoesDesktop* tarvex_desktop(const tarvex::servicosDesktop* servicos);
