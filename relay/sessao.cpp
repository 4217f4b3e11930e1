#include "relay/sessao.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/stream_traits.hpp>

#include "relay/mensagem.h"
#include "room/ws.h"

namespace tarvex::relay {

namespace http = beast::http;
using Relogio = std::chrono::steady_clock;

namespace {

const Texto& respostaBatida() {
  static const Texto t = NovoTexto(std::string(kRespostaBatida));
  return t;
}

// The base64 form of 16 bytes, as every client's key is.
bool chaveValida(std::string_view k) {
  if (k.size() != 24 || k.substr(22) != "==") return false;
  for (char c : k.substr(0, 22)) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '/';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

template <class Fluxo>
Sessao<Fluxo>::Sessao(Nucleo& n, Fluxo&& fluxo, PedidoSala p, VagaFonte vaga)
    : n_(n),
      fluxo_(std::move(fluxo)),
      leitor_(kLimiteMensagem),
      p_(std::move(p)),
      vaga_(std::move(vaga)),
      silencio_(fluxo_.get_executor()),
      ultimo_(Relogio::now()),
      fechandoDesde_(ultimo_),
      fichas_(n.cfg.Rajada),
      reposto_(ultimo_) {
  n_.Entra(this);
}

template <class Fluxo>
Sessao<Fluxo>::~Sessao() {
  n_.filaBytes -= filaBytes_;
  n_.Sai(this);
  if (vinculada_) n_.salas.Desconecta(this, p_.Sala, p_.Membro);
}

template <class Fluxo>
void Sessao<Fluxo>::Inicia(const PedidoHttp& pedido) {
  // The deadline of the request also bounds its answer.
  armaSilencio();
  auto versao = pedido[http::field::sec_websocket_version];
  auto chave = pedido[http::field::sec_websocket_key];
  bool certo = false;
  if (versao != kVersaoWS) {
    resposta_ = std::string("HTTP/1.1 426 Upgrade Required\r\nSec-WebSocket-Version: ") +
                kVersaoWS + "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  } else if (!chaveValida(chave)) {
    resposta_ = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  } else {
    // No extension is offered back, compression included.
    resposta_ =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        AceiteEsperado(chave) + "\r\n\r\n";
    certo = true;
  }
  escrevendo_ = true;
  asio::async_write(fluxo_, asio::buffer(resposta_),
                    [self = this->shared_from_this(), certo](beast::error_code ec, size_t) {
                      self->escrevendo_ = false;
                      std::string().swap(self->resposta_);
                      if (ec || !certo || self->acabou_) return self->fim();
                      self->aberta_ = true;
                      self->ultimo_ = Relogio::now();
                      self->armaSilencio();
                      self->admite();
                    });
}

template <class Fluxo>
void Sessao<Fluxo>::admite() {
  if (n_.Parando()) {
    fecha(kFechaSaindo);
  } else {
    auto r = n_.salas.Admite(p_, this, n_.IntervaloMs());
    if (r == Salas::Admissao::Admitido) vinculada_ = true;
    if (r == Salas::Admissao::Cheia) ++n_.metricas.SalasCheias;
    if (r == Salas::Admissao::SemVaga) {
      ++n_.metricas.SemVaga;
      fecha(kFechaTenteDepois);
    }
  }
  // The registry keeps the profile; this copy is not needed any more (assigning an empty
  // string would keep its buffer).
  std::string().swap(p_.Perfil);
  // Read even when closing: the member's close frame ends the handshake.
  le();
}

template <class Fluxo>
void Sessao<Fluxo>::le() {
  if (acabou_ || lendo_) return;
  // A little at the start of a frame; once its header is in, what it still needs.
  size_t quer = std::min(std::max(faltam_, BufferLeitura::kInicio), kLimiteMensagem + 14);
  lendo_ = true;
  fluxo_.async_read_some(buf_.prepare(quer),
                         [self = this->shared_from_this()](beast::error_code ec, size_t n) {
                           self->lendo_ = false;
                           if (ec) return self->fim();
                           self->buf_.commit(n);
                           self->processa();
                         });
}

template <class Fluxo>
void Sessao<Fluxo>::processa() {
  if (fechouRecebido_) {
    // Whatever follows a close goes unread; the read waits for the end of the socket, which
    // ends the session.
    buf_.consume(buf_.size());
    buf_.Esvazia();
    faltam_ = 0;
    return le();
  }
  while (!acabou_ && !fechouRecebido_) {
    if (buf_.size() == 0) {
      // Nor does one large message leave the connection holding its size.
      buf_.Esvazia();
      faltam_ = 0;
      return le();
    }
    // Messages beyond the rate wait in the buffer and then in the socket: nothing is dropped,
    // the sender is slowed.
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
      if (!pausa_) pausa_ = std::make_unique<asio::steady_timer>(fluxo_.get_executor());
      pausa_->expires_after(std::chrono::duration_cast<Relogio::duration>(falta));
      pausa_->async_wait([self = this->shared_from_this()](beast::error_code ec) {
        if (ec) return;
        // Throttled, not silent: the member is sending.
        self->ultimo_ = Relogio::now();
        self->processa();
      });
      return;
    }
    auto dados = buf_.data();
    Quadro q = leitor_.Proximo(static_cast<char*>(dados.data()), dados.size());
    switch (q.tipo) {
      case Quadro::Falta:
        faltam_ = q.faltam;
        return le();
      case Quadro::Erro:
      case Quadro::Fechamento:
        // Nothing after it is read. A close is answered with its own code; broken rules get
        // theirs. Either way the connection ends once that close is out.
        fechouRecebido_ = true;
        if (!encerrar_) {
          fecha(q.codigo);
        } else if (fechouEnviado_ && !escrevendo_) {
          fechaSocket();
        }
        return processa();
      case Quadro::Texto:
      case Quadro::Binario:
        fichas_ -= 1;
        n_.metricas.BytesRecebidos += q.carga.size();
        if (q.tipo == Quadro::Texto && vinculada_) recebeTexto(q.carga);
        break;
      case Quadro::Ping:
        poe(kOpPong, NovoTexto(std::string(q.carga)));
        break;
      case Quadro::Parte:
      case Quadro::Pong:
        break;
    }
    ultimo_ = agora;
    buf_.consume(q.consumidos);
  }
}

template <class Fluxo>
void Sessao<Fluxo>::recebeTexto(std::string_view texto) {
  if (texto == kBatida) {
    Envia(respostaBatida());
  } else if (auto m = LeMensagemCliente(texto)) {
    if (m->Tipo == TipoMensagem::GrandeDemais) {
      ++n_.metricas.MensagensGrandes;
      return fecha(kFechaGrandeDemais);
    }
    n_.salas.Recebe(this, p_.Sala, p_.Membro, *m);
  }
}

template <class Fluxo>
void Sessao<Fluxo>::Envia(Texto texto) {
  // Nothing new is started while the relay is going down.
  if (acabou_ || encerrar_ || !aberta_ || n_.Parando()) return;
  poe(kOpTexto, std::move(texto));
}

template <class Fluxo>
void Sessao<Fluxo>::somaFila(size_t b) {
  filaBytes_ += b;
  n_.filaBytes += b;
}

template <class Fluxo>
void Sessao<Fluxo>::tiraFila(size_t b) {
  filaBytes_ -= b;
  n_.filaBytes -= b;
}

template <class Fluxo>
void Sessao<Fluxo>::soltaFila() {
  tiraFila(filaBytes_);
  fila_ = {};
  enviados_ = 0;
  n_.Leve(this);
}

template <class Fluxo>
void Sessao<Fluxo>::pesa() {
  if (fila_.size() - enviados_ >= 2) {
    n_.Pesada(this);
  } else {
    n_.Leve(this);
  }
}

template <class Fluxo>
void Sessao<Fluxo>::poe(uint8_t opcode, Texto carga) {
  if (acabou_ || encerrar_) return;
  const size_t b = carga->size();
  if (filaBytes_ + b > n_.cfg.MaxFila) {
    // A reader this slow is gone or hostile.
    ++n_.metricas.LeitoresLentos;
    return Descarta();
  }
  // Past the relay's budget the longest queue goes, this one too when it is the longest; a
  // reader with nothing waiting beyond what is being written is keeping up and always takes one.
  while (n_.filaBytes + b > n_.orcamentoFilas) {
    Viva* maior = n_.MaiorFila();
    if (!maior) break;
    ++n_.metricas.ForaDoOrcamento;
    if (maior == this || maior->NaFila() <= filaBytes_ + b) return Descarta();
    maior->Descarta();
  }
  somaFila(b);
  fila_.push_back({opcode, std::move(carga)});
  pesa();
  escreve();
}

template <class Fluxo>
void Sessao<Fluxo>::Descarta() {
  if (acabou_) return;
  encerrar_ = true;
  // Called from inside the registry, so the drop itself happens later, outside it. A frame
  // being written still reads from its message, which stays until the write ends.
  if (escrevendo_ && enviados_ < fila_.size()) {
    for (size_t i = enviados_ + 1; i < fila_.size(); ++i)
      tiraFila(fila_[i].carga->size());
    fila_.resize(enviados_ + 1);
    n_.Leve(this);
  } else {
    soltaFila();
  }
  asio::post(fluxo_.get_executor(), [self = this->shared_from_this()] { self->Corta(); });
}

template <class Fluxo>
void Sessao<Fluxo>::escreve() {
  if (escrevendo_ || acabou_ || !aberta_) return;
  if (enviados_ == fila_.size()) {
    // Idle again: what a burst made room for goes back.
    if (fila_.capacity() > 4) {
      fila_ = {};
    } else {
      fila_.clear();
    }
    enviados_ = 0;
    if (!encerrar_ || fechouEnviado_) return;
    fechouEnviado_ = true;
    cab_[0] = 0x80 | kOpFechamento;
    cab_[1] = codigo_ ? 2 : 0;
    cab_[2] = static_cast<uint8_t>(codigo_ >> 8);
    cab_[3] = static_cast<uint8_t>(codigo_);
    escrevendo_ = true;
    asio::async_write(fluxo_, asio::buffer(cab_.data(), codigo_ ? 4 : 2),
                      [self = this->shared_from_this()](beast::error_code ec, size_t) {
                        self->escrevendo_ = false;
                        // Else the member's close is awaited, within the closing deadline.
                        if (ec || self->fechouRecebido_) self->fechaSocket();
                      });
    return;
  }
  escrevendo_ = true;
  const Saida& s = fila_[enviados_];
  size_t k = CabecalhoQuadro(s.opcode, s.carga->size(), cab_);
  std::array<asio::const_buffer, 2> partes{asio::buffer(cab_.data(), k), asio::buffer(*s.carga)};
  asio::async_write(fluxo_, partes,
                    [self = this->shared_from_this()](beast::error_code ec, size_t) {
                      self->escrevendo_ = false;
                      if (ec || self->acabou_) {
                        // The queue outlives an end that came while it was being written.
                        self->soltaFila();
                        return self->Corta();
                      }
                      auto& s = self->fila_[self->enviados_];
                      self->tiraFila(s.carga->size());
                      if (s.opcode == kOpTexto) self->n_.metricas.BytesEnviados += s.carga->size();
                      s.carga.reset();
                      ++self->enviados_;
                      self->pesa();
                      self->escreve();
                    });
}

template <class Fluxo>
void Sessao<Fluxo>::fecha(uint16_t codigo) {
  if (encerrar_) return;
  encerrar_ = true;
  codigo_ = codigo;
  fechandoDesde_ = Relogio::now();
  armaSilencio();
  escreve();
}

template <class Fluxo>
void Sessao<Fluxo>::Encerra() {
  vinculada_ = false;
  fecha(kFechaNormal);
}

template <class Fluxo>
void Sessao<Fluxo>::Desliga() {
  if (!aberta_) return Corta();
  fecha(kFechaSaindo);
}

template <class Fluxo>
void Sessao<Fluxo>::Corta() {
  if (acabou_) return;
  fechaSocket();
}

template <class Fluxo>
void Sessao<Fluxo>::armaSilencio() {
  auto prazo = [this] {
    auto p = ultimo_ + std::chrono::duration_cast<Relogio::duration>(n_.Limite());
    // The upgrade answer and the closing handshake have the request's deadline.
    if (!aberta_ || encerrar_) {
      p = std::min(
          p, fechandoDesde_ + std::chrono::duration_cast<Relogio::duration>(n_.cfg.PrazoPedido));
    }
    return p;
  };
  silencio_.expires_at(prazo());
  silencio_.async_wait([self = this->shared_from_this(), prazo](beast::error_code ec) {
    if (ec || self->acabou_) return;
    // Silent too long: lost, as if its network had gone. No close handshake with the dead.
    if (Relogio::now() >= prazo()) return self->Corta();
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
  // A write in flight still reads from its frame; the queue goes when it is done.
  if (!escrevendo_) soltaFila();
}

template <class Fluxo>
void Sessao<Fluxo>::fechaSocket() {
  // After both close frames, TLS says goodbye too.
  if constexpr (std::is_same_v<Fluxo, FluxoTls>) {
    if (fechouEnviado_ && fechouRecebido_) fluxo_.Encerra();
  }
  beast::error_code ignorado;
  beast::get_lowest_layer(fluxo_).close(ignorado);
}

template class Sessao<FluxoTcp>;
template class Sessao<FluxoTls>;

}  // namespace tarvex::relay
