#include <windows.h>

#include <filesystem>
#include <thread>

#include "apoio/processo.h"
#include "base/aleatorio.h"
#include "base/hex.h"
#include "base/utf16_windows.h"

namespace tarvex::teste {
namespace {

using Relogio = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Wine's own conversions between its drives and Unix paths (kernel32 exports them).
using Conversao = WCHAR* (*)(const void*);

Conversao conversao(const char* nome) {
  return reinterpret_cast<Conversao>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), nome)));
}

// A Unix path as a Windows path (under Z:, where Wine shows the Unix root, when Wine cannot say).
std::filesystem::path deFora(const std::string& unix) {
  if (auto f = conversao("wine_get_dos_file_name")) {
    if (WCHAR* dos = f(unix.c_str())) {
      std::filesystem::path p(dos);
      HeapFree(GetProcessHeap(), 0, dos);
      return p;
    }
  }
  std::wstring p = L"Z:" + ParaUtf16(unix);
  for (auto& c : p)
    if (c == L'/') c = L'\\';
  return p;
}

// One argument quoted as the C runtime (and Wine, for a Linux program's argv) splits it.
std::wstring aspas(const std::wstring& a) {
  std::wstring r = L"\"";
  size_t barras = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++barras;
      continue;
    }
    r.append(c == L'"' ? 2 * barras + 1 : barras, L'\\');
    barras = 0;
    r += c;
  }
  r.append(2 * barras, L'\\');
  return r + L"\"";
}

// Starts /bin/sh -c script with the given positional arguments; fire and forget.
bool shell(const std::string& script, const std::vector<std::string>& args) {
  std::wstring linha = aspas(deFora("/bin/sh").wstring()) + L" -c " + aspas(ParaUtf16(script));
  linha += L" sh";
  for (const auto& a : args)
    linha += L" " + aspas(ParaUtf16(a));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, linha.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &si, &pi)) {
    return false;
  }
  if (pi.hProcess) CloseHandle(pi.hProcess);
  if (pi.hThread) CloseHandle(pi.hThread);
  return true;
}

std::string leTudo(const std::filesystem::path& p, size_t desde = 0) {
  HANDLE h =
      CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "";
  std::string r;
  LARGE_INTEGER pos;
  pos.QuadPart = static_cast<LONGLONG>(desde);
  if (SetFilePointerEx(h, pos, nullptr, FILE_BEGIN)) {
    char b[4096];
    DWORD n = 0;
    while (ReadFile(h, b, sizeof b, &n, nullptr) && n > 0)
      r.append(b, n);
  }
  CloseHandle(h);
  return r;
}

bool existe(const std::filesystem::path& p) {
  return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A fresh folder under the Unix /tmp, for one child's files.
std::string novaPasta(const char* prefixo) {
  for (int i = 0; i < 100; ++i) {
    std::string p = std::string("/tmp/") + prefixo + Hex(BytesAleatorios(6));
    if (CreateDirectoryW(deFora(p).c_str(), nullptr)) return p;
  }
  return "";
}

// Quoted for the shell: the text between single quotes, each ' written as '\''.
std::string sh(const std::string& s) {
  std::string r = "'";
  for (char c : s)
    r += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}

std::optional<pid_t> lePid(const std::string& pasta, std::chrono::nanoseconds limite) {
  auto prazo = Relogio::now() + limite;
  while (Relogio::now() < prazo) {
    std::string t = leTudo(deFora(pasta + "/pid"));
    if (!t.empty() && t.back() == '\n') return static_cast<pid_t>(std::stol(t));
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

}  // namespace

// The shell runs the program in the background, so $! is the program's own pid, and writes
// each file under a temporary name first, so a file that is there is whole.
Processo::Processo(std::vector<std::string> argv, bool calaErros) {
  pasta_ = novaPasta("tarvex-processo-");
  if (pasta_.empty() || argv.empty()) return;
  std::string p = sh(pasta_);
  std::string script = "PATH=/usr/local/bin:/usr/bin:/bin:$PATH; \"$@\" </dev/null >" + p +
                       "/saida" + (calaErros ? " 2>/dev/null" : "") +
                       " & exec 2>/dev/null; echo $! >" + p + "/pid.n; mv " + p + "/pid.n " + p +
                       "/pid; wait $!; echo $? >" + p + "/estado.n; mv " + p + "/estado.n " + p +
                       "/estado";
  if (!shell(script, argv)) return;
  pid_ = lePid(pasta_, 10s).value_or(-1);
}

pid_t Inicia(const std::vector<std::string>& argv, const std::vector<std::string>& amb,
             const std::string& saida, int pedidos, int respostas) {
  if (pedidos >= 0 || respostas >= 0 || argv.empty()) return -1;
  std::string pasta = novaPasta("tarvex-inicia-");
  if (pasta.empty()) return -1;
  std::string destino = saida.empty() ? "" : " >" + sh(CaminhoDeFora(saida)) + " 2>&1";
  std::string ambiente;
  for (const auto& a : amb)
    ambiente += " " + sh(a);
  std::string script = "PATH=/usr/local/bin:/usr/bin:/bin:$PATH; env -i" + ambiente +
                       " \"$@\" </dev/null" + destino + " & echo $! >" + sh(pasta) + "/pid.n; mv " +
                       sh(pasta) + "/pid.n " + sh(pasta) + "/pid";
  pid_t pid = shell(script, argv) ? lePid(pasta, 10s).value_or(-1) : -1;
  std::error_code e;
  std::filesystem::remove_all(deFora(pasta), e);
  return pid;
}

Processo::~Processo() {
  // A child that has ended already is not signalled: its pid may belong to another by now.
  Espera(std::chrono::nanoseconds(0));
  if (pid_ > 0) {
    shell("kill -TERM \"$1\"", {std::to_string(pid_)});
    Espera(std::chrono::seconds(3));
    if (pid_ > 0) {
      shell("kill -KILL \"$1\"", {std::to_string(pid_)});
      Espera(std::chrono::seconds(3));
    }
  }
  if (!pasta_.empty()) {
    std::error_code e;
    std::filesystem::remove_all(deFora(pasta_), e);
  }
}

std::optional<std::string> Processo::Linha(std::chrono::nanoseconds limite) {
  auto prazo = Relogio::now() + limite;
  for (;;) {
    if (size_t lf = buffer_.find('\n'); lf != std::string::npos) {
      std::string l = buffer_.substr(0, lf);
      buffer_.erase(0, lf + 1);
      return l;
    }
    if (pasta_.empty()) return std::nullopt;
    bool terminou = existe(deFora(pasta_ + "/estado"));
    std::string novo = leTudo(deFora(pasta_ + "/saida"), lidos_);
    lidos_ += novo.size();
    buffer_ += novo;
    if (!novo.empty()) continue;
    if (terminou || Relogio::now() >= prazo) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

std::optional<int> Processo::Espera(std::chrono::nanoseconds limite) {
  auto prazo = Relogio::now() + limite;
  while (pid_ > 0) {
    std::string t = leTudo(deFora(pasta_ + "/estado"));
    if (!t.empty()) {
      pid_ = -1;
      return std::stoi(t);
    }
    if (Relogio::now() > prazo) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

bool SaiuBem(int status) {
  return status == 0;
}

std::string CaminhoDeFora(const std::filesystem::path& caminho) {
  if (!caminho.has_root_name()) return caminho.generic_string();
  if (auto f = conversao("wine_get_unix_file_name")) {
    if (WCHAR* unix = f(caminho.c_str())) {
      std::string r(reinterpret_cast<char*>(unix));
      HeapFree(GetProcessHeap(), 0, unix);
      return r;
    }
  }
  return caminho.string();
}

std::string Python() {
  return "/usr/bin/python3";
}

}  // namespace tarvex::teste
