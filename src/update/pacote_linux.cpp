#include "update/atualizacao.h"

namespace tarvex {

const pacoteVersao& PacoteDaPlataforma(const fichaVersao& ficha) {
  return ficha.Linux;
}

}  // namespace tarvex
