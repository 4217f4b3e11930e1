#include <windows.h>

#include "core/termino.h"

namespace tarvex {

namespace {

HANDLE pedidoDeFim = nullptr;

BOOL WINAPI aoEventoDoConsole(DWORD tipo) {
  SetEvent(pedidoDeFim);
  // Windows ends the process as soon as the handler returns from these: wait here while the
  // shutdown path runs, which ends the process itself.
  if (tipo == CTRL_CLOSE_EVENT || tipo == CTRL_LOGOFF_EVENT || tipo == CTRL_SHUTDOWN_EVENT) {
    Sleep(4000);
  }
  return TRUE;
}

}  // namespace

void pegaPedidosDeFim() {
  pedidoDeFim = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (pedidoDeFim) SetConsoleCtrlHandler(aoEventoDoConsole, TRUE);
}

void esperaPedidoDeFim() {
  while (!pedidoDeFim)
    Sleep(INFINITE);
  WaitForSingleObject(pedidoDeFim, INFINITE);
}

}  // namespace tarvex
