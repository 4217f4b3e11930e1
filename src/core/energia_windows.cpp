// Sleep, resume and the session's end from the messages Windows broadcasts to top-level
// windows: a hidden window of its own on a thread of its own, so the UI thread need not relay.
#include <windows.h>

#include <thread>

#include "base/sair_windows.h"
#include "core/energia.h"
#include "core/termino.h"

namespace tarvex {
namespace {

constexpr const wchar_t* kClasse = L"TarvexEnergia";

struct Vigia {
  EventosEnergia eventos;
  bool dormindo = false;  // a resume comes as two messages when a person woke the computer
};

LRESULT CALLBACK procedimento(HWND janela, UINT msg, WPARAM w, LPARAM l) {
  if (PedeSaida(msg)) {
    pedeSaida();
    return 0;
  }
  auto* v = reinterpret_cast<Vigia*>(GetWindowLongPtrW(janela, GWLP_USERDATA));
  if (v) {
    switch (msg) {
      case WM_POWERBROADCAST:
        if (w == PBT_APMSUSPEND) {
          v->dormindo = true;
          if (v->eventos.AoSuspender) v->eventos.AoSuspender();
        } else if ((w == PBT_APMRESUMEAUTOMATIC || w == PBT_APMRESUMESUSPEND) && v->dormindo) {
          v->dormindo = false;
          if (v->eventos.AoRetomar) v->eventos.AoRetomar();
        }
        return TRUE;
      case WM_QUERYENDSESSION:
        return TRUE;
      case WM_ENDSESSION:
        // The process may be ended as soon as this returns.
        if (w && v->eventos.AoDesligar) v->eventos.AoDesligar();
        return 0;
      default:
        break;
    }
  }
  return DefWindowProcW(janela, msg, w, l);
}

}  // namespace

void VigiaEnergia(EventosEnergia eventos) {
  std::thread([eventos = std::move(eventos)]() mutable {
    HINSTANCE modulo = GetModuleHandleW(nullptr);
    WNDCLASSW classe{};
    classe.lpfnWndProc = procedimento;
    classe.hInstance = modulo;
    classe.lpszClassName = kClasse;
    if (!RegisterClassW(&classe) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return;
    // A top-level window (never shown): message-only windows get no broadcasts.
    HWND janela = CreateWindowExW(0, kClasse, L"Tarvex", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                  nullptr, modulo, nullptr);
    if (!janela) return;
    auto* v = new Vigia{std::move(eventos)};  // lives as long as the task, that is, the process
    SetWindowLongPtrW(janela, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(v));
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }).detach();
}

}  // namespace tarvex
