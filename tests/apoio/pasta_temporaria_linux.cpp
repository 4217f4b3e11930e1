/*
 * Creates the temporary folder, and changes a file size limit or time zone for the whole process,
 * with destructors that put the earlier value back.
 */
#include <stdlib.h>
#include <sys/resource.h>

#include <csignal>
#include <ctime>
#include <stdexcept>

#include "apoio/pasta_temporaria.h"

namespace tarvex::teste {

PastaTemporaria::PastaTemporaria() {
  std::string modelo = (std::filesystem::temp_directory_path() / "tarvex-teste-XXXXXX").string();
  // mkdtemp writes the chosen name over the six X in place, so modelo then holds the real path.
  if (!mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp failed");
  caminho_ = modelo;
}

LimiteDeArquivo::LimiteDeArquivo(unsigned long long bytes) {
  sinal_ = std::signal(SIGXFSZ, SIG_IGN);
  rlimit r{};
  if (getrlimit(RLIMIT_FSIZE, &r) != 0) throw std::runtime_error("getrlimit failed");
  anterior_ = r.rlim_cur;
  // Only the soft limit changes; the untouched hard limit lets the destructor raise it again.
  r.rlim_cur = bytes;
  if (setrlimit(RLIMIT_FSIZE, &r) != 0) throw std::runtime_error("setrlimit failed");
}

LimiteDeArquivo::~LimiteDeArquivo() {
  rlimit r{};
  getrlimit(RLIMIT_FSIZE, &r);
  r.rlim_cur = anterior_;
  setrlimit(RLIMIT_FSIZE, &r);
  std::signal(SIGXFSZ, sinal_);
}

FusoHorario::FusoHorario(const char* tz) {
  if (const char* atual = getenv("TZ")) {
    anterior_ = atual;
    tinha_ = true;
  }
  setenv("TZ", tz, 1);
  tzset();
}

FusoHorario::~FusoHorario() {
  if (tinha_) {
    setenv("TZ", anterior_.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace tarvex::teste
