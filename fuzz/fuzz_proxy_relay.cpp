// The relay's readers of who a connection comes from: the PROXY header a trusted proxy puts
// first, and the addresses in its X-Real-IP and X-Forwarded-For headers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "relay/fonte.h"
#include "relay/proxy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t n) {
  std::string_view texto(reinterpret_cast<const char*>(dados), n);
  using namespace tarvex::relay;
  auto c = LeCabecalhoProxy(texto);
  // What it takes is within what it was given and within a header's bounds; nothing but a
  // whole header names a source.
  if (c.estado == CabecalhoProxy::Pronto) {
    if (c.consumidos == 0 || c.consumidos > n || c.consumidos > 16 + kMaxProxyV2) std::abort();
  } else if (c.consumidos != 0 || c.origem) {
    std::abort();
  }
  static const auto confiaveis = *LeRedes("127.0.0.1,10.0.0.0/8,fd00::/8");
  size_t meio = texto.find('|');
  std::string_view real = meio == std::string_view::npos ? "" : texto.substr(0, meio);
  std::string_view encaminhado = meio == std::string_view::npos ? texto : texto.substr(meio + 1);
  if (auto o = OrigemPorCabecalhos(real, encaminhado, confiaveis)) {
    if (o->is_v6() && o->to_v6().scope_id() != 0) std::abort();
    (void)FonteDe(*o);
  }
  if (auto r = LeRedes(texto)) {
    for (const auto& rede : *r)
      if (rede.prefixo > 128) std::abort();
  }
  return 0;
}
