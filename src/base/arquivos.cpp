/*
 * Builds the text of file errors and reads files, whole or line by line in 64 KiB blocks.
 */
#include "base/arquivos.h"

#include <cstring>

namespace tarvex {

std::string ErroDeArquivo(std::string_view verbo, const std::filesystem::path& caminho,
                          int numeroErro) {
  std::string texto(verbo);
  texto += ' ';
  texto += caminho.string();
  texto += ": ";
  texto += std::strerror(numeroErro);
  return texto;
}

std::optional<std::string> LeTudo(const std::filesystem::path& caminho) {
  std::FILE* f = AbreParaLer(caminho);
  if (!f) return std::nullopt;
  std::string s;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
    s.append(buf, n);
  // fread gives 0 both at the end and on an error; only ferror, asked before closing, tells them
  // apart.
  const bool erro = std::ferror(f) != 0;
  std::fclose(f);
  if (erro) return std::nullopt;
  return s;
}

// The line points into buffer_, so it holds only until the next call, which may move or grow the
// buffer.
bool LeitorLinhas::Proxima(std::string_view& linha) {
  constexpr size_t kBloco = 65536;
  for (;;) {
    const char* base = buffer_.data();
    const void* lf = std::memchr(base + inicio_, '\n', fim_ - inicio_);
    if (lf) {
      size_t fimLinha = static_cast<const char*>(lf) - base;
      if (fimLinha - inicio_ > limite_) return false;
      linha = std::string_view(base + inicio_, fimLinha - inicio_);
      inicio_ = fimLinha + 1;
      return true;
    }
    // Stops before reading more of an over-long line, which bounds the buffer: with a limit of
    // 65536, at most 65536 kept bytes plus one block, 131072.
    if (fim_ - inicio_ > limite_) return false;
    if (acabou_) {
      // A last line without LF is still given, but a file ending in LF yields no extra empty line.
      if (inicio_ == fim_) return false;
      linha = std::string_view(base + inicio_, fim_ - inicio_);
      inicio_ = fim_;
      return true;
    }
    // Keep the unfinished line and read more behind it.
    if (inicio_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + inicio_, fim_ - inicio_);
      fim_ -= inicio_;
      inicio_ = 0;
    }
    if (buffer_.size() < fim_ + kBloco) buffer_.resize(fim_ + kBloco);
    size_t lidos = std::fread(buffer_.data() + fim_, 1, kBloco, arquivo_);
    fim_ += lidos;
    // fread comes up short only at the end or on an error, so no further read is tried.
    if (lidos < kBloco) acabou_ = true;
  }
}

}  // namespace tarvex
