/*
 * Answers one HTTP request on a connection and ends it: Inicia reads the request, responde builds
 * the answer and writes it. Nothing outside keeps the object; each pending read or write holds a
 * shared_ptr to it, so the socket closes when the last handler lets go. The buffer, parser and
 * response are members because those operations go on using them after the method that started
 * them has returned.
 */
#include "relay/painel.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <memory>

namespace tarvex::relay {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono_literals;

class Painel : public std::enable_shared_from_this<Painel> {
 public:
  Painel(const Comum& c, boost::asio::ip::tcp::socket s) : c_(c), fluxo_(std::move(s)) {}

  void Inicia() {
    analisador_.header_limit(8 * 1024);
    analisador_.body_limit(0);
    // Set once and not renewed, so the five seconds cover the read and the write of the answer
    // together.
    fluxo_.expires_after(5s);
    http::async_read(fluxo_, buf_, analisador_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       if (!ec) self->responde();
                     });
  }

 private:
  void responde() {
    const auto& pedido = analisador_.get();
    const std::string_view alvo(pedido.target().data(), pedido.target().size());
    // Without a '?' find gives npos and substr keeps the whole target; "/metrics?x=1" is matched
    // as "/metrics".
    const std::string_view caminho = alvo.substr(0, alvo.find('?'));
    resposta_.version(11);
    resposta_.set(http::field::connection, "close");
    resposta_.set(http::field::cache_control, "no-store");
    if (pedido.method() != http::verb::get && pedido.method() != http::verb::head) {
      resposta_.result(http::status::method_not_allowed);
      resposta_.set(http::field::allow, "GET, HEAD");
    } else if (caminho == "/metrics") {
      resposta_.result(http::status::ok);
      resposta_.set(http::field::content_type, "text/plain; version=0.0.4; charset=utf-8");
      resposta_.body() = TextoMetricas(c_.SomaMetricas(), c_.SomaContagens(), c_.conexoes);
    } else if (caminho == "/saude") {
      const bool parando = c_.parando;
      resposta_.result(parando ? http::status::service_unavailable : http::status::ok);
      resposta_.set(http::field::content_type, "text/plain; charset=utf-8");
      resposta_.body() = parando ? "parando\n" : "ok\n";
    } else {
      resposta_.result(http::status::not_found);
    }
    resposta_.prepare_payload();
    // Emptied only after prepare_payload has counted it, so HEAD carries the Content-Length that
    // GET would.
    if (pedido.method() == http::verb::head) resposta_.body().clear();
    http::async_write(fluxo_, resposta_, [self = shared_from_this()](beast::error_code, size_t) {
      beast::error_code ignorado;
      self->fluxo_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignorado);
    });
  }

  const Comum& c_;
  beast::tcp_stream fluxo_;
  beast::flat_buffer buf_;
  http::request_parser<http::empty_body> analisador_;
  http::response<http::string_body> resposta_;
};

}  // namespace

void AtendePainel(const Comum& c, boost::asio::ip::tcp::socket socket) {
  std::make_shared<Painel>(c, std::move(socket))->Inicia();
}

}  // namespace tarvex::relay
