/*
 * Ties an OpenSSL session to a non-blocking socket and turns OpenSSL's failures into asio error
 * codes. The header's operation loop acts on those codes: would_block waits for reading, try_again
 * for writing, and others end the operation. Once falhou_ is set, later calls end with
 * bad_descriptor.
 */
#include "relay/tls.h"

#include <boost/asio/ssl/error.hpp>
#include <cerrno>

namespace tarvex::relay {

FluxoTls::FluxoTls(Socket s, SSL_CTX* ctx) : s_(std::move(s)), ssl_(SSL_new(ctx)) {
  boost::system::error_code ignorado;
  // OpenSSL reads the descriptor itself and must never block the thread.
  s_.non_blocking(true, ignorado);
  // A failed bind leaves ssl_ null, so the constructor reports nothing and the first handshake
  // ends with bad_descriptor.
  if (ssl_ && SSL_set_fd(ssl_, s_.native_handle()) != 1) {
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  if (ssl_) SSL_set_accept_state(ssl_);
}

FluxoTls::FluxoTls(Socket s, SSL* ssl) : s_(std::move(s)), ssl_(ssl) {
  boost::system::error_code ignorado;
  s_.non_blocking(true, ignorado);
}

FluxoTls::FluxoTls(FluxoTls&& o) noexcept
    : s_(std::move(o.s_)), ssl_(std::exchange(o.ssl_, nullptr)), falhou_(o.falhou_) {}

FluxoTls::~FluxoTls() {
  if (ssl_) SSL_free(ssl_);
}

void FluxoTls::Encerra() {
  // SSL_shutdown is an error before the handshake is done, and must not follow a fatal failure.
  if (!ssl_ || falhou_ || !SSL_is_init_finished(ssl_)) return;
  ERR_clear_error();
  SSL_shutdown(ssl_);
}

boost::beast::error_code FluxoTls::erro(int codigo) {
  switch (codigo) {
    case SSL_ERROR_WANT_READ:
      return boost::asio::error::would_block;
    case SSL_ERROR_WANT_WRITE:
      return boost::asio::error::try_again;
    case SSL_ERROR_ZERO_RETURN:
      return boost::asio::error::eof;
    case SSL_ERROR_SYSCALL: {
      falhou_ = true;
      // Copied before later calls can change it; passo zeroed errno, so 0 means the system
      // reported nothing.
      int e = errno;
      // Without an errno the peer just went away mid-stream.
      if (ERR_peek_error() == 0 && e == 0) return boost::asio::ssl::error::stream_truncated;
      // Never "try again" here: the connection is over, and waiting again would spin.
      if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR)
        return boost::asio::error::connection_reset;
      if (ERR_peek_error() == 0) return {e, boost::system::system_category()};
      break;
    }
    default:
      falhou_ = true;
  }
  auto e = ERR_get_error();
  ERR_clear_error();
  // An empty queue still has to give an error, since code 0 would read as success.
  if (e == 0) return boost::asio::error::connection_aborted;
  return {static_cast<int>(e), boost::asio::error::get_ssl_category()};
}

}  // namespace tarvex::relay
