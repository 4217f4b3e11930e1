#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/instante.h"
#include "base/resultado.h"
#include "relay/config.h"
#include "relay/salas.h"

namespace tarvex::relay {

// A running relay: its listener, its connections and its rooms, all on one network thread of
// its own. Several relays can live in one process (the tests start three).
class Relay {
 public:
  // Binds the listener and starts the network thread. Errors: the address, the port in use,
  // the TLS files.
  static Resultado<std::unique_ptr<Relay>> Inicia(ConfigRelay cfg);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // The port it listens on (the one chosen when the settings asked for 0).
  uint16_t Porta() const;
  // The operators' listener's port; 0 when it is off.
  uint16_t PortaMetricas() const;
  // Stops accepting, says "going away" to every connection, gives them a moment to leave and
  // stops the thread. Called by the destructor too; a second call does nothing.
  void Para();
  // A new heartbeat interval: every open connection hears {"t":"intervalo","ms":...} and is
  // held to it from then on; later welcomes carry it. At least 500 ms, as the clients require.
  void MudaIntervalo(Duracao intervalo);
  // Snapshots taken on the network thread (for tests and the periodic log line).
  Contagens Conta();
  bool Conhece(std::string_view sala);

 private:
  struct Impl;
  explicit Relay(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvex::relay
