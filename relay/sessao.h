#pragma once

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <memory>
#include <string>
#include <vector>

#include "relay/leitura.h"
#include "relay/nucleo.h"
#include "relay/pedido.h"
#include "relay/quadros.h"
#include "relay/salas.h"
#include "relay/tls.h"

namespace tarvex::relay {

namespace beast = boost::beast;
namespace asio = boost::asio;

// Plain sockets: the deadlines that matter are the relay's own.
using FluxoTcp = asio::ip::tcp::socket;
using PedidoHttp = beast::http::request<beast::http::empty_body>;

// One member's WebSocket, framed here rather than by a general-purpose stream: an idle member
// then holds its socket, a 64-byte read buffer, one timer and its place in the room, and
// nothing else. The upgrade answer, the read loop with its rate limit and silence check, the
// queue of frames on their way out and the closing handshake.
template <class Fluxo>
class Sessao : public Canal, public Viva, public std::enable_shared_from_this<Sessao<Fluxo>> {
 public:
  Sessao(Nucleo& n, Fluxo&& fluxo, PedidoSala p, VagaFonte vaga);
  ~Sessao() override;
  // Answers the upgrade and, once open, joins the room.
  void Inicia(const PedidoHttp& pedido);

  void Envia(Texto texto) override;
  void Encerra() override;
  void Desliga() override;
  void Corta() override;
  void NovoLimite() override {
    if (!acabou_) armaSilencio();
  }
  size_t NaFila() const override { return filaBytes_; }
  void Descarta() override;

 private:
  struct Saida {
    uint8_t opcode;
    Texto carga;
  };
  void admite();
  void le();
  void processa();
  void recebeTexto(std::string_view texto);
  void poe(uint8_t opcode, Texto carga);
  void escreve();
  void fecha(uint16_t codigo);
  void armaSilencio();
  void fim();
  void fechaSocket();
  // Every change of what waits goes through these, so the thread's total stays exact.
  void somaFila(size_t b);
  void tiraFila(size_t b);
  void soltaFila();
  void pesa();

  Nucleo& n_;
  Fluxo fluxo_;
  BufferLeitura buf_;
  LeitorQuadros leitor_;
  PedidoSala p_;
  VagaFonte vaga_;
  std::vector<Saida> fila_;  // [enviados_, end) still to write
  size_t enviados_ = 0, filaBytes_ = 0;
  size_t faltam_ = 0;              // bytes the frame being read still needs
  std::array<uint8_t, 10> cab_{};  // the header of the frame being written
  std::string resposta_;           // the upgrade answer while it is written
  asio::steady_timer silencio_;
  std::unique_ptr<asio::steady_timer> pausa_;  // made the first time the rate limit holds it
  std::chrono::steady_clock::time_point ultimo_, fechandoDesde_;
  double fichas_;
  std::chrono::steady_clock::time_point reposto_;
  uint16_t codigo_ = kFechaNormal;  // of the close frame to send
  bool aberta_ = false;             // the upgrade was answered
  bool vinculada_ = false;          // the registry holds this connection
  bool escrevendo_ = false;         // one write is in flight
  bool encerrar_ = false;           // close once the queue is written
  bool fechouEnviado_ = false;
  bool fechouRecebido_ = false;  // the member's close frame came, or the rules were broken
  bool lendo_ = false;
  bool acabou_ = false;
  bool contida_ = false;  // slowed by the rate limit at least once (counted once)
};

extern template class Sessao<FluxoTcp>;
extern template class Sessao<FluxoTls>;

}  // namespace tarvex::relay
