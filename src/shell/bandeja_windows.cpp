// The tray icon, its balloons and its menu.
#include "shell/bandeja_windows.h"

#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <mutex>
#include <utility>

#include "base/utf16_windows.h"
#include "recursos.h"
#include "shell/alarme.h"
#include "shell/fila_ui.h"

namespace tarvex::bandeja {
namespace {

struct Bandeja {
  HWND janela = nullptr;
  UINT barraCriada = 0;  // "TaskbarCreated": the shell came back and lost our icon
  HICON online = nullptr, offline = nullptr;
  Acoes acoes;
  bool fimDeDuploClique = false;
  std::mutex mu;  // the portrait only: tests read it from other threads
  Retrato retrato;
};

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

HICON carregaIcone(int id) {
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_ICON,
                                       GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                       LR_DEFAULTCOLOR));
}

void adicionaIcone() {
  NOTIFYICONDATAW d = identidade();
  d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  d.uCallbackMessage = kDoIcone;
  d.hIcon = b().online;
  // The icon always starts green; the first change of state corrects it.
  const std::wstring dica = copia(d.szTip, "Tarvex");
  const bool ok = Shell_NotifyIconW(NIM_ADD, &d);
  std::lock_guard trava(b().mu);
  b().retrato.adicionado = ok;
  b().retrato.online = true;
  b().retrato.dica = dica;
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
    adicionaIcone();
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
  x.online = carregaIcone(TARVEX_ICONE_ONLINE);
  x.offline = carregaIcone(TARVEX_ICONE_OFFLINE);
  adicionaIcone();
}

HWND Janela() {
  return b().janela;
}

void Estado(bool online, const std::string& dica) {
  if (!b().janela) return;
  NOTIFYICONDATAW d = identidade();
  d.uFlags = NIF_ICON | NIF_TIP;
  d.hIcon = online ? b().online : b().offline;
  const std::wstring w = copia(d.szTip, dica);
  if (!Shell_NotifyIconW(NIM_MODIFY, &d)) return;
  std::lock_guard trava(b().mu);
  b().retrato.online = online;
  b().retrato.dica = w;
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
