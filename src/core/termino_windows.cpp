#include <windows.h>

#include <atomic>

#include "core/termino.h"

namespace tarvex {

namespace {

HANDLE pedidoDeFim = nullptr;
std::atomic<const char*> motivo{nullptr};

void pede(const char* m) {
  const char* nenhum = nullptr;
  motivo.compare_exchange_strong(nenhum, m);
  if (pedidoDeFim) SetEvent(pedidoDeFim);
}

// Longer than the shutdown path takes (the room's goodbye, the monitor's end, the tray), within
// the 5 s Windows gives a console handler at logoff and shutdown.
constexpr DWORD kEsperaDoFim = 4000;  // ms

BOOL WINAPI aoEventoDoConsole(DWORD tipo) {
  pede("desligou");
  // Windows ends the process as soon as the handler returns from these: wait here while the
  // shutdown path runs, which ends the process itself.
  if (tipo == CTRL_CLOSE_EVENT || tipo == CTRL_LOGOFF_EVENT || tipo == CTRL_SHUTDOWN_EVENT) {
    Sleep(kEsperaDoFim);
  }
  return TRUE;
}

}  // namespace

void pegaPedidosDeFim() {
  pedidoDeFim = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (pedidoDeFim) SetConsoleCtrlHandler(aoEventoDoConsole, TRUE);
}

void pedeSaida() {
  pede("saiu");
}

const char* esperaPedidoDeFim() {
  while (!pedidoDeFim)
    Sleep(INFINITE);
  WaitForSingleObject(pedidoDeFim, INFINITE);
  return motivo.load();
}

}  // namespace tarvex
