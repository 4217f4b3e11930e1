#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/instante.h"
#include "base/resultado.h"
#include "relay/config.h"
#include "relay/salas.h"

namespace tarvex::relay {

// A running relay: its listener and its network threads, each with its own connections and
// rooms. A room lives on the thread its id picks; the listener is on the first thread and
// hands the threads new connections in turn, and a connection moves to its room's thread once
// its upgrade request is read. Several relays can live in one process (the tests start three).
class Relay {
 public:
  // Binds the listener and starts the network threads. Errors: the address, the port in use,
  // the TLS files.
  static Resultado<std::unique_ptr<Relay>> Inicia(ConfigRelay cfg);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // The port it listens on (the one chosen when the settings asked for 0).
  uint16_t Porta() const;
  // The operators' listener's port; 0 when it is off.
  uint16_t PortaMetricas() const;
  // How many network threads it runs.
  size_t Fios() const;
  // Stops accepting, says "going away" to every connection, gives them a moment to leave and
  // stops the threads. Called by the destructor too; a second call does nothing.
  void Para();
  // A new heartbeat interval: every open connection hears {"t":"intervalo","ms":...} and is
  // held to it from then on; later welcomes carry it. At least 500 ms, as the clients require.
  void MudaIntervalo(Duracao intervalo);
  // Every thread's counts added up, as they stand.
  Contagens Conta();
  // Whether the room's thread holds the room.
  bool Conhece(std::string_view sala);
  // The thread a room lives on, and the threads that do hold it (asked on each thread).
  size_t FioDa(std::string_view sala) const;
  std::vector<size_t> FiosComASala(std::string_view sala);

 private:
  struct Impl;
  explicit Relay(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvex::relay
