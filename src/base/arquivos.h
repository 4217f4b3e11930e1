#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/resultado.h"

namespace tarvex {

// "verb path: reason" for the current errno, as users see file errors.
std::string ErroDeArquivo(std::string_view verbo, const std::filesystem::path& caminho,
                          int numeroErro);

// Reads a file line by line. A line ends at LF; the LF is not part of it. A line longer than
// `limite` bytes ends the reading (the callback is not called for it). The callback returns
// false to stop early.
class LeitorLinhas {
 public:
  explicit LeitorLinhas(std::FILE* arquivo, size_t limite = 65536)
      : arquivo_(arquivo), limite_(limite) {}
  // Gives the next line in `linha`; false at the end, on a read error or at an over-long line.
  bool Proxima(std::string_view& linha);

 private:
  std::FILE* arquivo_;
  size_t limite_;
  std::string buffer_;
  size_t inicio_ = 0, fim_ = 0;
  bool acabou_ = false;
};

}  // namespace tarvex

namespace tarvex {

// A path from UTF-8 text. On Windows a path built from a plain string takes it in the system's
// code page, not as UTF-8.
inline std::filesystem::path CaminhoUtf8(std::string_view texto) {
  return std::filesystem::path(std::u8string(texto.begin(), texto.end()));
}

// Opens a file for reading in binary mode, not inherited by child processes; null on failure
// (errno tells why).
std::FILE* AbreParaLer(const std::filesystem::path& caminho);
// A file's whole content; nullopt when it cannot be opened or read.
std::optional<std::string> LeTudo(const std::filesystem::path& caminho);

// Creates a folder and its missing parents (0755 where the platform has permission bits). The
// error names the folder that could not be made.
Erro CriaPastas(const std::filesystem::path& pasta);

// Takes away every permission of the group and of others on a file or folder that has any, for
// what holds a secret (the room's code). On Windows, where the access list lets anybody else
// read, it is replaced by one for this user, the system and the administrators; a folder under
// the user's own profile already keeps other users out and is left as it is.
void TornaPrivado(const std::filesystem::path& caminho);

// Writes the parts, in order, as the file's whole new content: into a file of its own beside it,
// flushed to the disk and renamed over it, so that a reader sees the old content or the new one,
// never a part. On failure the old file is untouched and nothing is left beside it; the error
// names the file. New files get `permissoes` (before the umask) where the platform has them.
Erro SubstituiArquivo(const std::filesystem::path& caminho,
                      std::initializer_list<std::string_view> partes, unsigned permissoes);

// Renames a file within one volume, never over an existing one and never by copying; false when
// it cannot (another volume, a program holding the file, a target already there).
bool MoveSemSubstituir(const std::filesystem::path& de, const std::filesystem::path& para);

// A file opened for writing by this program, closed when destroyed. Every write is one call to
// the system, so a line reaches the file whole or not at all.
class ArquivoEscrita {
 public:
  // Novo: the file must not exist yet, and a link in its place is never followed (what the
  // program writes to run it later).
  enum class Modo { Anexar, Substituir, Novo };

  // Creates the file when missing, with `permissoes` (before the umask) where the platform has
  // them. On failure gives nullopt and, in `erro`, the text of the error.
  static std::optional<ArquivoEscrita> Abre(const std::filesystem::path& caminho, Modo modo,
                                            unsigned permissoes, std::string* erro = nullptr);

  ArquivoEscrita(ArquivoEscrita&& outro) noexcept : fd_(std::exchange(outro.fd_, -1)) {}
  ArquivoEscrita& operator=(ArquivoEscrita&& outro) noexcept;
  ArquivoEscrita(const ArquivoEscrita&) = delete;
  ArquivoEscrita& operator=(const ArquivoEscrita&) = delete;
  ~ArquivoEscrita() { Fecha(); }

  // The file's size, or nullopt when it cannot be asked.
  std::optional<uint64_t> Tamanho() const;
  // Writes all bytes; false on an error (errno tells which), when part of them may be written.
  bool Escreve(std::string_view bytes);
  // Cuts the file back to `tamanho` bytes; false on an error.
  bool Trunca(uint64_t tamanho);
  // Waits until what was written is on the disk; false on an error.
  bool Sincroniza();
  // Closes it; false when the system reports an error on closing.
  bool Fecha();

 private:
  explicit ArquivoEscrita(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace tarvex
