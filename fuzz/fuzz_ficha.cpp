// "versao.json" as the update server (or anything between) may send it: decoding never fails
// other than by an error, and the version order stays an order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/atualizacao.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  std::string_view texto(reinterpret_cast<const char*>(dados), tamanho);
  auto ficha = tarvex::LeFichaVersao(texto);
  if (!ficha) {
    if (ficha.erro().empty()) std::abort();
    return 0;
  }
  const tarvex::fichaVersao& f = ficha.valor();
  const auto a = tarvex::AvaliaFicha(f, "1.10.1", f.Notas);
  const tarvex::pacoteVersao& p = tarvex::PacoteDaPlataforma(f);
  if (a.oferta && (p.Arquivo.empty() || p.Sha256.size() != 64 || p.Tamanho <= 0 ||
                   p.Tamanho > tarvex::kMaximoPacote || !a.recusa.empty())) {
    std::abort();
  }
  if (tarvex::AvaliaFicha(f, f.Versao, "").oferta) std::abort();
  // Irreflexive and asymmetric, whatever the texts.
  if (tarvex::versaoMaior(f.Versao, f.Versao)) std::abort();
  if (tarvex::versaoMaior(f.Versao, f.Notas) && tarvex::versaoMaior(f.Notas, f.Versao)) {
    std::abort();
  }
  return 0;
}
