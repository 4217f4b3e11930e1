// The action endpoint's body and its inner "aparelho" record: whatever a page (or anything
// else on this computer) posts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "web/acao.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  std::string_view texto(reinterpret_cast<const char*>(dados), tamanho);
  if (auto p = tarvex::LePedidoAcao(texto)) {
    tarvex::LePedidoAparelho(p->Valor);
    tarvex::contaCaracteres(tarvex::aparaEspacos(p->Valor));
  }
  tarvex::LePedidoAparelho(texto);
  tarvex::ipPrivado(tarvex::aparaEspacos(texto));
  return 0;
}
