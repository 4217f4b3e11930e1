#pragma once

#include <filesystem>
#include <string>

namespace tarvex::teste {

// A fresh folder under the system's temporary folder, removed with everything in it.
class PastaTemporaria {
 public:
  PastaTemporaria();
  ~PastaTemporaria();
  PastaTemporaria(const PastaTemporaria&) = delete;
  PastaTemporaria& operator=(const PastaTemporaria&) = delete;

  const std::filesystem::path& caminho() const { return caminho_; }
  std::filesystem::path operator/(const std::string& nome) const { return caminho_ / nome; }

 private:
  std::filesystem::path caminho_;
};

// The whole content of a file as bytes; empty when it cannot be read.
std::string LeArquivo(const std::filesystem::path& caminho);
void EscreveArquivo(const std::filesystem::path& caminho, const std::string& bytes);

// For the duration of a scope, a regular file of this process cannot grow past `bytes`: a
// write beyond fails with EFBIG (SIGXFSZ is ignored meanwhile), as on a disk that is full.
class LimiteDeArquivo {
 public:
  explicit LimiteDeArquivo(unsigned long long bytes);
  ~LimiteDeArquivo();
  LimiteDeArquivo(const LimiteDeArquivo&) = delete;
  LimiteDeArquivo& operator=(const LimiteDeArquivo&) = delete;

 private:
  unsigned long long anterior_ = 0;
  void (*sinal_)(int) = nullptr;
};

// Sets the process's zone for the duration of a scope.
class FusoHorario {
 public:
  explicit FusoHorario(const char* tz);
  ~FusoHorario();

 private:
  std::string anterior_;
  bool tinha_ = false;
};

}  // namespace tarvex::teste
