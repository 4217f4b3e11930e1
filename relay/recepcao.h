#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "relay/limites.h"
#include "relay/nucleo.h"

namespace tarvex::relay {

// Takes a freshly accepted socket (one of `n`'s thread) through TLS (when configured) and the
// HTTP upgrade request: a valid request moves to its room's thread and becomes a session there;
// anything else gets a bare 400 (or 503 when the relay holds as many rooms as it may) and the
// connection is closed. Why a request was refused is never told.
// `vaga` counts it against its source; a connection from a trusted proxy (`doProxy`) comes
// without one, and is counted once the proxy has named its source (a PROXY header first, else
// X-Real-IP or X-Forwarded-For; the proxy's own address when it names none).
void RecebeConexao(Nucleo& n, boost::asio::ip::tcp::socket socket, VagaFonte vaga, bool doProxy);

}  // namespace tarvex::relay
