// The readers of what comes back to the path's probes: raw ICMP packets from any host on the way,
// the quoted request of a ping socket's error queue, and the helper's answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "monitor/resposta_icmp.h"
#include "monitor/trilha.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t n) {
  if (auto r = tarvex::leRespostaIcmp(dados, n)) {
    if (r->tipo != tarvex::kIcmpEco && r->tipo != tarvex::kIcmpTempoEsgotado &&
        r->tipo != tarvex::kIcmpInalcancavel)
      std::abort();
  }
  tarvex::seqDoPedido(dados, n);
  auto caminho = tarvex::leSaidaTrilha(std::string_view(reinterpret_cast<const char*>(dados), n));
  if (caminho.size() > static_cast<size_t>(tarvex::kMaxSaltos)) std::abort();
  tarvex::primeiroDaOperadora("192.168.0.1", caminho);
  return 0;
}
