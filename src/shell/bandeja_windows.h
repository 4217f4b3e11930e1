#pragma once

#include <windows.h>

#include <functional>
#include <string>

// The tray on Shell_NotifyIconW: a hidden window of class "TarvexBandeja" that owns the icon,
// wakes the UI queue and carries out the menu. Everything here runs on the UI thread.
namespace tarvex::bandeja {

inline constexpr UINT kDespertar = WM_APP + 10;  // posted by the UI queue
inline constexpr UINT kDoIcone = WM_APP + 11;    // the icon's mouse and balloon events
enum Comando : UINT { kAbrirMonitor = 1, kAbrirNavegador = 2, kSair = 3 };

struct Acoes {
  std::function<void()> abrirMonitor, abrirNavegador, sair;
};

// Creates the window and adds the icon (green, "Tarvex"), again on a timer until the shell takes
// it, and again whenever the shell announces itself; WM_CLOSE or the registered quit message
// carry out "Sair".
void Cria(Acoes acoes);
HWND Janela();
void Estado(bool online, const std::string& dica);
void Balao(const std::string& titulo, const std::string& texto, bool urgente);
void Remove();

// What the icon was last given to show, as the system got it.
struct Retrato {
  bool adicionado = false;
  bool online = true;
  std::wstring dica, tituloBalao, textoBalao;
  DWORD tipoBalao = 0;
  int baloes = 0;
};
Retrato Atual();

}  // namespace tarvex::bandeja
