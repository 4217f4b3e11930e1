#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/error.hpp>
#include <cerrno>
#include <type_traits>
#include <utility>

namespace tarvex::relay {

// TLS straight on the socket: OpenSSL reads and writes the descriptor itself, so an idle
// connection holds no record buffers beyond what OpenSSL gives back (a buffered TLS stream
// keeps 34 KiB per connection), and a connection moves to another thread as its descriptor
// and its SSL. One thread drives it at a time, like any asio stream.
class FluxoTls {
 public:
  using Socket = boost::asio::ip::tcp::socket;
  using executor_type = Socket::executor_type;
  using next_layer_type = Socket;
  using lowest_layer_type = Socket;

  // A fresh connection, server side.
  FluxoTls(Socket s, SSL_CTX* ctx);
  // One that another thread started: takes over `ssl`, already bound to the same descriptor.
  FluxoTls(Socket s, SSL* ssl);
  FluxoTls(FluxoTls&& o) noexcept;
  FluxoTls& operator=(FluxoTls&&) = delete;
  ~FluxoTls();

  executor_type get_executor() { return s_.get_executor(); }
  next_layer_type& next_layer() { return s_; }
  lowest_layer_type& lowest_layer() { return s_; }
  // Gives up the SSL; the caller owns it from then on.
  SSL* Solta() { return std::exchange(ssl_, nullptr); }
  // Sends close_notify if the socket takes it at once; never waits for the peer's.
  void Encerra();

  template <class Handler>
  auto async_handshake(Handler&& h) {
    auto passo = [](SSL* ssl, size_t&) { return SSL_do_handshake(ssl); };
    return boost::asio::async_compose<Handler, void(boost::beast::error_code)>(
        Op<false, decltype(passo)>{*this, std::move(passo)}, h, s_);
  }

  template <class Buffers, class Handler>
  auto async_read_some(const Buffers& b, Handler&& h) {
    auto passo = [b](SSL* ssl, size_t& n) {
      for (auto it = boost::asio::buffer_sequence_begin(b);
           it != boost::asio::buffer_sequence_end(b); ++it) {
        boost::asio::mutable_buffer m = *it;
        if (m.size()) return SSL_read_ex(ssl, m.data(), m.size(), &n);
      }
      n = 0;
      return 1;
    };
    return boost::asio::async_compose<Handler, void(boost::beast::error_code, size_t)>(
        Op<true, decltype(passo)>{*this, std::move(passo)}, h, s_);
  }

  template <class Buffers, class Handler>
  auto async_write_some(const Buffers& b, Handler&& h) {
    auto passo = [b](SSL* ssl, size_t& n) {
      // One record for a frame's header and its payload. Retried writes gather the same bytes
      // again (the caller keeps its buffers until the end), which the moving-buffer mode allows.
      thread_local std::array<char, 16384> junto;
      size_t k = boost::asio::buffer_copy(boost::asio::buffer(junto), b);
      n = 0;
      return k == 0 ? 1 : SSL_write_ex(ssl, junto.data(), k, &n);
    };
    return boost::asio::async_compose<Handler, void(boost::beast::error_code, size_t)>(
        Op<true, decltype(passo)>{*this, std::move(passo)}, h, s_);
  }

 private:
  // One OpenSSL call, retried whenever the socket is ready for what it asked for.
  template <bool ComTamanho, class Passo>
  struct Op {
    FluxoTls& f;
    Passo passo;
    bool comecou = false;

    template <class Self>
    void operator()(Self& self, boost::beast::error_code ec = {}) {
      if (!comecou) {
        comecou = true;
        // Never complete inside the call that started the operation.
        return boost::asio::post(f.s_.get_executor(), std::move(self));
      }
      size_t n = 0;
      if (!ec) ec = f.passo(passo, n);
      if (ec == boost::asio::error::would_block) {
        return f.s_.async_wait(Socket::wait_read, std::move(self));
      }
      if (ec == boost::asio::error::try_again) {
        return f.s_.async_wait(Socket::wait_write, std::move(self));
      }
      if constexpr (ComTamanho) {
        self.complete(ec, n);
      } else {
        self.complete(ec);
      }
    }
  };

  // Runs one call: would_block when it waits to read, try_again when it waits to write.
  template <class Passo>
  boost::beast::error_code passo(Passo& p, size_t& n) {
    if (!ssl_ || falhou_) return boost::asio::error::bad_descriptor;
    // Both are read when the call fails; neither may be left over from an earlier one.
    ERR_clear_error();
    errno = 0;
    int r = p(ssl_, n);
    if (r > 0) return {};
    return erro(SSL_get_error(ssl_, r));
  }
  boost::beast::error_code erro(int codigo);

  Socket s_;
  SSL* ssl_ = nullptr;
  bool falhou_ = false;  // after a fatal error OpenSSL must not be called again
};

}  // namespace tarvex::relay
