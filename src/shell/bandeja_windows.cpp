// The tray icon, its balloons and its menu.
#include "shell/bandeja_windows.h"

#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <chrono>
#include <mutex>
#include <utility>

#include "base/sair_windows.h"
#include "base/utf16_windows.h"
#include "recursos.h"
#include "shell/alarme.h"
#include "shell/fila_ui.h"
#include "shell/icone_bandeja.h"

namespace tarvex::bandeja {
namespace {

struct Bandeja {
  HWND janela = nullptr;
  UINT barraCriada = 0;  // "TaskbarCreated": the shell came back and lost our icon
  HICON online = nullptr, offline = nullptr;
  IconeBandeja icone;
  Acoes acoes;
  bool fimDeDuploClique = false;
  std::mutex mu;  // the portrait only: tests read it from other threads
  Retrato retrato;
};

// The timer that tries the icon again while the shell does not hold it.
constexpr UINT_PTR kRelogioIcone = 1;

Bandeja& b() {
  static Bandeja* x = new Bandeja;  // never destroyed: the icon outlives static destructors
  return *x;
}

NOTIFYICONDATAW identidade() {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = b().janela;
  d.uID = 1;
  return d;
}

// Converts and fits the text into a fixed field, ending it with NUL, never inside a character.
template <size_t N>
std::wstring copia(wchar_t (&campo)[N], const std::string& texto) {
  std::wstring w = ParaUtf16(CortaUtf16(texto, N - 1));
  if (w.size() > N - 1) w.resize(N - 1);
  if (!w.empty() && IS_HIGH_SURROGATE(w.back())) w.pop_back();
  w.copy(campo, w.size());
  campo[w.size()] = L'\0';
  return w;
}

// The small icon's side at the primary display's scale now, where the notification area is:
// the plain system metrics keep the scale the program started with.
int ladoDoIcone() {
  using DpiDoMonitor = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  using MetricaParaDpi = int(WINAPI*)(int, UINT);
  static const auto dpiDoMonitor = [] {
    HMODULE m = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return m ? reinterpret_cast<DpiDoMonitor>(
                   reinterpret_cast<void*>(GetProcAddress(m, "GetDpiForMonitor")))
             : nullptr;
  }();
  static const auto metricaParaDpi = reinterpret_cast<MetricaParaDpi>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetSystemMetricsForDpi")));
  UINT x = 0, y = 0;
  constexpr int kDpiEfetivo = 0;  // MDT_EFFECTIVE_DPI
  if (dpiDoMonitor && metricaParaDpi &&
      dpiDoMonitor(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), kDpiEfetivo, &x, &y) ==
          S_OK &&
      x > 0) {
    return metricaParaDpi(SM_CXSMICON, x);
  }
  return GetSystemMetrics(SM_CXSMICON);
}

HICON carregaIcone(int id, int lado) {
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_ICON,
                                       lado, lado, LR_DEFAULTCOLOR));
}

// Both pictures at the current scale; the old ones go once the shell has its copy of the new.
void carregaIcones() {
  const int lado = ladoDoIcone();
  b().online = carregaIcone(TARVEX_ICONE_ONLINE, lado);
  b().offline = carregaIcone(TARVEX_ICONE_OFFLINE, lado);
}

void segue(std::chrono::milliseconds espera) {
  if (espera.count() > 0) {
    SetTimer(b().janela, kRelogioIcone, static_cast<UINT>(espera.count()), nullptr);
  } else {
    KillTimer(b().janela, kRelogioIcone);
  }
}

void executa(IconeBandeja::Chamada c) {
  if (c == IconeBandeja::Chamada::nenhuma) return;
  auto& x = b();
  NOTIFYICONDATAW d = identidade();
  d.uFlags = NIF_ICON | NIF_TIP;
  d.hIcon = x.icone.Online() ? x.online : x.offline;
  const std::wstring dica = copia(d.szTip, x.icone.Dica());
  bool ok;
  if (c == IconeBandeja::Chamada::mostrar) {
    d.uFlags |= NIF_MESSAGE;
    d.uCallbackMessage = kDoIcone;
    ok = Shell_NotifyIconW(NIM_ADD, &d) || Shell_NotifyIconW(NIM_MODIFY, &d);
  } else {
    ok = Shell_NotifyIconW(NIM_MODIFY, &d);
  }
  segue(x.icone.AoResultado(ok));
  std::lock_guard trava(x.mu);
  x.retrato.adicionado = ok;
  if (ok) {
    x.retrato.online = x.icone.Online();
    x.retrato.dica = dica;
  }
}

void aoBarraCriada() {
  HICON online = b().online, offline = b().offline;
  carregaIcones();
  executa(b().icone.AoBarraCriada());
  if (online) DestroyIcon(online);
  if (offline) DestroyIcon(offline);
}

void menu() {
  HMENU m = CreatePopupMenu();
  if (!m) return;
  AppendMenuW(m, MF_STRING, kAbrirMonitor, L"Abrir o Monitor");
  AppendMenuW(m, MF_STRING, kAbrirNavegador, L"Abrir no navegador");
  AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(m, MF_STRING, kSair, L"Sair");
  POINT p{};
  GetCursorPos(&p);
  // Without the foreground the menu would stay open after a click elsewhere.
  SetForegroundWindow(b().janela);
  const UINT escolha = static_cast<UINT>(TrackPopupMenu(
      m, TPM_RIGHTBUTTON | TPM_NONOTIFY | TPM_RETURNCMD, p.x, p.y, 0, b().janela, nullptr));
  // Windows asks for a message after the menu, or the next one may not close on a click away.
  PostMessageW(b().janela, WM_NULL, 0, 0);
  DestroyMenu(m);
  const Acoes& a = b().acoes;
  const std::function<void()>* acao = escolha == kAbrirMonitor     ? &a.abrirMonitor
                                      : escolha == kAbrirNavegador ? &a.abrirNavegador
                                      : escolha == kSair           ? &a.sair
                                                                   : nullptr;
  if (acao && *acao) (*acao)();
}

void doIcone(UINT evento) {
  switch (evento) {
    case WM_CONTEXTMENU:
    case WM_RBUTTONUP:
      menu();
      break;
    case WM_LBUTTONDBLCLK:
      // A double click ends with a second button-up: the first one already opened.
      b().fimDeDuploClique = true;
      break;
    case WM_LBUTTONUP:
      if (std::exchange(b().fimDeDuploClique, false)) break;
      [[fallthrough]];
    case NIN_BALLOONUSERCLICK:
      if (b().acoes.abrirMonitor) b().acoes.abrirMonitor();
      break;
    default:
      break;
  }
}

LRESULT CALLBACK procBandeja(HWND janela, UINT msg, WPARAM w, LPARAM l) {
  if (msg == kDespertar) {
    filaUI::Executa();
    return 0;
  }
  if (msg == kDoIcone) {
    doIcone(LOWORD(l));
    return 0;
  }
  if (msg != 0 && msg == b().barraCriada) {
    aoBarraCriada();
    return 0;
  }
  if (msg == WM_TIMER && w == kRelogioIcone) {
    executa(b().icone.AoRelogio());
    return 0;
  }
  // The installer, the uninstaller or any program closing ours: the same end as "Sair", never
  // a destroyed window in a process that goes on.
  if (PedeSaida(msg)) {
    if (b().acoes.sair) b().acoes.sair();
    return 0;
  }
  return DefWindowProcW(janela, msg, w, l);
}

}  // namespace

void Cria(Acoes acoes) {
  auto& x = b();
  x.acoes = std::move(acoes);
  HMODULE modulo = nullptr;
  GetModuleHandleExW(0, nullptr, &modulo);
  WNDCLASSEXW classe{};
  classe.cbSize = sizeof classe;
  classe.lpfnWndProc = procBandeja;
  classe.hInstance = modulo;
  classe.lpszClassName = L"TarvexBandeja";
  RegisterClassExW(&classe);
  // Hidden and top-level, not message-only: broadcasts such as "TaskbarCreated" reach it.
  x.janela = CreateWindowExW(0, L"TarvexBandeja", L"Tarvex", 0, 0, 0, 0, 0, nullptr, nullptr,
                             modulo, nullptr);
  x.barraCriada = RegisterWindowMessageW(L"TaskbarCreated");
  carregaIcones();
  executa(x.icone.AoCriar());
}

HWND Janela() {
  return b().janela;
}

void Estado(bool online, const std::string& dica) {
  if (!b().janela) return;
  executa(b().icone.AoEstado(online, dica));
}

void Balao(const std::string& titulo, const std::string& texto, bool urgente) {
  if (!b().janela) return;
  NOTIFYICONDATAW d = identidade();
  d.uFlags = NIF_INFO;
  const std::wstring t = copia(d.szInfoTitle, titulo), x = copia(d.szInfo, texto);
  // The balloon is silent: the alarm is the program's own.
  d.dwInfoFlags = (urgente ? NIIF_WARNING : NIIF_INFO) | NIIF_NOSOUND;
  if (!Shell_NotifyIconW(NIM_MODIFY, &d)) return;
  std::lock_guard trava(b().mu);
  b().retrato.tituloBalao = t;
  b().retrato.textoBalao = x;
  b().retrato.tipoBalao = d.dwInfoFlags;
  ++b().retrato.baloes;
}

void Remove() {
  if (!b().janela) return;
  b().icone.AoRemover();
  KillTimer(b().janela, kRelogioIcone);
  NOTIFYICONDATAW d = identidade();
  Shell_NotifyIconW(NIM_DELETE, &d);
  std::lock_guard trava(b().mu);
  b().retrato.adicionado = false;
}

Retrato Atual() {
  std::lock_guard trava(b().mu);
  return b().retrato;
}

}  // namespace tarvex::bandeja
