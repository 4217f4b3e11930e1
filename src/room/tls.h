#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/resultado.h"
#include "room/tcp.h"

namespace tarvex::rede {

// Runs a TLS client handshake over `tcp` and gives the encrypted stream. The server's
// certificate must chain to the system's trusted authorities (on Linux SSL_CERT_FILE and
// SSL_CERT_DIR are honoured; on Windows the user's certificate stores) and name `host`; the name
// also goes out as server name indication unless it is an IP address. TLS 1.2 is the lowest version
// accepted. The handshake must end by `prazo`; on any failure the TCP connection is closed.
Resultado<std::unique_ptr<Fluxo>> AbreTls(std::unique_ptr<Tcp> tcp, const std::string& host,
                                          Prazo prazo);

// How a certificate that failed verification begins its error, on every platform.
inline constexpr std::string_view kCertificadoRecusado = "certificado recusado: ";

}  // namespace tarvex::rede
