#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "relay/contador.h"
#include "relay/salas.h"

namespace tarvex::relay {

// What the relay counts for its operators, one set per network thread. Never an id or a
// payload: only numbers.
struct Metricas {
  Contador ConexoesAceitas;
  // Refusals by reason.
  Contador PedidosInvalidos;  // not an upgrade to a room the relay speaks
  Contador SemLugarParaSala;  // a new room when the relay holds as many as it may
  Contador LimiteConexoes;    // the connection cap reached
  Contador SalasCheias;       // a fifth member
  Contador SemVaga;           // the member's slot taken by a connection not yet gone
  Contador LeitoresLentos;    // dropped with too much waiting for them
  Contador ForaDoOrcamento;   // dropped for the relay's queue budget (the longest queues)
  Contador MensagensGrandes;  // an event or a profile over its cap (closed with 1009)
  // Refused for their source: its connections, its upgrade rate, its new rooms an hour.
  Contador ConexoesPorFonte, PedidosPorFonte, SalasPorFonte;
  Contador ConexoesContidas;  // connections slowed down at least once by the rate limit
  Contador BytesRecebidos, BytesEnviados;  // WebSocket messages, payload bytes

  // Adds another thread's counts to these.
  void Soma(const Metricas& o);
};

// The Prometheus text exposition (version 0.0.4) of the counts and of the moment's gauges.
std::string TextoMetricas(const Metricas& m, const Contagens& c, size_t conexoes);

}  // namespace tarvex::relay
