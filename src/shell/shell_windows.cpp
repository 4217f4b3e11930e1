// The Win32 shell: the UI thread's message loop, the tray, the message box, and the interface's
// two windows behind the web host. Without a web window (this build has none) the interface
// opens in the browser and room alerts reach the user as balloons only.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <thread>

#include "base/utf16_windows.h"
#include "shell/bandeja_windows.h"
#include "shell/fila_ui.h"
#include "shell/janela_windows.h"
#include "shell/shell.h"

namespace tarvex {
namespace {

struct Interface {
  ligacoesShell ligacoes;
  std::string endereco;
  std::atomic<DWORD> threadUI{0};
  std::atomic<bool> noLaco{false};
  std::unique_ptr<JanelaWeb> principal, aviso;
  std::map<HWND, WNDPROC> anteriores;  // the windows' own procedures, behind the close hook
  bool avisouFechar = false;
};

Interface& ui() {
  static Interface* i = new Interface;  // never destroyed: other tasks may queue until exit
  return *i;
}

bool preferirNavegador() {
  return ui().ligacoes.PreferirNavegador && ui().ligacoes.PreferirNavegador();
}

HWND principal() {
  return ui().principal ? ui().principal->Janela() : nullptr;
}

HWND aviso() {
  return ui().aviso ? ui().aviso->Janela() : nullptr;
}

// Closing one of the windows only hides it: the program goes on in the tray.
LRESULT CALLBACK aoFechar(HWND janela, UINT msg, WPARAM w, LPARAM l) {
  auto& i = ui();
  if (msg == WM_CLOSE) {
    ShowWindow(janela, SW_HIDE);
    if (janela == principal() && !i.avisouFechar) {
      i.avisouFechar = true;
      naUI([] {
        balaoBandeja("O monitor continua rodando",
                     "Ele fica aqui perto do relógio. Para fechar de vez: botão direito no ícone > "
                     "Sair.",
                     false);
      });
    }
    return 0;
  }
  auto p = i.anteriores.find(janela);
  return p == i.anteriores.end() ? DefWindowProcW(janela, msg, w, l)
                                 : CallWindowProcW(p->second, janela, msg, w, l);
}

void pegaFechar(HWND janela) {
  ui().anteriores[janela] = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(janela, GWLP_WNDPROC));
  SetWindowLongPtrW(janela, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(aoFechar));
}

// The alert window: a borderless pop-up above the others that never takes the focus.
void preparaAviso(HWND a) {
  ShowWindow(a, SW_HIDE);
  pegaFechar(a);
  SetWindowLongPtrW(a, GWL_STYLE, WS_POPUP | WS_BORDER);
  using DefineAtributo = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
  if (HMODULE dwm = LoadLibraryExW(L"dwmapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    if (auto f = reinterpret_cast<DefineAtributo>(
            reinterpret_cast<void*>(GetProcAddress(dwm, "DwmSetWindowAttribute")))) {
      const DWORD redondo = 2;  // DWMWCP_ROUND, for DWMWA_WINDOW_CORNER_PREFERENCE (33)
      f(a, 33, &redondo, sizeof redondo);
    }
  }
  SetWindowLongPtrW(a, GWL_EXSTYLE, WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE);
  SetWindowPos(a, nullptr, 0, 0, 0, 0,
               SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

void criaJanelas(bool mostrar) {
  auto& i = ui();
  i.principal = novaJanela("Tarvex", escala(1000), escala(780), true, i.ligacoes.PastaWeb);
  if (!i.principal) return;
  pegaFechar(principal());
  i.principal->TamanhoMinimo(escala(720), escala(560));
  if (!mostrar || preferirNavegador()) ShowWindow(principal(), SW_HIDE);
  i.principal->Navega(EnderecoDeEntrada(i.endereco + "&app=1"));
  i.aviso = novaJanela("Alerta · Tarvex", escala(480), escala(280), false, i.ligacoes.PastaWeb);
  if (!i.aviso) return;
  preparaAviso(aviso());
  std::string pagina = i.endereco;
  if (auto p = pagina.find("/#k="); p != std::string::npos) pagina.replace(p, 4, "/aviso#k=");
  i.aviso->Navega(EnderecoDeEntrada(pagina));
}

// Sharp on every monitor; the manifest already asks for it, this covers a program without one.
void dpiPorMonitor() {
  using Define = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  if (auto f = reinterpret_cast<Define>(reinterpret_cast<void*>(
          GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")))) {
    f(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  }
}

void sair() {
  // The shutdown waits on the room and the monitor: never on the UI thread.
  std::thread([] {
    if (ui().ligacoes.Sair) {
      ui().ligacoes.Sair();
    } else {
      pararInterface();
    }
  }).detach();
}

}  // namespace

void ligaShell(ligacoesShell ligacoes) {
  ui().ligacoes = std::move(ligacoes);
}

void balaoBandeja(const std::string& titulo, const std::string& texto, bool urgente) {
  bandeja::Balao(titulo, texto, urgente);
}

void estadoBandeja(bool online, const std::string& dica) {
  bandeja::Estado(online, dica);
}

void caixaMensagem(const std::string& titulo, const std::string& texto) {
  MessageBoxW(nullptr, ParaUtf16(texto).c_str(), ParaUtf16(titulo).c_str(),
              MB_OK | MB_ICONINFORMATION);
}

void rodarInterface(const std::string& endereco, bool mostrar) {
  auto& i = ui();
  i.endereco = endereco;
  i.threadUI = GetCurrentThreadId();
  dpiPorMonitor();
  bandeja::Cria({.abrirMonitor = [] { naUI([] { mostrarJanela(); }); },
                 .abrirNavegador = [] { abrirEndereco(ui().endereco); },
                 .sair = sair});
  // What was queued before the window existed runs at this first wake-up. Without a window (no
  // desktop to make one on) the wake-up goes to the thread's own queue, read below.
  filaUI::DefineDespertar([janela = bandeja::Janela(), fio = i.threadUI.load()] {
    if (janela) {
      PostMessageW(janela, bandeja::kDespertar, 0, 0);
    } else {
      PostThreadMessageW(fio, bandeja::kDespertar, 0, 0);
    }
  });
  criaJanelas(mostrar);
  if (mostrar && (!principal() || preferirNavegador())) abrirEndereco(endereco);
  i.noLaco = true;
  if (i.principal) {
    i.principal->Laco();
  } else {
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
      if (!m.hwnd && m.message == bandeja::kDespertar) {
        filaUI::Executa();
        continue;
      }
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
  i.noLaco = false;
  filaUI::DefineDespertar(nullptr);
}

void pararInterface() {
  // Queued, so that what was queued before it still runs.
  naUI([] { PostQuitMessage(0); });
}

void mostrarJanela() {
  HWND j = principal();
  if (!j || preferirNavegador()) {
    abrirEndereco(ui().endereco);
    return;
  }
  ShowWindow(j, IsIconic(j) ? SW_RESTORE : SW_SHOW);
  SetForegroundWindow(j);
}

void esconderAviso() {
  if (HWND a = aviso()) ShowWindow(a, SW_HIDE);
}

void mostrarAvisoAgora() {
  HWND a = aviso();
  if (!a) return;
  RECT area{0, 0, 1024, 768};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  const int largura = escala(480), altura = escala(280), margem = escala(16);
  SetWindowPos(a, HWND_TOPMOST, area.right - largura - margem, area.top + margem, largura, altura,
               SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

void antesDeSair() {
  auto& i = ui();
  if (!i.noLaco || GetCurrentThreadId() == i.threadUI) {
    bandeja::Remove();
    return;
  }
  auto feito = std::make_shared<std::promise<void>>();
  naUI([feito] {
    bandeja::Remove();
    feito->set_value();
  });
  // A UI thread that does not answer must not keep the process alive.
  feito->get_future().wait_for(kEsperaUI);
}

}  // namespace tarvex
