#include "relay/recepcao.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "base/descritor_linux.h"
#include "relay/fonte.h"
#include "relay/pedido.h"
#include "relay/proxy.h"
#include "relay/sessao.h"

namespace tarvex::relay {

namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

struct SslSolto {
  explicit SslSolto(SSL* s) : ssl(s) {}
  SslSolto(SslSolto&& o) noexcept : ssl(std::exchange(o.ssl, nullptr)) {}
  ~SslSolto() {
    if (ssl) SSL_free(ssl);
  }
  SSL* ssl;
};

template <class Fluxo>
class Recepcao : public Viva, public std::enable_shared_from_this<Recepcao<Fluxo>> {
 public:
  Recepcao(Nucleo& n, Fluxo&& f, VagaFonte vaga, bool doProxy, Fonte fonte)
      : n_(n),
        fluxo_(std::move(f)),
        prazo_(beast::get_lowest_layer(fluxo_).get_executor()),
        buf_(16384),
        vaga_(std::move(vaga)),
        fonte_(fonte),
        doProxy_(doProxy) {
    n_.Entra(this);
    analisador_.header_limit(8192);
    analisador_.body_limit(0);
  }
  ~Recepcao() override { n_.Sai(this); }

  void Inicia() {
    armaPrazo();
    if (doProxy_) return leProxy();
    aposProxy();
  }

  // The PROXY header comes before anything else, TLS included: peeked at and taken whole, so
  // not one byte of what follows is read here.
  void leProxy() {
    auto& s = beast::get_lowest_layer(fluxo_);
    s.async_wait(tcp::socket::wait_read, [self = this->shared_from_this()](beast::error_code ec) {
      if (ec) return self->Corta();
      auto& s = beast::get_lowest_layer(self->fluxo_);
      std::array<char, 16 + kMaxProxyV2> b;
      size_t n = s.receive(asio::buffer(b), tcp::socket::message_peek, ec);
      if (ec == asio::error::would_block) return self->leProxy();
      if (ec || n == 0) return self->Corta();
      auto c = LeCabecalhoProxy(std::string_view(b.data(), n));
      switch (c.estado) {
        case CabecalhoProxy::Nenhum:
          return self->aposProxy();
        case CabecalhoProxy::Invalido:
          ++self->n_.metricas.PedidosInvalidos;
          return self->Corta();
        case CabecalhoProxy::Falta:
          // The rest is on its way (a header is one segment in practice): look again shortly.
          if (n == b.size()) return self->Corta();
          self->aindaProxy();
          return;
        case CabecalhoProxy::Pronto:
          break;
      }
      s.receive(asio::buffer(b.data(), c.consumidos), 0, ec);
      if (ec) return self->Corta();
      if (c.origem && !self->fixaFonte(*c.origem)) return self->Corta();
      self->aposProxy();
    });
  }
  void aindaProxy() {
    if (!espera_) espera_ = std::make_unique<asio::steady_timer>(prazo_.get_executor());
    espera_->expires_after(std::chrono::milliseconds(10));
    espera_->async_wait([self = this->shared_from_this()](beast::error_code ec) {
      if (!ec) self->leProxy();
    });
  }

  // The source a trusted proxy named: counted against it from now on. False when that source
  // holds all it may.
  bool fixaFonte(const asio::ip::address& origem) {
    doProxy_ = false;
    fonte_ = FonteDe(origem);
    if (!n_.comum.limites.Conecta(fonte_)) {
      ++n_.metricas.ConexoesPorFonte;
      return false;
    }
    vaga_ = VagaFonte(&n_.comum.limites, fonte_);
    return true;
  }

  void aposProxy() {
    if constexpr (std::is_same_v<Fluxo, FluxoTls>) {
      fluxo_.async_handshake([self = this->shared_from_this()](beast::error_code ec) {
        if (ec) return self->Corta();
        self->le();
      });
    } else {
      le();
    }
  }

  // On the room's thread: the room gets its member, or the refusal when there is no room for
  // it.
  void Admite(PedidoSala p, PedidoHttp pedido) {
    if (n_.Parando()) return Corta();
    if (!n_.salas.Cabe(p.Sala)) {
      ++n_.metricas.SemLugarParaSala;
      return recusa(http::status::service_unavailable);
    }
    if (!n_.salas.Conhece(p.Sala) &&
        !n_.comum.limites.NovaSala(fonte_, std::chrono::steady_clock::now())) {
      ++n_.metricas.SalasPorFonte;
      return recusa(http::status::too_many_requests);
    }
    entregue_ = true;
    n_.Sai(this);
    prazo_.cancel();
    auto s = std::make_shared<Sessao<Fluxo>>(n_, std::move(fluxo_), std::move(p), std::move(vaga_));
    s->Inicia(std::move(pedido));
  }

  void Desliga() override { Corta(); }
  void Corta() override {
    if (entregue_) return;  // the socket belongs to the session now
    beast::error_code ignorado;
    beast::get_lowest_layer(fluxo_).close(ignorado);
    prazo_.cancel();
  }

 private:
  // Bounds the TLS handshake, the request and a refusal's answer.
  void armaPrazo() {
    prazo_.expires_after(n_.cfg.PrazoPedido);
    prazo_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
      if (!ec) self->Corta();
    });
  }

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
    if (n_.Parando()) return Corta();
    PedidoHttp& pedido = analisador_.get();
    if (doProxy_) {
      // No PROXY header: the proxy's headers, else the proxy itself.
      auto origem =
          OrigemPorCabecalhos(pedido["X-Real-IP"], pedido["X-Forwarded-For"], n_.cfg.Proxies);
      boost::system::error_code e;
      if (!origem) origem = beast::get_lowest_layer(fluxo_).remote_endpoint(e).address();
      if (e) return Corta();
      if (!fixaFonte(*origem)) return recusa(http::status::too_many_requests);
    }
    if (!n_.comum.limites.Pedido(fonte_, std::chrono::steady_clock::now())) {
      ++n_.metricas.PedidosPorFonte;
      return recusa(http::status::too_many_requests);
    }
    std::optional<PedidoSala> p;
    if (pedido.method() == http::verb::get && beast::websocket::is_upgrade(pedido)) {
      p = LePedidoSala(std::string_view(pedido.target().data(), pedido.target().size()));
    }
    if (!p) return recusa(http::status::bad_request);
    Nucleo& destino = n_.comum.FioDa(p->Sala);
    if (&destino == &n_) return Admite(std::move(*p), analisador_.release());
    entregue_ = true;
    n_.Sai(this);
    prazo_.cancel();
    Muda(destino, std::move(*p), analisador_.release());
  }

  // Moves the connection to the thread of its room: the descriptor (and the SSL, which is
  // bound to the descriptor) leave this thread's event loop and join that one's.
  void Muda(Nucleo& destino, PedidoSala p, PedidoHttp pedido) {
    auto& socket = beast::get_lowest_layer(fluxo_);
    beast::error_code ec;
    auto protocolo = socket.local_endpoint(ec).protocol();
    if (ec) return socket.close(ec);
    SslSolto ssl(nullptr);
    if constexpr (std::is_same_v<Fluxo, FluxoTls>) ssl.ssl = fluxo_.Solta();
    // On its way to another thread; closed if it never gets there (the relay stopping).
    Descritor fd(socket.release(ec));
    if (ec) return;
    asio::post(destino.io, [&destino, protocolo, fd = std::move(fd), ssl = std::move(ssl),
                            p = std::move(p), pedido = std::move(pedido), vaga = std::move(vaga_),
                            fonte = fonte_]() mutable {
      tcp::socket s(destino.io);
      beast::error_code e;
      s.assign(protocolo, fd.Solta(), e);
      if (e) return;
      std::shared_ptr<Recepcao<Fluxo>> r;
      if constexpr (std::is_same_v<Fluxo, FluxoTls>) {
        r = std::make_shared<Recepcao<Fluxo>>(
            destino, FluxoTls(std::move(s), std::exchange(ssl.ssl, nullptr)), std::move(vaga),
            false, fonte);
      } else {
        r = std::make_shared<Recepcao<Fluxo>>(destino, std::move(s), std::move(vaga), false, fonte);
      }
      // The deadline started again here bounds a refusal's answer.
      r->armaPrazo();
      r->Admite(std::move(p), std::move(pedido));
    });
  }

  void recusa(http::status codigo) {
    if (codigo == http::status::bad_request) ++n_.metricas.PedidosInvalidos;
    resposta_.result(codigo);
    resposta_.version(11);
    resposta_.set(http::field::content_type, "text/plain; charset=utf-8");
    resposta_.set(http::field::connection, "close");
    resposta_.body() = codigo == http::status::bad_request         ? "pedido recusado\n"
                       : codigo == http::status::too_many_requests ? "devagar\n"
                                                                   : "ocupado\n";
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
  std::unique_ptr<asio::steady_timer> espera_;  // between looks at a PROXY header still arriving
  VagaFonte vaga_;
  Fonte fonte_;
  bool doProxy_;
  bool entregue_ = false;
};

}  // namespace

void RecebeConexao(Nucleo& n, tcp::socket socket, VagaFonte vaga, bool doProxy) {
  ++n.metricas.ConexoesAceitas;
  if (n.Parando()) return;
  Fonte fonte = vaga.De();
  if (n.comum.tls) {
    auto r = std::make_shared<Recepcao<FluxoTls>>(
        n, FluxoTls(std::move(socket), n.comum.tls->native_handle()), std::move(vaga), doProxy,
        fonte);
    r->Inicia();
  } else {
    auto r =
        std::make_shared<Recepcao<FluxoTcp>>(n, std::move(socket), std::move(vaga), doProxy, fonte);
    r->Inicia();
  }
}

}  // namespace tarvex::relay
