#pragma once

// A chosen local time for the programs a test starts, running on from there: libfaketime
// preloaded with one offset from the real clock, so every process started with it, and the
// test through Agora(), read the same time. The monotonic clocks are left alone.
#include <cstdint>
#include <string>
#include <vector>

#include "base/instante.h"

namespace tarvex::teste {

class RelogioFixo {
 public:
  // hora:minuto of the machine's local today.
  static RelogioFixo HojeAs(int hora, int minuto = 0);

  Instante Agora() const;
  // The variables that give this clock to a program started with them.
  std::vector<std::string> Ambiente() const;

 private:
  explicit RelogioFixo(int64_t deslocamentoSeg) : deslocamentoSeg_(deslocamentoSeg) {}
  int64_t deslocamentoSeg_;
};

}  // namespace tarvex::teste
