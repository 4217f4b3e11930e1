#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace tarvex {

// Makes a listening socket, open and not yet bound, the only one on its port: a port in use by
// another program is never shared, and one left in TIME_WAIT by our last run can be taken again.
boost::system::error_code PortaExclusiva(boost::asio::ip::tcp::acceptor& aceitador);

}  // namespace tarvex
