#pragma once

#include <windows.h>

namespace tarvex {

// The window message another program (the installer, the uninstaller) posts to our hidden
// windows to have Tarvex end through its normal shutdown. Its name is shared with
// packaging/windows/instalador.nsi.
inline constexpr const wchar_t* kMensagemSair = L"Tarvex_sair";

// Whether a message to one of our hidden windows asks the program to end: the registered quit
// message, or WM_CLOSE, which would otherwise destroy the window and leave the process running
// without it.
inline bool PedeSaida(UINT msg) {
  static const UINT sair = RegisterWindowMessageW(kMensagemSair);
  return msg == WM_CLOSE || (sair != 0 && msg == sair);
}

}  // namespace tarvex
