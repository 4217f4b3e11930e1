#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <memory>
#include <string>
#include <vector>

#include "relay/leitura.h"
#include "relay/nucleo.h"
#include "relay/pedido.h"
#include "relay/salas.h"
#include "relay/tls.h"

namespace tarvex::relay {

namespace beast = boost::beast;
namespace asio = boost::asio;

// Plain sockets: beast::tcp_stream's timers would cost every idle member half a KiB, and the
// deadlines that matter are the relay's own.
using FluxoTcp = asio::ip::tcp::socket;
using PedidoHttp = beast::http::request<beast::http::empty_body>;

// One member's WebSocket: the upgrade answer, the read loop with its rate limit and silence
// check, and the queue of messages on their way out.
template <class Fluxo>
class Sessao : public Canal, public Viva, public std::enable_shared_from_this<Sessao<Fluxo>> {
 public:
  Sessao(Nucleo& n, Fluxo&& fluxo, PedidoSala p);
  ~Sessao() override;
  // Answers the upgrade and, once open, joins the room.
  void Inicia(PedidoHttp pedido);

  void Envia(Texto texto) override;
  void Encerra() override;
  void Desliga() override;
  void Corta() override;
  void NovoLimite() override {
    if (!acabou_) armaSilencio();
  }

 private:
  void admite();
  void le();
  void aoLer(beast::error_code ec);
  void escreve();
  void fecha(beast::websocket::close_code codigo);
  void armaSilencio();
  void fim();
  void fechaSocket();

  Nucleo& n_;
  beast::websocket::stream<Fluxo, false> ws_;  // the relay never offers compression
  BufferLeitura buf_;
  PedidoSala p_;
  std::vector<Texto> fila_;  // [enviados_, end) still to write
  size_t enviados_ = 0, filaBytes_ = 0;
  asio::steady_timer silencio_;
  std::unique_ptr<asio::steady_timer> pausa_;  // made the first time the rate limit holds it
  std::chrono::steady_clock::time_point ultimo_;
  double fichas_;
  std::chrono::steady_clock::time_point reposto_;
  bool aberta_ = false;      // the upgrade was answered
  bool vinculada_ = false;   // the registry holds this connection
  bool escrevendo_ = false;  // one write or the close is in flight
  bool encerrar_ = false;    // close once the queue is written
  beast::websocket::close_code codigo_ = beast::websocket::close_code::normal;
  bool acabou_ = false;
  bool contida_ = false;  // slowed by the rate limit at least once (counted once)
};

extern template class Sessao<FluxoTcp>;
extern template class Sessao<FluxoTls>;

}  // namespace tarvex::relay
