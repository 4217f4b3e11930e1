// The data folder, autostart, the user's name and the single-instance mark on Linux.
#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "base/arquivos.h"
#include "base/descritor_linux.h"
#include "base/minusculas.h"
#include "core/config.h"
#include "core/sistema.h"

namespace tarvex {
namespace {

namespace fs = std::filesystem;

// GLib owns the returned string and gives null when no Documents folder is set, so the text is
// copied out.
std::optional<std::string> pastaDocumentos() {
  const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (!d || !*d) return std::nullopt;
  return std::string(d);
}

// Tried with a real file, since permission bits alone would not show a read-only mount or a full
// disk.
bool gravavel(const fs::path& pasta) {
  if (CriaPastas(pasta)) return false;
  fs::path teste = pasta / ".teste-de-gravacao";
  auto f = ArquivoEscrita::Abre(teste, ArquivoEscrita::Modo::Substituir, 0644);
  if (!f) return false;
  bool ok = f->Escreve("ok");
  // Fecha comes first in the expression so that the file is closed even after a failed write.
  ok = f->Fecha() && ok;
  if (!ok) return false;
  std::error_code ec;
  fs::remove(teste, ec);
  return true;
}

fs::path arqAutostart() {
  return fs::path(g_get_user_config_dir()) / "autostart" / "tarvex.desktop";
}

Descritor marca;  // the locked file, held until the process ends

}  // namespace

// Documents is tried before the data home and the first folder that takes a test file wins. The
// choice is kept in the static, so later calls neither write the test file again nor switch
// folders halfway through a run.
std::string pastaDados() {
  static std::string escolhida;
  if (!escolhida.empty()) return escolhida;
  std::vector<fs::path> candidatas;
  if (auto docs = pastaDocumentos()) candidatas.push_back(fs::path(*docs) / "Tarvex");
  if (const char* dados = g_get_user_data_dir(); dados && *dados) {
    candidatas.push_back(fs::path(dados) / "Tarvex");
  }
  if (candidatas.empty()) return "";
  for (const auto& c : candidatas) {
    if (gravavel(c)) return escolhida = c.string();
  }
  // None was writable: the last candidate is still returned, so that callers have a path to name.
  return escolhida = candidatas.back().string();
}

// No Linux desktop puts Documents in a sync client by itself, and the data folder's other place is
// the data home: the state stays beside the records.
std::string pastaLocal() {
  return "";
}

std::string pastaCurta() {
  std::string dados = pastaDados();
  auto docs = pastaDocumentos();
  if (!docs) return dados;
  if (ComecaSemCaixaAscii(dados, *docs)) {
    // The rest keeps its leading slash: with Documents at /home/ana/Docs, /home/ana/Docs/Tarvex
    // becomes Documentos/Tarvex.
    return "Documentos" + dados.substr(docs->size());
  }
  return dados;
}

std::string pastaWebView() {
  const char* dados = g_get_user_data_dir();
  if (!dados || !*dados) return "";
  return (fs::path(dados) / "Tarvex" / "WebView2").string();
}

std::string nomePadraoDe(const std::string& conta) {
  std::string nome =
      conta.substr(conta.rfind('\\') == std::string::npos ? 0 : conta.rfind('\\') + 1);
  if (nome.empty()) return "Eu";
  // The GLib calls below need valid UTF-8, so a name that is not stays unchanged.
  if (!g_utf8_validate(nome.data(), static_cast<gssize>(nome.size()), nullptr)) return nome;
  gunichar primeira = g_utf8_get_char(nome.c_str());
  const char* resto = g_utf8_next_char(nome.c_str());
  // g_unichar_to_utf8 writes at most 6 bytes and no terminator, hence the length given to the
  // string below.
  char buf[8] = {};
  int n = g_unichar_to_utf8(g_unichar_toupper(primeira), buf);
  return std::string(buf, static_cast<size_t>(n)) + resto;
}

std::string nomePadrao() {
  // The passwd strings point into this buffer, so it must outlive the use of pw_name.
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* r = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &r) != 0 || !r || !r->pw_name) {
    return "Eu";
  }
  return nomePadraoDe(r->pw_name);
}

bool programaDePassagem() {
  return false;
}

std::string caminhoPrograma() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  std::string s = p.string();
  // The kernel adds this to the link once the running file is unlinked: "/opt/tarvex (deleted)"
  // gives back "/opt/tarvex".
  constexpr std::string_view kApagado = " (deleted)";
  if (s.size() > kApagado.size() &&
      s.compare(s.size() - kApagado.size(), kApagado.size(), kApagado) == 0) {
    s.resize(s.size() - kApagado.size());
  }
  return s;
}

std::string linhaExec(const std::string& programa) {
  // Quoting of the desktop-entry Exec key, then the escaping of its string values.
  std::string citado = "\"";
  for (char c : programa) {
    // First pass, for the quoted argument; the second then doubles the backslashes added here. A
    // path /opt/a$b becomes /opt/a\$b and then /opt/a\\$b, so the order of the two cannot change.
    // A lone % would start a field code in Exec, hence %%.
    if (c == '"' || c == '`' || c == '$' || c == '\\') citado += '\\';
    citado += c;
  }
  citado += "\" --login";
  std::string linha;
  for (char c : citado) {
    if (c == '\\')
      linha += "\\\\";
    else if (c == '%')
      linha += "%%";
    else if (c == '\n')
      linha += "\\n";
    else
      linha += c;
  }
  return linha;
}

// defineLogin turns the start off by deleting the entry, so being able to open it is the test.
bool loginAtivo() {
  std::ifstream f(arqAutostart());
  return f.good();
}

Erro defineLogin(bool ligar) {
  fs::path arq = arqAutostart();
  if (!ligar) {
    std::error_code ec;
    fs::remove(arq, ec);
    // An entry already gone counts as turned off.
    if (ec && ec != std::errc::no_such_file_or_directory) return ec.message();
    return std::nullopt;
  }
  if (Erro e = CriaPastas(arq.parent_path())) return e;
  std::string erro;
  auto f = ArquivoEscrita::Abre(arq, ArquivoEscrita::Modo::Substituir, 0644, &erro);
  if (!f) return erro;
  std::string texto =
      "[Desktop Entry]\nType=Application\nName=Tarvex\nComment=Monitor da "
      "internet\nIcon=tarvex\nExec=" +
      linhaExec(caminhoPrograma()) + "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  if (!f->Escreve(texto)) return ErroDeArquivo("write", arq, errno);
  // Closing is checked too, as a write error may only show up then.
  if (!f->Fecha()) return ErroDeArquivo("close", arq, errno);
  return std::nullopt;
}

// The older release kept its settings in the Windows registry; there is nothing to import here.
void migraConfigAntiga(Config&) {}

bool versaoAntigaAberta() {
  // A flock belongs to the open file, not to the process: opening and locking again would collide
  // with our own lock and report another copy.
  if (marca.valido()) return false;
  fs::path arq = fs::path(g_get_user_runtime_dir()) / kMarcaUnica;
  // The file may stay behind after a run; the lock is the mark, and the kernel drops it when the
  // process ends, even by a crash. O_CLOEXEC keeps programs started from here from inheriting it.
  Descritor fd(::open(arq.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valido()) return false;  // no mark can be made: nothing holds one either
  // Only EWOULDBLOCK means another copy holds the lock; other failures count as nobody.
  if (::flock(fd.fd(), LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK;
  marca = std::move(fd);
  return false;
}

void marcaInstancia() {
  // The result is ignored: the call is made for its side effect of taking the lock.
  if (!marca.valido()) versaoAntigaAberta();
}

long idDoProcesso() {
  return static_cast<long>(::getpid());
}

void esperarAnterior(long pid) {
  // Zero or a negative pid skips the wait, as kill would take it for a process group; the old file
  // is still deleted below.
  if (pid > 0) {
    Descritor fd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
    if (fd.valido()) {
      // A process descriptor becomes readable when its process ends, so poll returns at once then,
      // or after 20000 ms.
      pollfd p{fd.fd(), POLLIN, 0};
      const int ms = static_cast<int>(std::chrono::milliseconds(kEsperaAnterior).count());
      while (::poll(&p, 1, ms) < 0 && errno == EINTR) {
      }
    } else if (errno != ESRCH) {
      // Without a process descriptor (an old kernel) it is asked after, now and then.
      constexpr auto kPausa = std::chrono::milliseconds(100);
      auto limite = std::chrono::steady_clock::now() + kEsperaAnterior;
      // Signal 0 sends nothing and only tests that the process exists.
      while (::kill(static_cast<pid_t>(pid), 0) == 0 && std::chrono::steady_clock::now() < limite) {
        std::this_thread::sleep_for(kPausa);
      }
    }
  }
  std::string programa = caminhoPrograma();
  if (programa.empty()) return;
  std::string antigo = programa + ".antigo";
  for (int i = 0; i < kTentativasAntigo; ++i) {
    // Gone already is as good as deleted; any other error is tried again after the pause.
    if (::unlink(antigo.c_str()) == 0 || errno == ENOENT) return;
    std::this_thread::sleep_for(kPausaAntigo);
  }
}

}  // namespace tarvex
