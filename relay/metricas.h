#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "relay/salas.h"

namespace tarvex::relay {

// What the relay counts for its operators, on its network thread only. Never an id or a
// payload: only numbers.
struct Metricas {
  uint64_t ConexoesAceitas = 0;
  // Refusals by reason.
  uint64_t PedidosInvalidos = 0;  // not an upgrade to a room the relay speaks
  uint64_t SemLugarParaSala = 0;  // a new room when the relay holds as many as it may
  uint64_t LimiteConexoes = 0;    // the connection cap reached
  uint64_t SalasCheias = 0;       // a fifth member
  uint64_t SemVaga = 0;           // the member's slot taken by a connection not yet gone
  uint64_t LeitoresLentos = 0;    // dropped with too much waiting for them
  uint64_t ConexoesContidas = 0;  // connections slowed down at least once by the rate limit
  uint64_t BytesRecebidos = 0, BytesEnviados = 0;  // WebSocket messages, payload bytes
};

// The Prometheus text exposition (version 0.0.4) of the counts and of the moment's gauges.
std::string TextoMetricas(const Metricas& m, const Contagens& c, size_t conexoes);

}  // namespace tarvex::relay
