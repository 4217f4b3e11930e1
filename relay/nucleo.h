#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <vector>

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

struct Nucleo;

// What the network threads of one relay share; fixed once they run, apart from the atomics.
struct Comum {
  explicit Comum(ConfigRelay c) : cfg(std::move(c)), registro(cfg.Registro) {}

  // A room lives on one thread, chosen by its id alone: whatever thread accepted a member, the
  // member ends up where the rest of its room is.
  Nucleo& FioDa(std::string_view sala) const {
    return *fios[std::hash<std::string_view>{}(sala) % fios.size()];
  }

  // Every thread's counts added up (a moment's figures, read from any thread).
  Metricas SomaMetricas() const;
  Contagens SomaContagens() const;

  ConfigRelay cfg;  // as started; each thread keeps a copy of its own
  Registro registro;
  std::unique_ptr<boost::asio::ssl::context> tls;  // only when a certificate was given
  std::vector<Nucleo*> fios;
  std::atomic<size_t> conexoes{0};  // open connections on every thread
  std::atomic<size_t> salas{0};     // rooms on every thread
  std::atomic<bool> parando{false};
};

// One network thread: its event loop, its rooms and its connections. Touched only on that
// thread, except for the counts.
struct Nucleo {
  Nucleo(Comum& c, size_t i)
      : comum(c),
        indice(i),
        cfg(c.cfg),
        registro(c.registro),
        salas(cfg.MaxSalas, c.salas, cfg.Expiracao, registro, cfg.Verboso) {}

  int64_t IntervaloMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(cfg.Intervalo).count();
  }
  // Silence allowed on a connection before it counts as lost.
  Duracao Limite() const { return cfg.Intervalo + cfg.Folga; }
  bool Parando() const { return comum.parando.load(std::memory_order_relaxed); }
  void Entra(Viva* v) {
    vivas.insert(v);
    ++comum.conexoes;
  }
  void Sai(Viva* v) {
    if (vivas.erase(v)) --comum.conexoes;
  }

  Comum& comum;
  const size_t indice;
  ConfigRelay cfg;  // Intervalo changes at run time
  const Registro& registro;
  Salas salas;
  std::unordered_set<Viva*> vivas;
  Metricas metricas;
  // Last, so it goes first: connections still waiting in it end while the rest is there.
  boost::asio::io_context io{1};
};

inline Metricas Comum::SomaMetricas() const {
  Metricas m;
  for (const Nucleo* n : fios)
    m.Soma(n->metricas);
  return m;
}

inline Contagens Comum::SomaContagens() const {
  Contagens c;
  for (const Nucleo* n : fios) {
    auto d = n->salas.Conta();
    c.Salas += d.Salas;
    c.Membros += d.Membros;
    c.Conectados += d.Conectados;
    c.EventosRepassados += d.EventosRepassados;
  }
  return c;
}

}  // namespace tarvex::relay
