#include <windows.h>

#include <stdexcept>
#include <string>

#include "apoio/pasta_temporaria.h"
#include "base/aleatorio.h"

namespace tarvex::teste {

PastaTemporaria::PastaTemporaria() {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int tentativa = 0; tentativa < 100; ++tentativa) {
    const std::string sorteio = BytesAleatorios(4);
    unsigned n = 0;
    for (unsigned char c : sorteio)
      n = n * 256 + c;
    const std::filesystem::path p = base / ("tarvex-teste-" + std::to_string(n));
    if (CreateDirectoryW(p.c_str(), nullptr)) {
      caminho_ = p;
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("CreateDirectory falhou");
}

// Windows has no limit on a file's size per process; the tests of a full disk are Linux's.
LimiteDeArquivo::LimiteDeArquivo(unsigned long long) {
  throw std::runtime_error("LimiteDeArquivo não existe no Windows");
}
LimiteDeArquivo::~LimiteDeArquivo() = default;

// The zone of a Windows process is the system's: TZ is not how it is chosen.
FusoHorario::FusoHorario(const char*) {
  throw std::runtime_error("FusoHorario não existe no Windows");
}
FusoHorario::~FusoHorario() = default;

}  // namespace tarvex::teste
