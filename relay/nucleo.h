#pragma once

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <unordered_set>

#include "relay/config.h"
#include "relay/metricas.h"
#include "relay/registro.h"
#include "relay/salas.h"

namespace tarvex::relay {

// A connection from its accept to its end, as the relay's shutdown and caps see it.
class Viva {
 public:
  virtual ~Viva() = default;
  // Ends it for the relay's shutdown: a close frame "going away" when it can take one.
  virtual void Desliga() = 0;
  // Drops the socket at once.
  virtual void Corta() = 0;
  // The silence allowed has changed.
  virtual void NovoLimite() {}
};

// What the connections of one relay share. Touched only on the relay's network thread.
struct Nucleo {
  explicit Nucleo(ConfigRelay c)
      : cfg(std::move(c)),
        registro(cfg.Registro),
        salas(cfg.MaxSalas, cfg.Expiracao, registro, cfg.Verboso) {}

  int64_t IntervaloMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(cfg.Intervalo).count();
  }
  // Silence allowed on a connection before it counts as lost.
  Duracao Limite() const { return cfg.Intervalo + cfg.Folga; }

  ConfigRelay cfg;  // Intervalo changes at run time
  Registro registro;
  Salas salas;
  std::unordered_set<Viva*> vivas;
  Metricas metricas;
  std::unique_ptr<boost::asio::ssl::context> tls;  // only when a certificate was given
  bool parando = false;
};

}  // namespace tarvex::relay
