#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "base/instante.h"
#include "base/sinal.h"
#include "monitor/sondas.h"

namespace tarvex {

// Reads the Wi-Fi on a task of its own and keeps the latest reading, so that the monitor's
// cycle never waits on the system: a reading may take seconds (a command, a service that does
// not answer).
class LeitorWifi {
 public:
  using Leitura = std::function<LeituraWifi()>;

  // Between two readings it makes on its own: 15 s, the pace at which the monitor takes the
  // name (it asks for a fresh reading just before), and 200 times the last reading's length, so
  // a slow reader keeps to 0.5% of a core. A request brings one at once.
  static constexpr Duracao kIntervalo = std::chrono::seconds(15);
  static constexpr int kVezesADuracao = 200;
  // The first reading is waited for this long at most (the start's log line names the network).
  static constexpr Duracao kEsperaPrimeira = std::chrono::seconds(1);

  explicit LeitorWifi(Leitura ler);
  // Stops the task; a reading under way is waited for.
  ~LeitorWifi();
  LeitorWifi(const LeitorWifi&) = delete;
  LeitorWifi& operator=(const LeitorWifi&) = delete;

  // The latest reading (SemWifi before the first); only the first call may wait, and not
  // longer than kEsperaPrimeira.
  LeituraWifi Ultima();
  // A fresh reading soon, without waiting for it (a new gateway, an outage under way).
  void Pede();

 private:
  void roda();

  Leitura ler_;
  std::mutex mu_;
  std::condition_variable chegou_;
  std::optional<LeituraWifi> ultima_;  // under mu_
  bool esperou_ = false;               // under mu_
  Sinal parar_;
  Despertador pedido_;
  std::thread tarefa_;  // last: it starts once everything above exists
};

// The program's reader, with the system's probe (leWifi); started at the first call.
LeitorWifi& leitorWifi();

}  // namespace tarvex
