/*
 * Keeps for a source its open connections and two token buckets, one for upgrade requests and one
 * for new rooms, all behind one mutex. The checks go through entrada, which finds or creates the
 * source's entry and now and then sweeps idle ones. Buckets refill from the time elapsed when they
 * are used, so no timer is needed. A Conecta that returned true must be matched by one Desconecta,
 * as VagaFonte does when destroyed.
 */
#include "relay/limites.h"

#include <algorithm>

namespace tarvex::relay {

using namespace std::chrono_literals;

bool Limites::Balde::Tira(double taxa, double capacidade, Relogio::time_point agora) {
  double passou = std::chrono::duration<double>(agora - reposto).count();
  fichas = std::min(capacidade, fichas + std::max(0.0, passou) * taxa);
  // Moved on a refusal too, so the same time isn't credited twice; the fraction earned stays in
  // fichas.
  reposto = agora;
  if (fichas < 1) return false;
  fichas -= 1;
  return true;
}

bool Limites::Balde::Cheio(double taxa, double capacidade, Relogio::time_point agora) const {
  double passou = std::chrono::duration<double>(agora - reposto).count();
  return fichas + std::max(0.0, passou) * taxa >= capacidade;
}

// With 60 rooms an hour the bucket starts at 60 and regains one a minute. The request burst is at
// least 1, as a smaller capacity could never hold a whole token.
Limites::Limites(const ConfigRelay& cfg)
    : maxConexoes_(cfg.ConexoesPorFonte),
      taxaPedidos_(cfg.PedidosPorFonte),
      rajadaPedidos_(std::max(1.0, 2 * cfg.PedidosPorFonte)),
      taxaSalas_(static_cast<double>(cfg.SalasPorFonte) / 3600),
      rajadaSalas_(static_cast<double>(cfg.SalasPorFonte)),
      limpo_(Relogio::now()) {}

Limites::Entrada& Limites::entrada(const Fonte& f, Relogio::time_point agora) {
  // Swept before the lookup, since erasing afterwards could invalidate the iterator.
  if (agora - limpo_ > kIntervaloLimpeza) limpa(agora);
  auto it = mapa_.find(f);
  if (it == mapa_.end()) {
    const Fonte& chave = mapa_.size() >= kMaxFontes ? transbordo_ : f;
    it = mapa_.try_emplace(chave, Entrada{0, {rajadaPedidos_, agora}, {rajadaSalas_, agora}}).first;
  }
  return it->second;
}

// Entries that hold no connection and whose buckets are full again say nothing: gone.
void Limites::limpa(Relogio::time_point agora) {
  limpo_ = agora;
  std::erase_if(mapa_, [&](const auto& par) {
    const Entrada& e = par.second;
    // A forgotten source returns with full buckets, just what it had.
    return e.conexoes == 0 && e.pedidos.Cheio(taxaPedidos_, rajadaPedidos_, agora) &&
           e.salas.Cheio(taxaSalas_, rajadaSalas_, agora);
  });
}

bool Limites::Conecta(const Fonte& f) {
  std::lock_guard l(mu_);
  Entrada& e = entrada(f, Relogio::now());
  if (e.conexoes >= maxConexoes_) return false;
  ++e.conexoes;
  return true;
}

void Limites::Desconecta(const Fonte& f) {
  std::lock_guard l(mu_);
  auto it = mapa_.find(f);
  if (it == mapa_.end()) it = mapa_.find(transbordo_);
  if (it != mapa_.end() && it->second.conexoes > 0) --it->second.conexoes;
}

bool Limites::Pedido(const Fonte& f, Relogio::time_point agora) {
  std::lock_guard l(mu_);
  return entrada(f, agora).pedidos.Tira(taxaPedidos_, rajadaPedidos_, agora);
}

bool Limites::NovaSala(const Fonte& f, Relogio::time_point agora) {
  std::lock_guard l(mu_);
  return entrada(f, agora).salas.Tira(taxaSalas_, rajadaSalas_, agora);
}

size_t Limites::Fontes() {
  std::lock_guard l(mu_);
  return mapa_.size();
}

}  // namespace tarvex::relay
