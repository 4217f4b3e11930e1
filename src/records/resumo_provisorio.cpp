// Temporary, until resumo.cpp lands: no summary file is read yet. Drop this file when merging.
#include "records/resumo.h"

namespace tarvex {

std::vector<resumoDia> TodosResumos() {
  return {};
}

}  // namespace tarvex
