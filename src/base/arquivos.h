#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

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
