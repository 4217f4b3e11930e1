#include <filesystem>
#include <optional>
#include <string>

#include "apoio/certificados.h"
#include "apoio/pasta_temporaria.h"
#include "apoio/processo.h"
#include "base/aleatorio.h"
#include "base/hex.h"
#include "servidor_teste.h"

namespace tarvex::teste {

// The servers' python and, for as long as they run, their authority as the TLS clients' one.
struct ServidoresTeste::Plataforma {
  std::optional<Processo> python;
  std::optional<AutoridadeConfiavel> autoridade;
};

ServidoresTeste::ServidoresTeste() : plataforma_(std::make_unique<Plataforma>()) {
  pasta_ = "/tmp/tarvex-servidor-" + Hex(BytesAleatorios(8));
  plataforma_->python.emplace(
      std::vector<std::string>{
          Python(), std::string(TARVEX_FONTES) + "/tests/update/servidor_teste.py", pasta_},
      true);
  LeOQueComecou(pasta_);
  if (!erro_.empty()) return;
  plataforma_->autoridade.emplace(std::filesystem::path(pasta_) / "ca.pem");
}

ServidoresTeste::~ServidoresTeste() {
  EscreveArquivo(std::filesystem::path(pasta_) / "fim", "");
  // The python removes its folder on the way out.
  if (plataforma_->python) plataforma_->python->Espera(std::chrono::seconds(5));
}

}  // namespace tarvex::teste
