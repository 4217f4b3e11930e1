#include "relay/sessao.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "relay/mensagem.h"

namespace tarvex::relay {

namespace websocket = beast::websocket;
using Relogio = std::chrono::steady_clock;

namespace {

const Texto& respostaBatida() {
  static const Texto t = NovoTexto(std::string(kRespostaBatida));
  return t;
}

}  // namespace

template <class Fluxo>
Sessao<Fluxo>::Sessao(Nucleo& n, Fluxo&& fluxo, PedidoSala p)
    : n_(n),
      ws_(std::move(fluxo)),
      p_(std::move(p)),
      silencio_(ws_.get_executor()),
      ultimo_(Relogio::now()),
      fichas_(n.cfg.Rajada),
      reposto_(ultimo_) {
  n_.Entra(this);
}

template <class Fluxo>
Sessao<Fluxo>::~Sessao() {
  n_.Sai(this);
  if (vinculada_) n_.salas.Desconecta(this, p_.Sala, p_.Membro);
}

template <class Fluxo>
void Sessao<Fluxo>::Inicia(PedidoHttp pedido) {
  websocket::stream_base::timeout prazos{};
  prazos.handshake_timeout = n_.cfg.PrazoPedido;  // also bounds the closing handshake
  prazos.idle_timeout = websocket::stream_base::none();
  prazos.keep_alive_pings = false;
  ws_.set_option(prazos);
  ws_.read_message_max(kLimiteMensagem);
  ws_.auto_fragment(false);
  armaSilencio();
  ws_.async_accept(pedido, [self = this->shared_from_this()](beast::error_code ec) {
    if (ec || self->acabou_) return self->fim();
    self->aberta_ = true;
    self->admite();
  });
}

template <class Fluxo>
void Sessao<Fluxo>::admite() {
  if (n_.Parando()) return fecha(websocket::close_code::going_away);
  auto r = n_.salas.Admite(p_, this, n_.IntervaloMs());
  if (r == Salas::Admissao::Admitido) vinculada_ = true;
  if (r == Salas::Admissao::Cheia) ++n_.metricas.SalasCheias;
  if (r == Salas::Admissao::SemVaga) {
    ++n_.metricas.SemVaga;
    fecha(websocket::close_code::try_again_later);
  }
  // The registry keeps the profile; this copy is not needed any more (assigning an empty
  // string would keep its buffer).
  std::string().swap(p_.Perfil);
  ultimo_ = Relogio::now();
  le();
}

template <class Fluxo>
void Sessao<Fluxo>::le() {
  if (acabou_) return;
  // Messages beyond the rate wait in the socket: nothing is dropped, the sender is slowed.
  auto agora = Relogio::now();
  double passou = std::chrono::duration<double>(agora - reposto_).count();
  fichas_ = std::min(n_.cfg.Rajada, fichas_ + passou * n_.cfg.Taxa);
  reposto_ = agora;
  if (fichas_ < 1) {
    if (!contida_) {
      contida_ = true;
      ++n_.metricas.ConexoesContidas;
    }
    auto falta = std::chrono::duration<double>((1 - fichas_) / n_.cfg.Taxa);
    if (!pausa_) pausa_ = std::make_unique<asio::steady_timer>(ws_.get_executor());
    pausa_->expires_after(std::chrono::duration_cast<Relogio::duration>(falta));
    pausa_->async_wait([self = this->shared_from_this()](beast::error_code ec) {
      if (ec) return;
      // Throttled, not silent: the member is sending.
      self->ultimo_ = Relogio::now();
      self->le();
    });
    return;
  }
  ws_.async_read(
      buf_, [self = this->shared_from_this()](beast::error_code ec, size_t) { self->aoLer(ec); });
}

template <class Fluxo>
void Sessao<Fluxo>::aoLer(beast::error_code ec) {
  if (ec) return fim();
  ultimo_ = Relogio::now();
  fichas_ -= 1;
  n_.metricas.BytesRecebidos += buf_.size();
  if (ws_.got_text() && vinculada_) {
    std::string texto = beast::buffers_to_string(buf_.data());
    if (texto == kBatida) {
      Envia(respostaBatida());
    } else if (auto m = LeMensagemCliente(texto)) {
      n_.salas.Recebe(this, p_.Sala, p_.Membro, *m);
    }
  }
  // Nor does one large message leave the connection holding its size.
  buf_.Esvazia();
  le();
}

template <class Fluxo>
void Sessao<Fluxo>::Envia(Texto texto) {
  // Nothing new is started while the relay is going down.
  if (acabou_ || encerrar_ || !aberta_ || n_.Parando()) return;
  filaBytes_ += texto->size();
  if (filaBytes_ > n_.cfg.MaxFila) {
    // A reader this slow is gone or hostile. Called from inside the registry, so the drop
    // itself happens later, outside it.
    encerrar_ = true;
    ++n_.metricas.LeitoresLentos;
    asio::post(ws_.get_executor(), [self = this->shared_from_this()] { self->Corta(); });
    return;
  }
  fila_.push_back(std::move(texto));
  escreve();
}

template <class Fluxo>
void Sessao<Fluxo>::escreve() {
  if (escrevendo_ || acabou_) return;
  if (enviados_ == fila_.size()) {
    // Idle again: what a burst made room for goes back.
    if (fila_.capacity() > 4) {
      fila_ = {};
    } else {
      fila_.clear();
    }
    enviados_ = 0;
    filaBytes_ = 0;
    if (encerrar_ && aberta_) {
      escrevendo_ = true;
      ws_.async_close(codigo_, [self = this->shared_from_this()](beast::error_code) {
        // The read loop sees the end and finishes the session.
        self->escrevendo_ = false;
        self->fechaSocket();
      });
    }
    return;
  }
  escrevendo_ = true;
  ws_.text(true);
  const Texto& t = fila_[enviados_];
  ws_.async_write(asio::buffer(*t),
                  [self = this->shared_from_this()](beast::error_code ec, size_t) {
                    self->escrevendo_ = false;
                    if (ec) return self->Corta();
                    self->filaBytes_ -= self->fila_[self->enviados_]->size();
                    self->n_.metricas.BytesEnviados += self->fila_[self->enviados_]->size();
                    self->fila_[self->enviados_].reset();
                    ++self->enviados_;
                    self->escreve();
                  });
}

template <class Fluxo>
void Sessao<Fluxo>::fecha(websocket::close_code codigo) {
  if (encerrar_) return;
  encerrar_ = true;
  codigo_ = codigo;
  escreve();
}

template <class Fluxo>
void Sessao<Fluxo>::Encerra() {
  vinculada_ = false;
  fecha(websocket::close_code::normal);
}

template <class Fluxo>
void Sessao<Fluxo>::Desliga() {
  if (!aberta_) return Corta();
  fecha(websocket::close_code::going_away);
}

template <class Fluxo>
void Sessao<Fluxo>::Corta() {
  if (acabou_) return;
  fechaSocket();
}

template <class Fluxo>
void Sessao<Fluxo>::armaSilencio() {
  silencio_.expires_at(ultimo_ + std::chrono::duration_cast<Relogio::duration>(n_.Limite()));
  silencio_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
    if (ec || self->acabou_) return;
    auto prazo = self->ultimo_ + std::chrono::duration_cast<Relogio::duration>(self->n_.Limite());
    // Silent too long: lost, as if its network had gone. No close handshake with the dead.
    if (Relogio::now() >= prazo) return self->Corta();
    self->armaSilencio();
  });
}

template <class Fluxo>
void Sessao<Fluxo>::fim() {
  if (acabou_) return;
  acabou_ = true;
  silencio_.cancel();
  if (pausa_) pausa_->cancel();
  if (vinculada_) {
    vinculada_ = false;
    n_.salas.Desconecta(this, p_.Sala, p_.Membro);
  }
  fechaSocket();
  fila_ = {};
}

template <class Fluxo>
void Sessao<Fluxo>::fechaSocket() {
  beast::error_code ignorado;
  beast::get_lowest_layer(ws_).close(ignorado);
}

template class Sessao<FluxoTcp>;
template class Sessao<FluxoTls>;

}  // namespace tarvex::relay
