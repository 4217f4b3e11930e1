#include "relay/recepcao.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "relay/pedido.h"
#include "relay/sessao.h"

namespace tarvex::relay {

namespace http = beast::http;

namespace {

template <class Fluxo>
class Recepcao : public Viva, public std::enable_shared_from_this<Recepcao<Fluxo>> {
 public:
  Recepcao(Nucleo& n, Fluxo&& f)
      : n_(n),
        fluxo_(std::move(f)),
        prazo_(beast::get_lowest_layer(fluxo_).get_executor()),
        buf_(16384) {
    n_.vivas.insert(this);
    analisador_.header_limit(8192);
    analisador_.body_limit(0);
  }
  ~Recepcao() override { n_.vivas.erase(this); }

  void Inicia() {
    // Bounds the TLS handshake, the request and a refusal's answer.
    prazo_.expires_after(n_.cfg.PrazoPedido);
    prazo_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
      if (!ec) self->Corta();
    });
    if constexpr (std::is_same_v<Fluxo, FluxoTls>) {
      fluxo_.async_handshake(asio::ssl::stream_base::server,
                             [self = this->shared_from_this()](beast::error_code ec) {
                               if (ec) return self->Corta();
                               self->le();
                             });
    } else {
      le();
    }
  }

  void Desliga() override { Corta(); }
  void Corta() override {
    if (entregue_) return;  // the socket belongs to the session now
    beast::error_code ignorado;
    beast::get_lowest_layer(fluxo_).close(ignorado);
    prazo_.cancel();
  }

 private:
  void le() {
    http::async_read(
        fluxo_, buf_, analisador_,
        [self = this->shared_from_this()](beast::error_code ec, size_t) { self->aoLer(ec); });
  }

  void aoLer(beast::error_code ec) {
    if (ec) {
      // Bytes that are not HTTP get the refusal; a silent or vanished client gets nothing.
      if (ec.category() == beast::error_code(http::error::end_of_stream).category() &&
          ec != http::error::end_of_stream) {
        return recusa(http::status::bad_request);
      }
      return Corta();
    }
    if (n_.parando) return Corta();
    PedidoHttp& pedido = analisador_.get();
    std::optional<PedidoSala> p;
    if (pedido.method() == http::verb::get && beast::websocket::is_upgrade(pedido)) {
      p = LePedidoSala(std::string_view(pedido.target().data(), pedido.target().size()));
    }
    if (!p) return recusa(http::status::bad_request);
    if (!n_.salas.Cabe(p->Sala)) {
      ++n_.metricas.SemLugarParaSala;
      return recusa(http::status::service_unavailable);
    }
    entregue_ = true;
    n_.vivas.erase(this);
    prazo_.cancel();
    auto s = std::make_shared<Sessao<Fluxo>>(n_, std::move(fluxo_), std::move(*p));
    s->Inicia(analisador_.release());
  }

  void recusa(http::status codigo) {
    if (codigo == http::status::bad_request) ++n_.metricas.PedidosInvalidos;
    resposta_.result(codigo);
    resposta_.version(11);
    resposta_.set(http::field::content_type, "text/plain; charset=utf-8");
    resposta_.set(http::field::connection, "close");
    resposta_.body() = codigo == http::status::bad_request ? "pedido recusado\n" : "ocupado\n";
    resposta_.prepare_payload();
    http::async_write(
        fluxo_, resposta_,
        [self = this->shared_from_this()](beast::error_code, size_t) { self->Corta(); });
  }

  Nucleo& n_;
  Fluxo fluxo_;
  asio::steady_timer prazo_;
  beast::flat_buffer buf_;
  http::request_parser<http::empty_body> analisador_;
  http::response<http::string_body> resposta_;
  bool entregue_ = false;
};

}  // namespace

void RecebeConexao(Nucleo& n, asio::ip::tcp::socket socket) {
  ++n.metricas.ConexoesAceitas;
  if (n.tls) {
    auto r = std::make_shared<Recepcao<FluxoTls>>(n, FluxoTls(std::move(socket), *n.tls));
    r->Inicia();
  } else {
    auto r = std::make_shared<Recepcao<FluxoTcp>>(n, std::move(socket));
    r->Inicia();
  }
}

}  // namespace tarvex::relay
