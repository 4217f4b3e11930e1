// The WebSocket frame reader over whatever bytes a server might send after the upgrade.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "room/ws.h"

namespace {

// The input as a stream, handed out in pieces of a size picked by the input itself, so that
// frames straddle the reader's buffer in every way.
class FluxoDeBytes : public tarvex::rede::Fluxo {
 public:
  FluxoDeBytes(std::string_view dados, size_t porVez) : dados_(dados), porVez_(porVez) {}
  tarvex::Resultado<size_t> Le(char* destino, size_t n) override {
    if (dados_.empty()) {
      return tarvex::Resultado<size_t>::Falha(std::string(tarvex::rede::kFimDaConexao));
    }
    size_t k = std::min({n, porVez_, dados_.size()});
    std::memcpy(destino, dados_.data(), k);
    dados_.remove_prefix(k);
    return k;
  }
  tarvex::Erro Escreve(std::string_view) override { return std::nullopt; }
  void PrazoLeitura(tarvex::rede::Prazo) override {}
  void PrazoEscrita(tarvex::rede::Prazo) override {}
  void Fecha() override {}

 private:
  std::string_view dados_;
  size_t porVez_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t n) {
  if (n == 0) return 0;
  size_t porVez = dados[0] == 0 ? SIZE_MAX : dados[0];
  FluxoDeBytes fluxo(std::string_view(reinterpret_cast<const char*>(dados + 1), n - 1), porVez);
  tarvex::LeitorBuffer leitor(fluxo);
  bool fechou = false;
  auto responde = [&](uint8_t opcode, std::string_view carga) {
    if (fechou) std::abort();  // nothing is answered after a close
    if (opcode == tarvex::kOpFechamento) {
      if (carga.size() > 2) std::abort();
      fechou = true;
    } else if (opcode != tarvex::kOpPong || carga.size() > tarvex::kLimiteMensagem) {
      std::abort();
    }
  };
  for (;;) {
    auto m = tarvex::LeMensagem(leitor, responde);
    if (!m) {
      if (fechou && m.erro() != tarvex::rede::kFimDaConexao) std::abort();
      break;
    }
    if (m.valor().size() > tarvex::kLimiteMensagem) std::abort();
  }
  return 0;
}
