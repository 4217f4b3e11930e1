// The Win32 shell for real under Wine, on Xvfb with openbox (bandeja_windows.sh sets them up):
// the tray icon, its colours and tooltip, the menu and its choices, left clicks, balloons, the
// message box, and the interface opened in the browser through the private page. Screenshots
// go to TARVEX_ARTEFATOS; the fake xdg-open writes what it was given to TARVEX_XDG_REGISTRO;
// screenshots and real mouse clicks are asked of the Linux side through TARVEX_PEDIDOS.
#include <windows.h>
// after windows.h
#include <gtest/gtest.h>
#include <shellapi.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apoio/espera.h"
#include "base/utf16_windows.h"
#include "shell/bandeja_windows.h"
#include "shell/shell.h"

namespace tarvex::teste {
namespace {

using namespace std::chrono_literals;

constexpr const char* kEndereco = "http://127.0.0.1:47321/#k=chave-secreta-do-teste";
constexpr COLORREF kVerde = RGB(0x16, 0xA3, 0x4A), kVermelho = RGB(0xDC, 0x26, 0x26);

std::string variavel(const char* nome) {
  const char* v = std::getenv(nome);
  return v ? v : "";
}

// A Linux path, as this program sees it (Wine's Z: drive is the Linux root).
std::filesystem::path doLinux(const std::string& caminho) {
  return std::filesystem::path(L"Z:" + ParaUtf16(caminho));
}

std::atomic<int> saidas{0};
std::atomic<bool> pararNaSaida{false};  // the last case lets "Sair" end the shell
std::thread ui;

// Runs fn on the UI thread and waits for it.
void naUIEspera(std::function<void()> fn) {
  auto feito = std::make_shared<std::promise<void>>();
  naUI([fn, feito] {
    fn();
    feito->set_value();
  });
  ASSERT_EQ(feito->get_future().wait_for(10s), std::future_status::ready);
}

// A command for the Linux side, waited for.
void pedeAoLinux(const std::string& comando) {
  static int n = 0;
  const std::string base = variavel("TARVEX_PEDIDOS") + "/" + std::to_string(++n);
  {
    std::ofstream f(doLinux(base + ".tmp"), std::ios::binary);
    f << comando << "\n";
  }
  std::filesystem::rename(doLinux(base + ".tmp"), doLinux(base + ".sh"));
  EXPECT_TRUE(Ate([&] { return !std::filesystem::exists(doLinux(base + ".sh")); }, 30s)) << comando;
}

void captura(const std::string& nome) {
  pedeAoLinux("import -window root '" + variavel("TARVEX_ARTEFATOS") + "/" + nome + "'");
}

void clica(POINT p, int botao, int vezes = 1) {
  pedeAoLinux("xdotool mousemove " + std::to_string(p.x) + " " + std::to_string(p.y) +
              " click --repeat " + std::to_string(vezes) + " --delay 80 " + std::to_string(botao));
}

std::vector<std::string> abertos() {
  std::vector<std::string> r;
  std::ifstream f(doLinux(variavel("TARVEX_XDG_REGISTRO")));
  for (std::string l; std::getline(f, l);)
    r.push_back(l);
  return r;
}

std::string conteudo(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

HWND visivel(const wchar_t* classe, const wchar_t* titulo) {
  HWND j = FindWindowW(classe, titulo);
  return j && IsWindowVisible(j) ? j : nullptr;
}

// Wine's own tray, shown when the desktop has none: where our icon is drawn.
RECT bandejaDoWine() {
  RECT r{};
  if (HWND b = FindWindowW(nullptr, L"Wine System Tray")) GetWindowRect(b, &r);
  return r;
}

// The first icon's centre in Wine's tray.
POINT nossoIcone() {
  HWND b = FindWindowW(nullptr, L"Wine System Tray");
  POINT p{GetSystemMetrics(SM_CXSMICON) / 2 + 2, GetSystemMetrics(SM_CYSMICON) / 2 + 2};
  ClientToScreen(b, &p);
  return p;
}

// Screen pixels near the colour, inside the rectangle.
int pixelsDaCor(const RECT& r, COLORREF cor) {
  HDC tela = GetDC(nullptr);
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) {
      const COLORREF p = GetPixel(tela, x, y);
      n += std::abs(GetRValue(p) - GetRValue(cor)) < 24 &&
           std::abs(GetGValue(p) - GetGValue(cor)) < 24 &&
           std::abs(GetBValue(p) - GetBValue(cor)) < 24;
    }
  }
  ReleaseDC(nullptr, tela);
  return n;
}

// A balloon on the screen: a visible tooltip window with the balloon style (a plain one is the
// icon's tooltip, under the mouse).
HWND balaoNaTela() {
  for (HWND j = FindWindowExW(nullptr, nullptr, L"tooltips_class32", nullptr); j;
       j = FindWindowExW(nullptr, j, L"tooltips_class32", nullptr)) {
    if (IsWindowVisible(j) && (GetWindowLongW(j, GWL_STYLE) & 0x40)) return j;  // TTS_BALLOON
  }
  return nullptr;
}

HWND abreMenu() {
  clica(nossoIcone(), 3);
  HWND m = nullptr;
  EXPECT_TRUE(Ate([&] { return (m = visivel(L"#32768", nullptr)) != nullptr; }, 10s));
  return m;
}

// The centre of the menu's item at pos, on the screen.
POINT centroDoItem(HWND menuJanela, int pos) {
  auto* menu = reinterpret_cast<HMENU>(SendMessageW(menuJanela, MN_GETHMENU, 0, 0));
  RECT r{};
  GetMenuItemRect(nullptr, menu, pos, &r);
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

class Bandeja : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ligaShell({.Sair =
                   [] {
                     ++saidas;
                     if (pararNaSaida) pararInterface();
                   },
               .PreferirNavegador = nullptr,
               .PastaWeb = ""});
    ui = std::thread([] { rodarInterface(kEndereco, false); });
    // The system's tray may come up after us: its "TaskbarCreated" brings the icon in then.
    ASSERT_TRUE(Ate([] { return bandeja::Atual().adicionado; }, 20s));
    ASSERT_TRUE(Ate([] { return pixelsDaCor(bandejaDoWine(), kVerde) > 20; }, 10s));
  }
  static void TearDownTestSuite() {
    // A shell that did not end with "Sair" is left behind with the process.
    if (ui.joinable()) ui.detach();
  }
};

TEST_F(Bandeja, JanelaOcultaDaClasseTarvexBandejaEIconeVerdeQueFicaVermelhoComADica) {
  HWND j = FindWindowW(L"TarvexBandeja", L"Tarvex");
  ASSERT_NE(j, nullptr);
  EXPECT_FALSE(IsWindowVisible(j));
  EXPECT_EQ(bandeja::Atual().dica, L"Tarvex");
  // The program's icon group 2, at a window's sizes and Explorer's largest.
  for (int lado : {16, 32, 48, 256}) {
    HANDLE i =
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(2), IMAGE_ICON, lado, lado, 0);
    EXPECT_NE(i, nullptr) << lado;
    if (i) DestroyIcon(static_cast<HICON>(i));
  }
  captura("bandeja-verde.png");

  naUIEspera([] { estadoBandeja(false, "Tarvex: SEM INTERNET"); });
  EXPECT_FALSE(bandeja::Atual().online);
  EXPECT_EQ(bandeja::Atual().dica, L"Tarvex: SEM INTERNET");
  EXPECT_TRUE(Ate([] { return pixelsDaCor(bandejaDoWine(), kVermelho) > 20; }, 10s));
  EXPECT_EQ(pixelsDaCor(bandejaDoWine(), kVerde), 0);
  // The tooltip under the mouse, for the screenshot.
  const POINT icone = nossoIcone();
  pedeAoLinux("xdotool mousemove " + std::to_string(icone.x) + " " + std::to_string(icone.y));
  EXPECT_TRUE(Ate([] { return visivel(L"tooltips_class32", nullptr) != nullptr; }, 10s));
  Sleep(300);  // drawn
  captura("bandeja-vermelha.png");
  pedeAoLinux("xdotool mousemove 900 700");

  naUIEspera([] { estadoBandeja(true, "Tarvex: online"); });
  EXPECT_EQ(bandeja::Atual().dica, L"Tarvex: online");
  EXPECT_TRUE(Ate([] { return pixelsDaCor(bandejaDoWine(), kVerde) > 20; }, 10s));
  EXPECT_EQ(pixelsDaCor(bandejaDoWine(), kVermelho), 0);
}

NOTIFYICONDATAW nossaIdentidade() {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = bandeja::Janela();
  d.uID = 1;
  return d;
}

// A shell that starts again has lost every icon and says so with "TaskbarCreated": the icon
// comes back as it was, red during an outage. The same announcement after a change of scale
// finds the icon still there: it stays, once.
TEST_F(Bandeja, IconeVoltaNoEstadoAtualQuandoOSistemaAnunciaABarraDeNovo) {
  naUIEspera([] { estadoBandeja(false, "Tarvex: SEM INTERNET"); });
  NOTIFYICONDATAW d = nossaIdentidade();
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &d));
  ASSERT_TRUE(Ate([] { return pixelsDaCor(bandejaDoWine(), kVermelho) == 0; }, 10s));
  const UINT barraCriada = RegisterWindowMessageW(L"TaskbarCreated");
  SendMessageW(bandeja::Janela(), barraCriada, 0, 0);
  EXPECT_TRUE(Ate([] { return pixelsDaCor(bandejaDoWine(), kVermelho) > 20; }, 10s));
  EXPECT_EQ(pixelsDaCor(bandejaDoWine(), kVerde), 0);
  EXPECT_TRUE(bandeja::Atual().adicionado);
  EXPECT_FALSE(bandeja::Atual().online);
  EXPECT_EQ(bandeja::Atual().dica, L"Tarvex: SEM INTERNET");
  captura("bandeja-volta-vermelha.png");

  const int vermelhos = pixelsDaCor(bandejaDoWine(), kVermelho);
  SendMessageW(bandeja::Janela(), barraCriada, 0, 0);
  EXPECT_TRUE(bandeja::Atual().adicionado);
  Sleep(500);  // a second icon would be drawn by now
  EXPECT_EQ(pixelsDaCor(bandejaDoWine(), kVermelho), vermelhos);
  naUIEspera([] { estadoBandeja(true, "Tarvex: online"); });
}

// An icon gone without the shell saying so: the next change cannot reach it, and the timer adds
// it again, as it must now look.
TEST_F(Bandeja, IconePerdidoVoltaPeloRelogioNoEstadoAtual) {
  NOTIFYICONDATAW d = nossaIdentidade();
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &d));
  ASSERT_TRUE(Ate([] { return pixelsDaCor(bandejaDoWine(), kVerde) == 0; }, 10s));
  naUIEspera([] { estadoBandeja(false, "Tarvex: SEM INTERNET"); });
  EXPECT_FALSE(bandeja::Atual().adicionado);
  EXPECT_TRUE(Ate([] { return bandeja::Atual().adicionado; }, 10s));
  EXPECT_TRUE(Ate([] { return pixelsDaCor(bandejaDoWine(), kVermelho) > 20; }, 10s));
  EXPECT_EQ(bandeja::Atual().dica, L"Tarvex: SEM INTERNET");
  naUIEspera([] { estadoBandeja(true, "Tarvex: online"); });
  EXPECT_TRUE(Ate([] { return pixelsDaCor(bandejaDoWine(), kVerde) > 20; }, 10s));
}

TEST_F(Bandeja, MenuComOsQuatroItensEAbrirNoNavegadorPelaPaginaPrivada) {
  HWND m = abreMenu();
  ASSERT_NE(m, nullptr);
  auto* menu = reinterpret_cast<HMENU>(SendMessageW(m, MN_GETHMENU, 0, 0));
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(GetMenuItemCount(menu), 4);
  struct Item {
    UINT id;
    std::wstring texto;
  } esperados[] = {{1, L"Abrir o Monitor"}, {2, L"Abrir no navegador"}, {0, L""}, {3, L"Sair"}};
  for (int i = 0; i < 4; ++i) {
    wchar_t texto[64] = {};
    GetMenuStringW(menu, i, texto, 64, MF_BYPOSITION);
    EXPECT_EQ(texto, esperados[i].texto) << i;
    if (esperados[i].id) {
      EXPECT_EQ(GetMenuItemID(menu, i), esperados[i].id);
    } else {
      EXPECT_TRUE(GetMenuState(menu, i, MF_BYPOSITION) & MF_SEPARATOR);
    }
  }
  Sleep(300);  // drawn
  captura("menu-bandeja.png");
  clica(centroDoItem(m, 1), 1);
  ASSERT_TRUE(Ate([] { return !abertos().empty(); }, 15s)) << "xdg-open não foi chamado";
  const auto a = abertos();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].find("chave-secreta"), std::string::npos) << "a chave não vai na linha de comando";
  EXPECT_NE(a[0].find("tarvex-abrir.html"), std::string::npos) << a[0];
  const std::string arq = a[0].rfind("file://", 0) == 0 ? a[0].substr(7) : a[0];
  EXPECT_NE(conteudo(doLinux(arq)).find(kEndereco), std::string::npos);
  EXPECT_EQ(saidas, 0);
}

// Without a window of its own, the interface opens in the browser: once for a click and once
// for a double click.
TEST_F(Bandeja, CliqueEDuploCliqueNoIconeAbremAInterfaceUmaVezCada) {
  const size_t antes = abertos().size();
  clica(nossoIcone(), 1);
  ASSERT_TRUE(Ate([&] { return abertos().size() == antes + 1; }, 15s));
  clica(nossoIcone(), 1, 2);
  ASSERT_TRUE(Ate([&] { return abertos().size() == antes + 2; }, 15s));
  Sleep(1500);
  EXPECT_EQ(abertos().size(), antes + 2);
  for (const auto& a : abertos())
    EXPECT_EQ(a.find("chave-secreta"), std::string::npos);
}

TEST_F(Bandeja, BalaoDeAvisoCortadoAosLimitesDoSistema) {
  pedeAoLinux("xdotool mousemove 900 700");  // away from the icon and its tooltip
  EXPECT_EQ(balaoNaTela(), nullptr);
  const std::string titulo = "Sem internet: " + std::string(80, 'x');
  notificar(titulo, "A operadora caiu às 10:32. " + std::string(300, 'y'), true);
  ASSERT_TRUE(Ate([] { return bandeja::Atual().baloes == 1; }, 10s));
  const auto r = bandeja::Atual();
  EXPECT_EQ(r.tituloBalao.size(), 63u);
  EXPECT_EQ(r.textoBalao.size(), 255u);
  EXPECT_EQ(r.textoBalao.substr(0, 27), L"A operadora caiu às 10:32. ");
  EXPECT_EQ(r.tipoBalao, static_cast<DWORD>(NIIF_WARNING | NIIF_NOSOUND));
  EXPECT_TRUE(Ate([] { return balaoNaTela() != nullptr; }, 10s)) << "o balão não apareceu";
  captura("balao.png");
  notificar("Voltou", "A internet voltou.", false);
  ASSERT_TRUE(Ate([] { return bandeja::Atual().baloes == 2; }, 10s));
  EXPECT_EQ(bandeja::Atual().tipoBalao, static_cast<DWORD>(NIIF_INFO | NIIF_NOSOUND));
}

TEST_F(Bandeja, CaixaDeMensagemComOTituloPedido) {
  auto fim = std::async(std::launch::async, [] {
    caixaMensagem("Tarvex", "Não consegui abrir a janela (portas ocupadas).");
  });
  HWND caixa = nullptr;
  ASSERT_TRUE(Ate([&] { return (caixa = visivel(L"#32770", L"Tarvex")) != nullptr; }, 10s));
  Sleep(300);  // drawn
  captura("caixa-mensagem.png");
  EXPECT_EQ(fim.wait_for(0s), std::future_status::timeout) << "volta só quando fechada";
  PostMessageW(caixa, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(fim.wait_for(10s), std::future_status::ready);
}

// Another program closing ours (the installer, taskkill): WM_CLOSE and the registered quit
// message carry out "Sair", and the window stays for the shutdown, which ends the process.
TEST_F(Bandeja, FecharOuAMensagemDeSairFazemOQueSairFaz) {
  const int antes = saidas;
  HWND j = bandeja::Janela();
  PostMessageW(j, WM_CLOSE, 0, 0);
  ASSERT_TRUE(Ate([&] { return saidas == antes + 1; }, 10s));
  EXPECT_TRUE(IsWindow(j));
  // By its name, as the installer registers it.
  PostMessageW(j, RegisterWindowMessageW(L"Tarvex_sair"), 0, 0);
  EXPECT_TRUE(Ate([&] { return saidas == antes + 2; }, 10s));
  EXPECT_TRUE(IsWindow(j));
  EXPECT_TRUE(bandeja::Atual().adicionado);
}

// Last: "Sair" ends the shell through the application's hook, and the icon goes at the end.
TEST_F(Bandeja, SairChamaOGanchoEAntesDeSairTiraOIcone) {
  pararNaSaida = true;
  const int antes = saidas;
  HWND m = abreMenu();
  ASSERT_NE(m, nullptr);
  clica(centroDoItem(m, 3), 1);
  ASSERT_TRUE(Ate([&] { return saidas == antes + 1; }, 10s));
  auto fim = std::async(std::launch::async, [] { ui.join(); });
  ASSERT_EQ(fim.wait_for(10s), std::future_status::ready) << "rodarInterface não voltou";
  antesDeSair();
  EXPECT_FALSE(bandeja::Atual().adicionado);
  EXPECT_TRUE(Ate([] { return pixelsDaCor(bandejaDoWine(), kVerde) == 0; }, 10s));
}

}  // namespace
}  // namespace tarvex::teste
