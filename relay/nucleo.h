#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "relay/config.h"
#include "relay/limites.h"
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
  // Bytes waiting to be written to it.
  virtual size_t NaFila() const { return 0; }
  // Dropped for the relay's queue budget: what waits goes at once, the socket a moment later.
  virtual void Descarta() {}
  // Its place among its thread's connections with a queue (Nucleo::pesadas), if it has one.
  size_t posPesada = SIZE_MAX;
};

struct Nucleo;

// What the network threads of one relay share; fixed once they run, apart from the atomics.
struct Comum {
  explicit Comum(ConfigRelay c) : cfg(std::move(c)), registro(cfg.Registro), limites(cfg) {}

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
  Limites limites;
  size_t quantosFios = 1;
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
        salas(cfg.MaxSalas, c.salas, cfg.Expiracao, cfg.ExpiracaoSemEncontro, registro,
              cfg.Verboso),
        orcamentoFilas(cfg.OrcamentoFilas / std::max<size_t>(1, c.quantosFios)) {}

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
    Leve(v);
  }
  // Connections with more than one message waiting (a reader behind): where the queue budget
  // looks for the longest queues, so it never walks the idle ones.
  void Pesada(Viva* v) {
    if (v->posPesada != SIZE_MAX) return;
    v->posPesada = pesadas.size();
    pesadas.push_back(v);
  }
  void Leve(Viva* v) {
    if (v->posPesada == SIZE_MAX) return;
    pesadas[v->posPesada] = pesadas.back();
    pesadas[v->posPesada]->posPesada = v->posPesada;
    pesadas.pop_back();
    v->posPesada = SIZE_MAX;
  }
  Viva* MaiorFila() const {
    Viva* maior = nullptr;
    for (Viva* v : pesadas) {
      if (!maior || v->NaFila() > maior->NaFila()) maior = v;
    }
    return maior;
  }

  Comum& comum;
  const size_t indice;
  ConfigRelay cfg;  // Intervalo changes at run time
  const Registro& registro;
  Salas salas;
  std::unordered_set<Viva*> vivas;
  std::vector<Viva*> pesadas;
  const size_t orcamentoFilas;  // this thread's share of the relay's queue budget
  Contador filaBytes;           // bytes waiting on this thread's connections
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
    c.Cedidas += d.Cedidas;
    c.BytesNaFila += n->filaBytes;
  }
  return c;
}

}  // namespace tarvex::relay
