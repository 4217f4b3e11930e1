// The core's Windows platform files against the real calls (under Wine in the test run): known
// folders, the registry, the named mutex across processes, power messages, and the update's
// swap of a running copy followed by the new copy's "--esperar".
#include <windows.h>

#include <cstddef>
#include <cstring>
// After windows.h, which they build on.
#include <gtest/gtest.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "apoio/espera.h"
#include "apoio/pasta_temporaria.h"
#include "base/utf16_windows.h"
#include "core/config.h"
#include "core/energia.h"
#include "core/sistema.h"
#include "update/atualizacao.h"
#include "update/inicia_processo.h"

namespace tarvex::teste {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const wchar_t* kRelato = L"TARVEX_TESTE_RELATO";
constexpr int kMarcaExiste = 10, kMarcaLivre = 11;

std::vector<std::wstring> argumentos() {
  int n = 0;
  wchar_t** v = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::wstring> args(v, v + (v ? n : 0));
  LocalFree(v);
  return args;
}

std::wstring variavel(const wchar_t* nome) {
  wchar_t buf[1024] = {};
  DWORD n = GetEnvironmentVariableW(nome, buf, 1024);
  return n > 0 && n < 1024 ? std::wstring(buf, n) : L"";
}

// A copy of this program started by a test plays the other process, before gtest starts:
// "--filho-marca" asks for the single-instance mark, "--filho-dorme MS" is a running program,
// and "--esperar PID" (with the report's file in the environment) is the updated program.
const bool kFilho = [] {
  auto args = argumentos();
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == L"--filho-marca") ExitProcess(versaoAntigaAberta() ? kMarcaExiste : kMarcaLivre);
    if (args[i] == L"--filho-dorme" && i + 1 < args.size()) {
      Sleep(static_cast<DWORD>(std::stoul(args[i + 1])));
      ExitProcess(0);
    }
    if (args[i] == L"--filho-eco" && i + 2 < args.size()) {
      // Its arguments as it got them, and whether a handle of the parent's reached it.
      HANDLE alheio = reinterpret_cast<HANDLE>(std::stoull(args[i + 2]));
      DWORD flags = 0;
      std::string eco = GetHandleInformation(alheio, &flags) ? "herdou" : "limpo";
      for (size_t j = i + 3; j < args.size(); ++j)
        eco += "\n" + DeUtf16(args[j]);
      EscreveArquivo(fs::path(args[i + 1]), eco);
      ExitProcess(0);
    }
    std::wstring relato = variavel(kRelato);
    if (args[i] == L"--esperar" && i + 1 < args.size() && !relato.empty()) {
      long pid = std::stol(args[i + 1]);
      esperarAnterior(pid);
      // Whether the old process was gone when the wait returned.
      HANDLE p = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
      bool terminou = !p || WaitForSingleObject(p, 0) == WAIT_OBJECT_0;
      if (p) CloseHandle(p);
      bool semAntigo = !fs::exists(fs::path(ParaUtf16(caminhoPrograma() + ".antigo")));
      EscreveArquivo(fs::path(relato), std::string(terminou ? "terminou" : "vivo") +
                                           (semAntigo ? " apagou" : " ficou"));
      ExitProcess(0);
    }
  }
  return false;
}();

std::wstring conhecida(REFKNOWNFOLDERID id) {
  PWSTR p = nullptr;
  EXPECT_EQ(SHGetKnownFolderPath(id, 0, nullptr, &p), S_OK);
  std::wstring s = p ? p : L"";
  CoTaskMemFree(p);
  return s;
}

// Starts a program with a command line and gives its process (closed by the caller).
HANDLE inicia(const std::wstring& programa, const std::wstring& argumentos) {
  std::wstring linha = L"\"" + programa + L"\" " + argumentos;
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(programa.c_str(), linha.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &si, &pi)) {
    ADD_FAILURE() << "CreateProcessW: " << TextoErroWindows(GetLastError());
    return nullptr;
  }
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

std::optional<DWORD> codigoDeSaida(HANDLE processo) {
  if (!processo || WaitForSingleObject(processo, 30000) != WAIT_OBJECT_0) return std::nullopt;
  DWORD codigo = 0;
  GetExitCodeProcess(processo, &codigo);
  CloseHandle(processo);
  return codigo;
}

std::wstring esteExe() {
  return ParaUtf16(caminhoPrograma());
}

// ---------------------------------------------------------------------------------------------
// Known folders.

TEST(PastaDados, DocumentosDoUsuarioEDepoisADaSessao) {
  const std::wstring docs = conhecida(FOLDERID_Documents);
  const std::wstring locais = conhecida(FOLDERID_LocalAppData);
  ASSERT_FALSE(docs.empty());
  ASSERT_FALSE(locais.empty());

  const std::string dados = pastaDados();
  EXPECT_EQ(ParaUtf16(dados), (fs::path(docs) / L"Tarvex").native());
  EXPECT_TRUE(fs::is_directory(fs::path(ParaUtf16(dados))));
  EXPECT_FALSE(fs::exists(fs::path(ParaUtf16(dados)) / L".teste-de-gravacao"));
  EXPECT_EQ(pastaDados(), dados);  // chosen once
  EXPECT_EQ(pastaCurta(), "Documentos\\Tarvex");
  EXPECT_EQ(ParaUtf16(pastaWebView()), (fs::path(locais) / L"Tarvex" / L"WebView2").native());
}

// This computer's own state: the local application data, never Documents.
TEST(PastaLocal, DadosLocaisDoAplicativoEscolhidosUmaVez) {
  const std::wstring locais = conhecida(FOLDERID_LocalAppData);
  ASSERT_FALSE(locais.empty());
  const std::string local = pastaLocal();
  EXPECT_EQ(ParaUtf16(local), (fs::path(locais) / L"Tarvex").native());
  EXPECT_TRUE(fs::is_directory(fs::path(ParaUtf16(local))));
  EXPECT_FALSE(fs::exists(fs::path(ParaUtf16(local)) / L".teste-de-gravacao"));
  EXPECT_NE(local, pastaDados());
  EXPECT_EQ(pastaLocal(), local);
}

// ---------------------------------------------------------------------------------------------
// The user's name.

TEST(NomePadrao, DaConta) {
  struct Caso {
    const char *conta, *nome;
  } casos[] = {
      {"EMPRESA\\ana", "Ana"},
      {"CASA\\érica", "Érica"},
      {"ana", "Ana"},
      {"", "Eu"},
      {"DOMINIO\\", "Eu"},
      {"a\\b\\carla", "Carla"},
      {"Zé", "Zé"},
      {"\xF0\x90\x90\xA8x", "\xF0\x90\x90\x80x"},  // outside the BMP
  };
  for (const Caso& c : casos)
    EXPECT_EQ(nomePadraoDe(c.conta), c.nome) << c.conta;
  wchar_t conta[256] = {};
  DWORD n = 256;
  ASSERT_TRUE(GetUserNameW(conta, &n));
  EXPECT_EQ(nomePadrao(), nomePadraoDe(DeUtf16(conta)));
}

// ---------------------------------------------------------------------------------------------
// The registry.

constexpr const wchar_t* kRun = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::optional<std::wstring> valorRun() {
  wchar_t buf[2048] = {};
  DWORD bytes = sizeof(buf);
  if (RegGetValueW(HKEY_CURRENT_USER, kRun, L"Tarvex", RRF_RT_REG_SZ | RRF_NOEXPAND, nullptr, buf,
                   &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(buf);
}

void escreveRun(const std::wstring& dados, DWORD tipo) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kRun, L"Tarvex", tipo, dados.c_str(),
                            static_cast<DWORD>((dados.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

TEST(Login, ValorRunLigaEDesliga) {
  RegDeleteKeyValueW(HKEY_CURRENT_USER, kRun, L"Tarvex");
  EXPECT_FALSE(loginAtivo());
  EXPECT_EQ(defineLogin(false), std::nullopt);  // absent already: still a success

  ASSERT_EQ(defineLogin(true), std::nullopt);
  EXPECT_TRUE(loginAtivo());
  const std::wstring linha = L"\"" + esteExe() + L"\" --login";
  EXPECT_EQ(valorRun(), linha);
  EXPECT_EQ(ParaUtf16(linhaExec(caminhoPrograma())), linha);

  // An entry naming an older path counts as on, and the next start rewrites it.
  escreveRun(L"\"C:\\velho\\tarvex.exe\" --login", REG_SZ);
  EXPECT_TRUE(loginAtivo());
  ASSERT_EQ(defineLogin(true), std::nullopt);
  EXPECT_EQ(valorRun(), linha);

  ASSERT_EQ(defineLogin(false), std::nullopt);
  EXPECT_FALSE(loginAtivo());
  EXPECT_EQ(valorRun(), std::nullopt);

  escreveRun(L"%LOCALAPPDATA%\\tarvex.exe", REG_EXPAND_SZ);
  EXPECT_TRUE(loginAtivo());
  const DWORD numero = 1;
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kRun, L"Tarvex", REG_DWORD, &numero, sizeof(numero)),
            ERROR_SUCCESS);
  EXPECT_FALSE(loginAtivo());  // not a string
  ASSERT_EQ(defineLogin(false), std::nullopt);
}

// Windows' own switch for the entry (Settings, Task Manager) wins: off there is off on the page,
// and turning it on from the page says where to turn it on.
TEST(Login, ChaveDoWindowsNaInicializacaoVale) {
  constexpr const wchar_t* kAprovados =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
  auto marca = [&](BYTE primeiro) {
    BYTE dados[12] = {primeiro};
    ASSERT_EQ(
        RegSetKeyValueW(HKEY_CURRENT_USER, kAprovados, L"Tarvex", REG_BINARY, dados, sizeof dados),
        ERROR_SUCCESS);
  };
  ASSERT_EQ(defineLogin(true), std::nullopt);
  ASSERT_NO_FATAL_FAILURE(marca(0x03));
  EXPECT_FALSE(loginAtivo());
  Erro e = defineLogin(true);
  ASSERT_TRUE(e);
  EXPECT_NE(e->find("Configurações > Aplicativos > Inicialização"), std::string::npos) << *e;
  EXPECT_TRUE(valorRun().has_value());
  ASSERT_NO_FATAL_FAILURE(marca(0x02));
  EXPECT_TRUE(loginAtivo());
  EXPECT_EQ(defineLogin(true), std::nullopt);
  RegDeleteKeyValueW(HKEY_CURRENT_USER, kAprovados, L"Tarvex");
  EXPECT_TRUE(loginAtivo());
  ASSERT_EQ(defineLogin(false), std::nullopt);
}

// A copy run from elsewhere (a zip's) never takes the entry from the installed copy; once that
// copy is gone, the entry names the running program again.
TEST(Login, EntradaNomeiaACopiaInstalada) {
  constexpr const wchar_t* kDesinstalar =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tarvex";
  auto pasta = std::make_optional<PastaTemporaria>();
  const std::wstring local = pasta->caminho().wstring();
  ASSERT_EQ(
      RegSetKeyValueW(HKEY_CURRENT_USER, kDesinstalar, L"InstallLocation", REG_SZ, local.c_str(),
                      static_cast<DWORD>((local.size() + 1) * sizeof(wchar_t))),
      ERROR_SUCCESS);
  const std::wstring doTeste = ParaUtf16(linhaExec(caminhoPrograma()));
  ASSERT_EQ(defineLogin(true), std::nullopt);
  EXPECT_EQ(valorRun(), doTeste) << "the folder has no program: nothing is installed";
  const std::filesystem::path instalado = (pasta->caminho() / L"tarvex.exe").lexically_normal();
  EscreveArquivo(instalado, "MZ");
  ASSERT_EQ(defineLogin(true), std::nullopt);
  EXPECT_EQ(valorRun(), ParaUtf16(linhaExec(DeUtf16(instalado.wstring()))));
  pasta.reset();
  ASSERT_EQ(defineLogin(true), std::nullopt);
  EXPECT_EQ(valorRun(), doTeste);
  RegDeleteTreeW(HKEY_CURRENT_USER, kDesinstalar);
  ASSERT_EQ(defineLogin(false), std::nullopt);
}

TEST(Login, CopiaNaPastaTemporariaEDePassagem) {
  EXPECT_FALSE(programaDePassagem());  // the test program runs from the build folder
}

class ConfigAntiga : public testing::Test {
 protected:
  void SetUp() override { RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Tarvex"); }
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Tarvex"); }

  static void texto(const wchar_t* nome, const std::wstring& valor) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Tarvex", nome, REG_SZ, valor.c_str(),
                              static_cast<DWORD>((valor.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
  template <class T>
  static void numero(const wchar_t* nome, DWORD tipo, T valor) {
    ASSERT_EQ(
        RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Tarvex", nome, tipo, &valor, sizeof(valor)),
        ERROR_SUCCESS);
  }
  static Config padrao() {
    Config c;
    c.Id = "de-antes";
    c.Nome = "Antes";
    c.Sala = "SALAANTERIOR";
    return c;
  }
};

TEST_F(ConfigAntiga, SemChaveNadaMuda) {
  Config c = padrao();
  migraConfigAntiga(c);
  EXPECT_EQ(c.Id, "de-antes");
  EXPECT_EQ(c.Nome, "Antes");
  EXPECT_EQ(c.Sala, "SALAANTERIOR");
  EXPECT_TRUE(c.Som);
  EXPECT_FALSE(c.Janela.has_value());
}

TEST_F(ConfigAntiga, LeCadaValorDoSeuTipo) {
  texto(L"Id", L"0123456789ABCDEF0123456789ABCDEF");
  texto(L"Nome", L"Érica");
  texto(L"Sala", L"K7QDM2PX9TZA");
  numero(L"Som", REG_DWORD, DWORD{0});
  numero(L"Aviso", REG_QWORD, uint64_t{1} << 40);  // not 0, though its low half is
  Config c = padrao();
  migraConfigAntiga(c);
  EXPECT_EQ(c.Id, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(c.Nome, "Érica");
  EXPECT_EQ(c.Sala, "K7QDM2PX9TZA");
  EXPECT_FALSE(c.Som);
  EXPECT_EQ(c.Janela, std::optional<bool>(true));

  // Read only: the key is still there as it was.
  wchar_t buf[64] = {};
  DWORD bytes = sizeof(buf);
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\Tarvex", L"Nome", RRF_RT_REG_SZ, nullptr,
                         buf, &bytes),
            ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(buf), L"Érica");
}

TEST_F(ConfigAntiga, ValoresForaDaRegraFicam) {
  texto(L"Id", std::wstring(31, L'a'));
  texto(L"Nome", L"");
  texto(L"Sala", L"");  // an empty room is taken as it is
  texto(L"Som", L"0");  // a string where a number belongs
  numero(L"Aviso", REG_DWORD, DWORD{0});
  Config c = padrao();
  migraConfigAntiga(c);
  EXPECT_EQ(c.Id, "de-antes");
  EXPECT_EQ(c.Nome, "Antes");
  EXPECT_EQ(c.Sala, "");
  EXPECT_TRUE(c.Som);
  EXPECT_EQ(c.Janela, std::optional<bool>(false));
}

// ---------------------------------------------------------------------------------------------
// The named mutex, seen from another process.

TEST(Marca, MutexNomeadoEntreProcessos) {
  // Nobody holds it: a copy takes it, and it goes with that copy.
  EXPECT_EQ(codigoDeSaida(inicia(esteExe(), L"--filho-marca")), DWORD{kMarcaLivre});
  EXPECT_EQ(codigoDeSaida(inicia(esteExe(), L"--filho-marca")), DWORD{kMarcaLivre});

  marcaInstancia();
  EXPECT_FALSE(versaoAntigaAberta());  // our own mark is no other copy
  EXPECT_EQ(codigoDeSaida(inicia(esteExe(), L"--filho-marca")), DWORD{kMarcaExiste});
  HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, L"Tarvex_unico");
  EXPECT_NE(m, nullptr) << "no mutex of that exact name";
  if (m) CloseHandle(m);
}

// ---------------------------------------------------------------------------------------------
// Power and the session's end.

// Wine creates windows only when its session's desktop was made on a display (Xvfb).
bool haTela() {
  HWND teste = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  if (teste) DestroyWindow(teste);
  return teste != nullptr;
}

TEST(Energia, MensagensDaJanelaEscondida) {
  if (!haTela())
    GTEST_SKIP() << "Wine has no display in this run (its desktop was made without one)";
  std::atomic<int> suspensoes{0}, retomadas{0}, desligamentos{0}, apagou{0}, acendeu{0};
  VigiaEnergia({[&] { ++suspensoes; }, [&] { ++retomadas; }, [&] { ++desligamentos; },
                [&](bool apagada) { ++(apagada ? apagou : acendeu); }});
  HWND janela = nullptr;
  ASSERT_TRUE(
      Ate([&] { return (janela = FindWindowW(L"TarvexEnergia", nullptr)) != nullptr; }, 10s));
  EXPECT_FALSE(IsWindowVisible(janela));

  SendMessageW(janela, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);  // no sleep before it
  EXPECT_EQ(retomadas, 0);
  SendMessageW(janela, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
  EXPECT_EQ(suspensoes, 1);
  // A person woke it: both resume messages come, one resume is told.
  SendMessageW(janela, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
  SendMessageW(janela, WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0);
  EXPECT_EQ(retomadas, 1);

  // The display, as Windows tells it: 0 off, 1 on, 2 dimmed (still on); other settings and
  // short data are not the display.
  auto tela = [&](const GUID& guia, DWORD valor, DWORD tamanho = sizeof(DWORD)) {
    alignas(POWERBROADCAST_SETTING) unsigned char bruto[sizeof(POWERBROADCAST_SETTING) + 4] = {};
    auto* p = reinterpret_cast<POWERBROADCAST_SETTING*>(bruto);
    p->PowerSetting = guia;
    p->DataLength = tamanho;
    std::memcpy(bruto + offsetof(POWERBROADCAST_SETTING, Data), &valor, sizeof valor);
    SendMessageW(janela, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, reinterpret_cast<LPARAM>(p));
  };
  const int acesaNoInicio = acendeu;  // a system that tells it gives the state at once
  tela(GUID_CONSOLE_DISPLAY_STATE, 0);
  EXPECT_EQ(apagou, 1);
  tela(GUID_CONSOLE_DISPLAY_STATE, 2);
  tela(GUID_MONITOR_POWER_ON, 1);
  EXPECT_EQ(acendeu, acesaNoInicio + 2);
  tela(GUID_ACDC_POWER_SOURCE, 0);
  tela(GUID_CONSOLE_DISPLAY_STATE, 0, 1);
  EXPECT_EQ(apagou, 1);
  EXPECT_EQ(suspensoes, 1) << "tela apagada não é sono";

  EXPECT_EQ(SendMessageW(janela, WM_QUERYENDSESSION, 0, 0), TRUE);
  SendMessageW(janela, WM_ENDSESSION, FALSE, 0);  // the end was cancelled
  EXPECT_EQ(desligamentos, 0);
  SendMessageW(janela, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  EXPECT_EQ(desligamentos, 1);

  // As the system sends it: to every top-level window.
  DWORD_PTR r = 0;
  SendMessageTimeoutW(HWND_BROADCAST, WM_POWERBROADCAST, PBT_APMSUSPEND, 0, SMTO_ABORTIFHUNG, 5000,
                      &r);
  EXPECT_EQ(suspensoes, 2);
  EXPECT_EQ(retomadas, 1);
  EXPECT_EQ(desligamentos, 1);
}

// ---------------------------------------------------------------------------------------------
// The update's swap of a running copy, and the new copy's wait for the old one.

TEST(Troca, ProgramaEmUsoTrocadoENovoEsperaOAntigo) {
  PastaTemporaria pasta;
  const fs::path programa = pasta / "tarvex.exe";
  const fs::path relato = pasta / "relato.txt";
  ASSERT_TRUE(fs::copy_file(fs::path(esteExe()), programa));
  // The "old program" runs from that file for 1.5 s.
  HANDLE velho = inicia(programa.native(), L"--filho-dorme 1500");
  ASSERT_NE(velho, nullptr);
  const DWORD pidVelho = GetProcessId(velho);
  ASSERT_TRUE(fs::copy_file(fs::path(esteExe()), pasta / "tarvex.exe.novo"));
  EscreveArquivo(pasta / "tarvex.exe.antigo", "de uma vez anterior");
  const auto tamanho = fs::file_size(programa);

  ASSERT_TRUE(SetEnvironmentVariableW(kRelato, relato.c_str()));
  Erro e = TrocaPrograma(DeUtf16(programa.native()), [&] {
    return IniciaProcesso(DeUtf16(programa.native()), {"--esperar", std::to_string(pidVelho)});
  });
  SetEnvironmentVariableW(kRelato, nullptr);
  ASSERT_EQ(e, std::nullopt) << *e;
  // The running program's file moved aside, still running from there.
  EXPECT_TRUE(fs::exists(programa));
  EXPECT_FALSE(fs::exists(pasta / "tarvex.exe.novo"));
  EXPECT_EQ(WaitForSingleObject(velho, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "ended too soon";

  EXPECT_TRUE(Ate([&] { return !LeArquivo(relato).empty(); }, 30s));
  EXPECT_EQ(LeArquivo(relato), "terminou apagou");
  EXPECT_EQ(codigoDeSaida(velho), DWORD{0});
  EXPECT_FALSE(fs::exists(pasta / "tarvex.exe.antigo"));
  EXPECT_EQ(fs::file_size(programa), tamanho);
}

TEST(IniciaProcesso, ArgumentosComoForamESoOsPadroes) {
  PastaTemporaria pasta;
  const fs::path programa = pasta / "com espaço" / "tarvex teste.exe";
  fs::create_directories(programa.parent_path());
  ASSERT_TRUE(fs::copy_file(fs::path(esteExe()), programa));
  // An inheritable handle of ours that the new program must not get.
  SECURITY_ATTRIBUTES herdavel{sizeof(herdavel), nullptr, TRUE};
  HANDLE evento = CreateEventW(&herdavel, TRUE, FALSE, nullptr);
  ASSERT_NE(evento, nullptr);
  const fs::path relato = pasta / "eco.txt";
  const std::vector<std::string> args = {
      "",    "a b",    "aspas\"dentro", "barra\\", "barras\\\\\"x", "\\\\servidor\\c",
      "ção", "tab\tx", "--esperar",     "1234"};
  std::vector<std::string> todos = {"--filho-eco", DeUtf16(relato.native()),
                                    std::to_string(reinterpret_cast<uintptr_t>(evento))};
  todos.insert(todos.end(), args.begin(), args.end());
  ASSERT_EQ(IniciaProcesso(DeUtf16(programa.native()), todos), std::nullopt);
  EXPECT_TRUE(Ate([&] { return !LeArquivo(relato).empty(); }, 30s));
  std::string esperado = "limpo";
  for (const auto& a : args)
    esperado += "\n" + a;
  EXPECT_EQ(LeArquivo(relato), esperado);
  CloseHandle(evento);

  Erro e = IniciaProcesso(DeUtf16((pasta / "nao-existe.exe").native()), {});
  ASSERT_TRUE(e);
  EXPECT_NE(e->find("nao-existe.exe"), std::string::npos) << *e;
}

TEST(EsperarAnterior, ProcessoQueJaAcabouNaoEspera) {
  DWORD pid = 0;
  {
    HANDLE p = inicia(esteExe(), L"--filho-dorme 0");
    ASSERT_NE(p, nullptr);
    pid = GetProcessId(p);
    ASSERT_EQ(codigoDeSaida(p), DWORD{0});
  }
  const fs::path antigo = fs::path(esteExe() + L".antigo");
  EscreveArquivo(antigo, "velho");
  esperarAnterior(static_cast<long>(pid));
  EXPECT_FALSE(fs::exists(antigo));
  esperarAnterior(0);  // nothing to wait for, nothing to delete: returns
}

}  // namespace
}  // namespace tarvex::teste
