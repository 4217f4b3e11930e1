#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/resultado.h"

namespace tarvex {

// The parts of an absolute address such as "wss://relay.example:8443/v1/sala/x?membro=y".
struct Url {
  std::string Esquema;  // lower case: "ws", "wss"
  // The host and port as written, for the Host header: "127.0.0.1:8080", "[::1]", "a.example".
  std::string HostPorta;
  std::string Host;               // without the port, and without the brackets of an IPv6 literal
  std::optional<uint16_t> Porta;  // only when the address names one
  // Path and query for the request line; "/" when the address has no path. Bytes outside ASCII
  // are percent-escaped; the fragment is left out.
  std::string Recurso;

  // The port to connect to: the one written, else 443 for "wss" and 80 for anything else.
  uint16_t PortaEfetiva() const { return Porta ? *Porta : (Esquema == "wss" ? 443 : 80); }
};

// Reads an absolute address "scheme://host[:port][/path][?query][#fragment]". Spaces, control
// characters, an empty host or a bad port make it an error.
Resultado<Url> LeUrl(std::string_view texto);

}  // namespace tarvex
