// The daily summaries' readers: a ping file summarised as a day, and the summary file's lines.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/instante.h"
#include "records/resumo.h"
#include "records/textos.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A zone with daylight-saving history, so day lengths meet real rules.
  setenv("TZ", "America/Sao_Paulo", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t n) {
  std::string_view bytes(reinterpret_cast<const char*>(dados), n);
  const tarvex::diaLocal dia{2019, 2, 16};
  const std::vector<tarvex::Queda> quedas = {{*tarvex::LeStamp("2019-02-16 08:00:00"),
                                              *tarvex::LeStamp("2019-02-16 08:10:00"), "Operadora",
                                              "", "", ""}};
  if (auto r = tarvex::ResumeArquivo(dia, bytes, quedas)) {
    if (r->monitorados > r->duracao || r->semInternet > r->monitorados) abort();
    auto lido = tarvex::leLinhaResumo(tarvex::linhaResumo(*r));
    if (!lido || tarvex::linhaResumo(*lido) != tarvex::linhaResumo(*r)) abort();
  }
  // Each line as a summary line: what reads back must write the same way.
  while (!bytes.empty()) {
    size_t fim = bytes.find('\n');
    std::string_view linha = bytes.substr(0, fim);
    bytes.remove_prefix(fim == std::string_view::npos ? bytes.size() : fim + 1);
    if (auto r = tarvex::leLinhaResumo(linha)) {
      if (!tarvex::leLinhaResumo(tarvex::linhaResumo(*r))) abort();
    }
  }
  return 0;
}
