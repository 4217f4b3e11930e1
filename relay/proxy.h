#pragma once

#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <optional>
#include <string_view>

namespace tarvex::relay {

// The PROXY protocol header (versions 1 and 2) a trusted proxy puts before the connection's
// first byte.
struct CabecalhoProxy {
  enum Estado {
    Nenhum,    // the bytes do not begin with a PROXY header
    Falta,     // a header, not all of it here yet
    Invalido,  // a broken header: the connection is dropped
    Pronto,    // `consumidos` bytes were the header
  };
  Estado estado = Nenhum;
  size_t consumidos = 0;
  // The client's address; none for a health check of the proxy's own (LOCAL, UNKNOWN) or an
  // address family other than TCP over IPv4 or IPv6.
  std::optional<boost::asio::ip::address> origem;
};

// A version 1 header is at most 107 bytes; a version 2 header carries at most this much after
// its fixed 16 (addresses and the proxy's TLVs, which are skipped).
inline constexpr size_t kMaxProxyV2 = 512;

CabecalhoProxy LeCabecalhoProxy(std::string_view dados);

}  // namespace tarvex::relay
