/*
 * Removal of the temporary folder, and whole-file reading and writing in binary mode.
 */
#include "apoio/pasta_temporaria.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tarvex::teste {

PastaTemporaria::~PastaTemporaria() {
  std::error_code ec;
  // The error_code overload reports a failed removal through ec, where the other would throw
  // inside a destructor.
  std::filesystem::remove_all(caminho_, ec);
}

std::string LeArquivo(const std::filesystem::path& caminho) {
  std::ifstream entrada(caminho, std::ios::binary);
  std::ostringstream tudo;
  tudo << entrada.rdbuf();
  return tudo.str();
}

void EscreveArquivo(const std::filesystem::path& caminho, const std::string& bytes) {
  std::ofstream saida(caminho, std::ios::binary | std::ios::trunc);
  saida << bytes;
}

}  // namespace tarvex::teste
