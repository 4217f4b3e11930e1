#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/instante.h"
#include "base/resultado.h"

namespace tarvex::relay {

using namespace std::chrono_literals;

// What a room holds and what a message may carry. Fixed by the client's protocol.
inline constexpr size_t kMaxMembros = 4;
inline constexpr size_t kLimiteMensagem = 65536;
inline constexpr size_t kLimitePerfil = 4096;
inline constexpr size_t kLimiteEstado = 64;

// The relay's settings: command-line flags first, then TARVEX_RELAY_* variables, then these
// defaults.
struct ConfigRelay {
  std::string Host = "127.0.0.1";
  uint16_t Porta = 8765;           // 0: any free port (tests)
  std::string Certificado, Chave;  // TLS when both are set (PEM files)
  Duracao Intervalo = 20s;         // heartbeat interval given to the clients
  Duracao Folga = 10s;             // silence beyond the interval before a connection is dropped
  Duracao Expiracao = std::chrono::hours(24 * 30);  // rooms with no member seen for this long
  Duracao PrazoPedido = 10s;  // to read the upgrade request (and the TLS handshake)
  size_t Fios = 0;            // network threads; 0: one per core
  size_t MaxConexoes = 20000;
  size_t MaxSalas = 50000;
  double Taxa = 20;          // messages a second per connection, sustained
  double Rajada = 200;       // ... and in one burst (a client sends its queue at once)
  size_t MaxFila = 1 << 20;  // bytes waiting for a slow reader before it is dropped
  Duracao Relatorio = std::chrono::hours(1);  // how often the counts are logged
  bool Verboso = false;  // one line per admission and departure (ids as keyed hashes)
  // The operators' listener (Prometheus text at /metrics, /saude for the load balancer): off
  // when the port is unset; only ever on a loopback address.
  std::string HostMetricas = "127.0.0.1";
  std::optional<uint16_t> PortaMetricas;
  bool Ajuda = false;   // --help: print the text and exit
  bool Versao = false;  // --version: print the version and exit
  // Where log lines go (stderr by default).
  std::function<void(std::string_view)> Registro;
};

// Reads the flags (without the program name) and the environment (a lookup that returns null
// for unset names). An error names the flag and what was wrong with it.
Resultado<ConfigRelay> LeConfigRelay(const std::vector<std::string>& args,
                                     const std::function<const char*(const char*)>& ambiente);

// The --help text.
std::string TextoAjuda();

// "250ms", "20s", "10m", "2h", "30d"; a bare number is seconds. nullopt when not one of these.
std::optional<Duracao> LeDuracao(std::string_view texto);

}  // namespace tarvex::relay
