/*
 * Writes, replaces, creates and moves files and folders through POSIX and Linux calls.
 * SubstituiArquivo fills a temporary file beside the target, flushes and closes it, then renames
 * it into place; the first step that fails decides the error returned. ArquivoEscrita writes
 * straight to the file it opened and holds the descriptor in fd_, where a negative value means
 * closed. Both send their bytes through escreveTudo.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>  // renameat2
#include <string>

#include "base/arquivos.h"
#include "base/descritor_linux.h"

namespace tarvex {

namespace {

// Writes all bytes; false on an error (errno tells which).
bool escreveTudo(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // A signal arrived before any byte was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return false;
    }
    // write may take fewer bytes than asked: 4 of 10 leaves 6 for the next turn.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

Erro SubstituiArquivo(const std::filesystem::path& caminho,
                      std::initializer_list<std::string_view> partes, unsigned permissoes) {
  // The process id and a count make the name this call's own: two writers never share one, and
  // a name left by a run that died is passed over.
  static std::atomic<unsigned> serie{0};
  std::filesystem::path temp;
  Descritor fd;
  for (int tentativa = 0; tentativa < 100; ++tentativa) {
    temp = caminho;
    temp += "." + std::to_string(::getpid()) + "-" + std::to_string(serie++) + ".tmp";
    fd = Descritor(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                          static_cast<mode_t>(permissoes)));
    // Only a name already taken is worth another try with the next count; other errors would
    // repeat.
    if (fd.valido() || errno != EEXIST) break;
  }
  if (!fd.valido()) return ErroDeArquivo("open", caminho, errno);

  const char* verbo = nullptr;
  for (std::string_view parte : partes) {
    if (!escreveTudo(fd.fd(), parte)) {
      verbo = "write";
      break;
    }
  }
  // On the disk before the rename: a power cut then leaves the old file or the whole new one.
  if (!verbo && ::fsync(fd.fd()) != 0) verbo = "fsync";
  // Kept now because close and unlink may overwrite errno; it has meaning only when verbo is set.
  int erro = errno;
  if (!fd.Fecha() && !verbo) {
    verbo = "close";
    erro = errno;
  }
  // The temporary name is the target's plus a suffix, so both are in one folder and rename swaps
  // the entry in one step.
  if (!verbo && ::rename(temp.c_str(), caminho.c_str()) != 0) {
    verbo = "rename";
    erro = errno;
  }
  if (!verbo) return std::nullopt;
  ::unlink(temp.c_str());
  return ErroDeArquivo(verbo, caminho, erro);
}

std::FILE* AbreParaLer(const std::filesystem::path& caminho) {
  return std::fopen(caminho.c_str(), "rbe");
}

void TornaPrivado(const std::filesystem::path& caminho) {
  struct stat st {};
  // Nothing to do when group and others have no bits. Otherwise 0644 becomes 0600: the owner's
  // bits stay.
  if (::stat(caminho.c_str(), &st) != 0 || (st.st_mode & 077) == 0) return;
  ::chmod(caminho.c_str(), st.st_mode & 07700);
}

Erro CriaPastas(const std::filesystem::path& pasta) {
  if (pasta.empty()) return std::nullopt;
  struct stat st {};
  if (::stat(pasta.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    return ErroDeArquivo("mkdir", pasta, ENOTDIR);
  }
  // Parents come first: for a/b/c with only a present, a/b is made and then a/b/c. The root is its
  // own parent, which ends the recursion.
  if (pasta.has_parent_path() && pasta.parent_path() != pasta) {
    if (Erro e = CriaPastas(pasta.parent_path())) return e;
  }
  if (::mkdir(pasta.c_str(), 0755) != 0) {
    // Saved before stat below can change errno.
    int erro = errno;
    // Another process may have made it meanwhile.
    if (erro == EEXIST && ::stat(pasta.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      return std::nullopt;
    }
    return ErroDeArquivo("mkdir", pasta, erro);
  }
  return std::nullopt;
}

std::optional<ArquivoEscrita> ArquivoEscrita::Abre(const std::filesystem::path& caminho, Modo modo,
                                                   unsigned permissoes, std::string* erro) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  if (modo == Modo::Anexar) flags |= O_APPEND;
  if (modo == Modo::Substituir) flags |= O_TRUNC;
  if (modo == Modo::Novo) flags |= O_EXCL | O_NOFOLLOW;
  // The permissions count only when this call creates the file, and the umask still takes bits
  // away.
  int fd = ::open(caminho.c_str(), flags, static_cast<mode_t>(permissoes));
  if (fd < 0) {
    if (erro) *erro = ErroDeArquivo("open", caminho, errno);
    return std::nullopt;
  }
  return ArquivoEscrita(fd);
}

ArquivoEscrita& ArquivoEscrita::operator=(ArquivoEscrita&& outro) noexcept {
  if (this != &outro) {
    // The descriptor held so far is closed first, or it would leak; the exchange then leaves outro
    // closed, so one object owns the number.
    Fecha();
    fd_ = std::exchange(outro.fd_, -1);
  }
  return *this;
}

std::optional<uint64_t> ArquivoEscrita::Tamanho() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

bool ArquivoEscrita::Trunca(uint64_t tamanho) {
  return fd_ >= 0 && ::ftruncate(fd_, static_cast<off_t>(tamanho)) == 0;
}

bool ArquivoEscrita::Sincroniza() {
  return fd_ >= 0 && ::fsync(fd_) == 0;
}

bool ArquivoEscrita::Escreve(std::string_view bytes) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  return escreveTudo(fd_, bytes);
}

bool ArquivoEscrita::Fecha() {
  if (fd_ < 0) return true;
  // Cleared before close, so a second call or the destructor can't close a number the system has
  // since given to another file.
  int fd = std::exchange(fd_, -1);
  return ::close(fd) == 0;
}

bool MoveSemSubstituir(const std::filesystem::path& de, const std::filesystem::path& para) {
  // The kernel checks for an existing target and renames in one step, leaving no gap for another
  // process to create it.
  return ::renameat2(AT_FDCWD, de.c_str(), AT_FDCWD, para.c_str(), RENAME_NOREPLACE) == 0;
}

}  // namespace tarvex
