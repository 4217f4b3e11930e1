#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "relay/nucleo.h"

namespace tarvex::relay {

// One connection to the operators' listener: GET /metrics (Prometheus text) or /saude (200
// "ok" while serving, 503 while going down), then closed. The counts are every network
// thread's, added up as they stand.
void AtendePainel(const Comum& c, boost::asio::ip::tcp::socket socket);

}  // namespace tarvex::relay
