#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <unordered_map>

#include "relay/config.h"
#include "relay/fonte.h"

namespace tarvex::relay {

// The per-source limits of one relay, shared by its threads (a lock held for a few map
// operations, taken per connection and per request, never per message).
class Limites {
 public:
  using Relogio = std::chrono::steady_clock;
  enum class Motivo { Nenhum, Conexoes, Pedidos, Salas };

  explicit Limites(const ConfigRelay& cfg);

  // One more connection from `f`; false when it already holds as many as it may.
  bool Conecta(const Fonte& f);
  void Desconecta(const Fonte& f);
  // An upgrade request from `f`, now; false past its rate.
  bool Pedido(const Fonte& f, Relogio::time_point agora);
  // A new room made for `f`, now; false past its hourly count.
  bool NovaSala(const Fonte& f, Relogio::time_point agora);
  // Sources remembered (bounded: past kMaxFontes, new ones share one entry).
  size_t Fontes();

  // Past this, sources not yet remembered share one entry: a flood of addresses throttles
  // itself rather than growing the table.
  static constexpr size_t kMaxFontes = 100000;
  // Idle entries are swept at most this often, so a lookup stays cheap under a flood.
  static constexpr std::chrono::seconds kIntervaloLimpeza{10};

 private:
  struct Balde {
    double fichas;
    Relogio::time_point reposto;
    bool Tira(double taxa, double capacidade, Relogio::time_point agora);
    bool Cheio(double taxa, double capacidade, Relogio::time_point agora) const;
  };
  struct Entrada {
    size_t conexoes = 0;
    Balde pedidos, salas;
  };
  Entrada& entrada(const Fonte& f, Relogio::time_point agora);
  void limpa(Relogio::time_point agora);

  const size_t maxConexoes_;
  const double taxaPedidos_, rajadaPedidos_, taxaSalas_, rajadaSalas_;
  std::mutex mu_;
  std::unordered_map<Fonte, Entrada, HashFonte> mapa_;
  Fonte transbordo_;  // the shared entry (an address no client has: ::)
  Relogio::time_point limpo_;
};

// One connection counted against its source, handed along with the socket; lets go at its end.
class VagaFonte {
 public:
  VagaFonte() = default;
  VagaFonte(Limites* l, Fonte f) : l_(l), f_(f) {}
  VagaFonte(VagaFonte&& o) noexcept : l_(std::exchange(o.l_, nullptr)), f_(o.f_) {}
  VagaFonte& operator=(VagaFonte&& o) noexcept {
    if (this != &o) {
      solta();
      l_ = std::exchange(o.l_, nullptr);
      f_ = o.f_;
    }
    return *this;
  }
  ~VagaFonte() { solta(); }
  // Whether it counts against a source (connections from a trusted proxy do not, until their
  // source is known).
  bool Conta() const { return l_ != nullptr; }
  const Fonte& De() const { return f_; }

 private:
  void solta() {
    if (l_) l_->Desconecta(f_);
    l_ = nullptr;
  }
  Limites* l_ = nullptr;
  Fonte f_;
};

}  // namespace tarvex::relay
