#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "relay/nucleo.h"

namespace tarvex::relay {

// Takes a freshly accepted socket (one of `n`'s thread) through TLS (when configured) and the
// HTTP upgrade request: a valid request moves to its room's thread and becomes a session there;
// anything else gets a bare 400 (or 503 when the relay holds as many rooms as it may) and the
// connection is closed. Why a request was refused is never told.
void RecebeConexao(Nucleo& n, boost::asio::ip::tcp::socket socket);

}  // namespace tarvex::relay
