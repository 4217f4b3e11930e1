#include <winsock2.h>

#include "web/porta_exclusiva.h"

namespace tarvex {

// On Windows SO_REUSEADDR would let a socket take a port another one listens on;
// SO_EXCLUSIVEADDRUSE is the opposite, and TIME_WAIT never blocks a listener there anyway.
boost::system::error_code PortaExclusiva(boost::asio::ip::tcp::acceptor& aceitador) {
  boost::system::error_code ec;
  using Exclusiva = boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
  aceitador.set_option(Exclusiva(true), ec);
  return ec;
}

}  // namespace tarvex
