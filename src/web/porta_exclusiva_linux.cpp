#include "web/porta_exclusiva.h"

namespace tarvex {

// SO_REUSEADDR only: Linux still refuses a port another socket listens on (with SO_REUSEPORT a
// second copy could share it).
boost::system::error_code PortaExclusiva(boost::asio::ip::tcp::acceptor& aceitador) {
  boost::system::error_code ec;
  aceitador.set_option(boost::asio::socket_base::reuse_address(true), ec);
  return ec;
}

}  // namespace tarvex
