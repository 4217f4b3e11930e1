// The data folder, autostart, the user's name, the older release's settings and the
// single-instance mark on Windows.
#include <windows.h>
// After windows.h, which they build on.
#include <knownfolders.h>
#include <lmcons.h>
#include <shlobj.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/alca_windows.h"
#include "base/arquivos.h"
#include "base/utf16_windows.h"
#include "core/config.h"
#include "core/sistema.h"

namespace tarvex {
namespace {

namespace fs = std::filesystem;

constexpr const wchar_t* kRun = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kValorRun = L"Tarvex";
// Windows' own switch for each Run entry ("Aplicativos de inicialização" in Settings, and Task
// Manager): a binary value whose first byte is odd while the user has the entry turned off there.
constexpr const wchar_t* kAprovados =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr const wchar_t* kChaveAntiga = L"Software\\Tarvex";
// Where the installer records the installed copy (its "Apps" entry).
constexpr const wchar_t* kDesinstalar =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tarvex";

std::optional<std::wstring> pastaConhecida(REFKNOWNFOLDERID id) {
  PWSTR p = nullptr;
  HRESULT r = SHGetKnownFolderPath(id, 0, nullptr, &p);
  std::optional<std::wstring> pasta;
  if (SUCCEEDED(r) && p && *p) pasta = std::wstring(p);
  CoTaskMemFree(p);
  return pasta;
}

std::string texto(const fs::path& p) {
  return DeUtf16(p.native());
}

bool gravavel(const fs::path& pasta) {
  if (CriaPastas(pasta)) return false;
  fs::path teste = pasta / L".teste-de-gravacao";
  auto f = ArquivoEscrita::Abre(teste, ArquivoEscrita::Modo::Substituir, 0644);
  if (!f) return false;
  bool ok = f->Escreve("ok");
  ok = f->Fecha() && ok;
  if (!ok) return false;
  std::error_code ec;
  fs::remove(teste, ec);
  return true;
}

std::wstring minusculas(std::wstring s) {
  if (!s.empty()) CharLowerBuffW(s.data(), static_cast<DWORD>(s.size()));
  return s;
}

// A string value (REG_SZ or REG_EXPAND_SZ, not expanded); nullopt when missing or of another type.
std::optional<std::wstring> leTexto(HKEY chave, const wchar_t* nome) {
  DWORD tipo = 0, bytes = 0;
  if (RegQueryValueExW(chave, nome, nullptr, &tipo, nullptr, &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  if (tipo != REG_SZ && tipo != REG_EXPAND_SZ) return std::nullopt;
  std::vector<wchar_t> buf(bytes / sizeof(wchar_t) + 1, L'\0');
  DWORD tamanho = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
  if (RegQueryValueExW(chave, nome, nullptr, &tipo, reinterpret_cast<BYTE*>(buf.data()),
                       &tamanho) != ERROR_SUCCESS ||
      (tipo != REG_SZ && tipo != REG_EXPAND_SZ)) {
    return std::nullopt;
  }
  // The data may or may not end with its terminator.
  std::wstring s(buf.data(), std::min<size_t>(tamanho / sizeof(wchar_t), buf.size()));
  if (size_t fim = s.find(L'\0'); fim != std::wstring::npos) s.resize(fim);
  return s;
}

std::optional<uint64_t> leInteiro(HKEY chave, const wchar_t* nome) {
  DWORD tipo = 0;
  uint64_t valor = 0;
  DWORD bytes = sizeof(valor);
  if (RegQueryValueExW(chave, nome, nullptr, &tipo, reinterpret_cast<BYTE*>(&valor), &bytes) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  if (tipo == REG_DWORD && bytes == sizeof(DWORD)) return valor & 0xFFFFFFFFu;
  if (tipo == REG_QWORD && bytes == sizeof(uint64_t)) return valor;
  return std::nullopt;
}

AlcaHandle marca;  // the named mutex, held until the process ends
const std::wstring marcaUnica = ParaUtf16(kMarcaUnica);

}  // namespace

std::string pastaDados() {
  static std::string escolhida;
  if (!escolhida.empty()) return escolhida;
  std::vector<fs::path> candidatas;
  if (auto docs = pastaConhecida(FOLDERID_Documents)) {
    candidatas.push_back(fs::path(*docs) / L"Tarvex");
  }
  if (auto locais = pastaConhecida(FOLDERID_LocalAppData)) {
    candidatas.push_back(fs::path(*locais) / L"Tarvex");
  }
  if (candidatas.empty()) return "";
  for (const auto& c : candidatas) {
    if (gravavel(c)) return escolhida = texto(c);
  }
  return escolhida = texto(candidatas.back());
}

// Microsoft's local, non-roaming application data: no roaming profile, folder redirection or
// OneDrive folder backup carries it to another computer, as they may Documents.
std::string pastaLocal() {
  static std::string escolhida = [] {
    auto locais = pastaConhecida(FOLDERID_LocalAppData);
    if (!locais) return std::string();
    const fs::path p = fs::path(*locais) / L"Tarvex";
    return gravavel(p) ? texto(p) : std::string();
  }();
  return escolhida;
}

std::string pastaCurta() {
  std::string dados = pastaDados();
  auto docs = pastaConhecida(FOLDERID_Documents);
  if (!docs) return dados;
  std::wstring largo = ParaUtf16(dados);
  if (minusculas(largo).rfind(minusculas(*docs), 0) == 0) {
    return "Documentos" + DeUtf16(std::wstring_view(largo).substr(docs->size()));
  }
  return dados;
}

std::string pastaWebView() {
  auto locais = pastaConhecida(FOLDERID_LocalAppData);
  if (!locais) return "";
  return texto(fs::path(*locais) / L"Tarvex" / L"WebView2");
}

std::string nomePadraoDe(const std::string& conta) {
  size_t barra = conta.rfind('\\');
  std::wstring nome = ParaUtf16(conta.substr(barra == std::string::npos ? 0 : barra + 1));
  if (nome.empty()) return "Eu";
  // The whole first character, a surrogate pair included.
  int primeira = IS_HIGH_SURROGATE(nome[0]) && nome.size() > 1 ? 2 : 1;
  wchar_t maiuscula[4] = {};
  int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, nome.data(), primeira, maiuscula, 4,
                        nullptr, nullptr, 0);
  if (n > 0) nome.replace(0, static_cast<size_t>(primeira), maiuscula, static_cast<size_t>(n));
  return DeUtf16(nome);
}

std::string nomePadrao() {
  wchar_t buf[UNLEN + 1] = {};
  DWORD tamanho = UNLEN + 1;
  if (!GetUserNameW(buf, &tamanho)) return "Eu";
  return nomePadraoDe(DeUtf16(buf));
}

std::string caminhoPrograma() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (int i = 0; i < 8; ++i) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return "";
    if (n < buf.size()) return DeUtf16(std::wstring_view(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
  return "";
}

namespace {

// The installer's copy, from where the installer says it put it; empty when none is there.
std::wstring programaInstalado() {
  wchar_t pasta[MAX_PATH + 1] = {};
  DWORD bytes = sizeof pasta;
  if (RegGetValueW(HKEY_CURRENT_USER, kDesinstalar, L"InstallLocation", RRF_RT_REG_SZ, nullptr,
                   pasta, &bytes) != ERROR_SUCCESS ||
      !pasta[0]) {
    return L"";
  }
  const fs::path programa = (fs::path(pasta) / L"tarvex.exe").lexically_normal();
  if (GetFileAttributesW(programa.c_str()) == INVALID_FILE_ATTRIBUTES) return L"";
  return programa.wstring();
}

}  // namespace

bool programaDePassagem() {
  wchar_t temp[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  if (n == 0 || n > MAX_PATH) return false;
  wchar_t longo[MAX_PATH + 1] = {};
  const DWORD m = GetLongPathNameW(temp, longo, MAX_PATH + 1);
  const std::wstring pastaTemp = minusculas(std::wstring(m > 0 && m <= MAX_PATH ? longo : temp));
  const std::wstring programa = minusculas(ParaUtf16(caminhoPrograma()));
  return !pastaTemp.empty() && programa.starts_with(pastaTemp);
}

std::string linhaExec(const std::string& programa) {
  return "\"" + programa + "\" --login";
}

namespace {

// Whether the user turned the entry off in Windows' own list; without a mark it runs.
bool desligadoPeloWindows() {
  BYTE marca[16] = {};
  DWORD bytes = sizeof marca;
  if (RegGetValueW(HKEY_CURRENT_USER, kAprovados, kValorRun, RRF_RT_REG_BINARY, nullptr, marca,
                   &bytes) != ERROR_SUCCESS ||
      bytes == 0) {
    return false;
  }
  return (marca[0] & 1) != 0;
}

bool temValorRun() {
  AlcaChave chave;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRun, 0, KEY_QUERY_VALUE, chave.Preenche()) !=
      ERROR_SUCCESS) {
    return false;
  }
  return leTexto(chave.h(), kValorRun).has_value();
}

}  // namespace

// What Windows will really do at the next logon.
bool loginAtivo() {
  return temValorRun() && !desligadoPeloWindows();
}

Erro defineLogin(bool ligar) {
  AlcaChave chave;
  LSTATUS r = RegCreateKeyExW(HKEY_CURRENT_USER, kRun, 0, nullptr, 0,
                              KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, chave.Preenche(), nullptr);
  if (r != ERROR_SUCCESS) return TextoErroWindows(static_cast<unsigned long>(r));
  if (ligar) {
    // The installed copy while there is one: a copy run once from a zip must not take the
    // start with Windows from it.
    const std::wstring instalado = programaInstalado();
    std::wstring linha =
        ParaUtf16(linhaExec(instalado.empty() ? caminhoPrograma() : DeUtf16(instalado)));
    r = RegSetValueExW(chave.h(), kValorRun, 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(linha.c_str()),
                       static_cast<DWORD>((linha.size() + 1) * sizeof(wchar_t)));
  } else {
    r = RegDeleteValueW(chave.h(), kValorRun);
    if (r == ERROR_FILE_NOT_FOUND) r = ERROR_SUCCESS;
  }
  chave.Fecha();
  if (r != ERROR_SUCCESS) return TextoErroWindows(static_cast<unsigned long>(r));
  // The user's own switch in Windows wins over ours, and is theirs to turn back on.
  if (ligar && desligadoPeloWindows()) {
    return "o Windows está impedindo o Tarvex de iniciar com ele. Ligue em Configurações > "
           "Aplicativos > Inicialização.";
  }
  return std::nullopt;
}

void migraConfigAntiga(Config& cfg) {
  AlcaChave dono;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kChaveAntiga, 0, KEY_QUERY_VALUE, dono.Preenche()) !=
      ERROR_SUCCESS) {
    return;
  }
  const HKEY chave = dono.h();
  if (auto id = leTexto(chave, L"Id"); id && id->size() == 32) cfg.Id = DeUtf16(minusculas(*id));
  if (auto nome = leTexto(chave, L"Nome"); nome && !nome->empty()) cfg.Nome = DeUtf16(*nome);
  if (auto sala = leTexto(chave, L"Sala")) cfg.Sala = DeUtf16(*sala);
  if (auto som = leInteiro(chave, L"Som")) cfg.Som = *som != 0;
  if (auto aviso = leInteiro(chave, L"Aviso")) cfg.Janela = *aviso != 0;
}

bool versaoAntigaAberta() {
  if (marca.valida()) return false;
  AlcaHandle m(CreateMutexW(nullptr, FALSE, marcaUnica.c_str()));
  if (!m.valida()) return GetLastError() == ERROR_ACCESS_DENIED;  // someone else's, not ours
  if (GetLastError() == ERROR_ALREADY_EXISTS) return true;
  marca = std::move(m);
  return false;
}

void marcaInstancia() {
  if (!marca.valida()) marca = AlcaHandle(CreateMutexW(nullptr, FALSE, marcaUnica.c_str()));
}

long idDoProcesso() {
  return static_cast<long>(GetCurrentProcessId());
}

void esperarAnterior(long pid) {
  if (pid > 0) {
    AlcaHandle p(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    if (p.valida()) {
      WaitForSingleObject(p.h(),
                          static_cast<DWORD>(std::chrono::milliseconds(kEsperaAnterior).count()));
    }
  }
  std::string programa = caminhoPrograma();
  if (programa.empty()) return;
  const std::wstring antigo = ParaUtf16(programa + ".antigo");
  // The old program's file stays locked for a moment after its process ends.
  for (int i = 0; i < kTentativasAntigo; ++i) {
    if (DeleteFileW(antigo.c_str())) return;
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return;
    Sleep(static_cast<DWORD>(kPausaAntigo.count()));
  }
}

}  // namespace tarvex
