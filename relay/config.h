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
#include "relay/fonte.h"

namespace tarvex::relay {

using namespace std::chrono_literals;

// What a room holds and what a message may carry. The program's largest profile (a 30-character
// name of 4-byte characters, with the sleep mark) is 598 characters of base64url and its largest
// event (an outage's end) 171: both caps leave room for a few more fields. A client message
// holds one of them in a short JSON object.
inline constexpr size_t kMaxMembros = 4;
inline constexpr size_t kLimitePerfil = 1024;
inline constexpr size_t kLimiteEvento = 1024;
inline constexpr size_t kLimiteMensagem = 4096;
// What the members accept (their own cap on a message): nothing longer is ever forwarded.
inline constexpr size_t kLimiteMensagemCliente = 65536;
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
  // Rooms where no two members were ever connected at once (one came and went): forgotten
  // sooner, and the oldest of them gives way to a new room when the relay holds its most.
  Duracao ExpiracaoSemEncontro = std::chrono::minutes(10);
  Duracao PrazoPedido = 10s;  // to read the upgrade request (and the TLS handshake)
  size_t Fios = 0;            // network threads; 0: one per core
  size_t MaxConexoes = 20000;
  size_t MaxSalas = 50000;
  double Taxa = 20;           // messages a second per connection, sustained
  double Rajada = 200;        // ... and in one burst (a client sends its queue at once)
  size_t MaxFila = 64 << 10;  // bytes waiting for a slow reader before it is dropped
  // Bytes waiting for every reader of the relay together: past it the longest queues go first.
  size_t OrcamentoFilas = size_t{256} << 20;
  // Per source (an IPv4 address, an IPv6 /64): a family behind one NAT, or an office of
  // twenty, each computer with a connection that may linger while its next one opens.
  size_t ConexoesPorFonte = 60;
  size_t SalasPorFonte = 60;    // new rooms an hour
  double PedidosPorFonte = 10;  // upgrade requests a second (twice that at once)
  // Proxies whose word on the source is believed (PROXY protocol, X-Real-IP, X-Forwarded-For).
  std::vector<Rede> Proxies;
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
