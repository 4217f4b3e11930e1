#include "relay/servidor.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <csignal>
#include <future>
#include <mutex>
#include <thread>

#include "relay/fonte.h"
#include "relay/herdar.h"
#include "relay/nucleo.h"
#include "relay/painel.h"
#include "relay/recepcao.h"

namespace tarvex::relay {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// Bytes of kernel buffer each way per connection (the kernel doubles it for its bookkeeping).
constexpr int kBufferSocket = 64 << 10;

// The sweep of expired rooms: a quarter of the shortest expiry, within these bounds.
constexpr Duracao kVarreduraMinima = 100ms;
constexpr Duracao kVarreduraMaxima = std::chrono::hours(1);
// Shutdown looks at what is left this often; after kCorteEm steps the stragglers are cut,
// after kFimEm the thread stops regardless (one and two seconds).
constexpr auto kPassoFecho = 50ms;
constexpr int kCorteEm = 20, kFimEm = 40;
// A failed accept (out of descriptors, most likely) is tried again this much later.
constexpr auto kNovaAceitacao = 100ms;
// A question to a network thread that has stopped gets no answer within this.
constexpr auto kEsperaFio = 5s;

// One network thread with its loop's timers.
struct Fio {
  Fio(Comum& c, size_t i) : n(c, i), varredura(n.io), espera(n.io) {}

  void varre() {
    // Often enough that a room outlives its expiry by a quarter of it at most.
    auto menor = std::min(n.cfg.Expiracao, n.cfg.ExpiracaoSemEncontro);
    auto passo = std::clamp<Duracao>(menor / 4, kVarreduraMinima, kVarreduraMaxima);
    varredura.expires_after(passo);
    varredura.async_wait([this](boost::system::error_code ec) {
      if (ec) return;
      n.salas.Varre();
      varre();
    });
  }

  // Shutdown: the thread stops as soon as its connections have gone; whoever is still there
  // after a second is cut, and after two the thread stops regardless.
  void fecha(int passo) {
    if (n.vivas.empty() || passo >= kFimEm) return n.io.stop();
    if (passo == kCorteEm) {
      std::vector<Viva*> resto(n.vivas.begin(), n.vivas.end());
      for (Viva* v : resto) {
        if (n.vivas.count(v)) v->Corta();
      }
    }
    espera.expires_after(kPassoFecho);
    espera.async_wait([this, passo](boost::system::error_code) { fecha(passo + 1); });
  }

  void desliga() {
    varredura.cancel();
    // Copied: a connection may end, and leave the set, while it is being told.
    std::vector<Viva*> todas(n.vivas.begin(), n.vivas.end());
    for (Viva* v : todas) {
      if (n.vivas.count(v)) v->Desliga();
    }
    fecha(0);
  }

  Nucleo n;
  asio::steady_timer varredura, espera;
  std::thread t;
};

}  // namespace

struct Relay::Impl {
  explicit Impl(ConfigRelay cfg) : comum(std::move(cfg)) {
    size_t quantos = comum.cfg.Fios;
    if (quantos == 0) quantos = std::max(1u, std::thread::hardware_concurrency());
    comum.quantosFios = quantos;
    for (size_t i = 0; i < quantos; ++i) {
      fios.push_back(std::make_unique<Fio>(comum, i));
      comum.fios.push_back(&fios.back()->n);
    }
    primeiro = &*fios.front();
    aceitador.emplace(primeiro->n.io);
    painel.emplace(primeiro->n.io);
    relatorio.emplace(primeiro->n.io);
    espera.emplace(primeiro->n.io);
  }

  // On the first thread; each new socket belongs to the next thread in turn, which reads its
  // request.
  void aceita() {
    Fio& dono = *fios[proximo];
    proximo = (proximo + 1) % fios.size();
    aceitador->async_accept(dono.n.io, [this, &dono](boost::system::error_code ec, tcp::socket s) {
      if (!aceitador->is_open() || comum.parando) return;
      if (ec) {
        // Out of descriptors, most likely: try again shortly instead of spinning.
        espera->expires_after(kNovaAceitacao);
        espera->async_wait([this](boost::system::error_code e) {
          if (!e) aceita();
        });
        return;
      }
      boost::system::error_code e;
      auto par = s.remote_endpoint(e).address();
      bool doProxy = !e && Contem(comum.cfg.Proxies, par);
      VagaFonte vaga;
      if (comum.conexoes >= comum.cfg.MaxConexoes) {
        ++primeiro->n.metricas.LimiteConexoes;
        s.close(e);
      } else if (!e && !doProxy && !comum.limites.Conecta(FonteDe(par))) {
        // One source holding all it may: not even read.
        ++primeiro->n.metricas.ConexoesPorFonte;
        s.close(e);
      } else {
        if (!e && !doProxy) vaga = VagaFonte(&comum.limites, FonteDe(par));
        NaoHerdar(s.native_handle());
        s.set_option(tcp::no_delay(true), e);
        asio::post(dono.n.io,
                   [&n = dono.n, s = std::move(s), vaga = std::move(vaga), doProxy]() mutable {
                     RecebeConexao(n, std::move(s), std::move(vaga), doProxy);
                   });
      }
      aceita();
    });
  }

  void aceitaPainel() {
    painel->async_accept([this](boost::system::error_code ec, tcp::socket s) {
      if (!painel->is_open() || comum.parando) return;
      if (!ec) {
        NaoHerdar(s.native_handle());
        AtendePainel(comum, std::move(s));
      }
      aceitaPainel();
    });
  }

  void relata() {
    relatorio->expires_after(comum.cfg.Relatorio);
    relatorio->async_wait([this](boost::system::error_code ec) {
      if (ec) return;
      linhaContagens();
      relata();
    });
  }

  void linhaContagens() {
    auto c = comum.SomaContagens();
    auto m = comum.SomaMetricas();
    comum.registro.Linha(
        "salas=" + std::to_string(c.Salas) + " membros=" + std::to_string(c.Membros) +
        " conectados=" + std::to_string(c.Conectados) +
        " conexoes=" + std::to_string(comum.conexoes.load()) +
        " fios=" + std::to_string(fios.size()) + " cedidas=" + std::to_string(c.Cedidas) +
        " recusas_fonte=" + std::to_string(m.ConexoesPorFonte.Le()) + "/" +
        std::to_string(m.PedidosPorFonte.Le()) + "/" + std::to_string(m.SalasPorFonte.Le()) +
        " fila_bytes=" + std::to_string(c.BytesNaFila) +
        " leitores_lentos=" + std::to_string(m.LeitoresLentos.Le() + m.ForaDoOrcamento.Le()) +
        " grandes=" + std::to_string(m.MensagensGrandes.Le()));
  }

  // Runs f on thread `fio` and waits for its answer (bounded, in case it has stopped).
  template <class F>
  auto naRede(Fio& fio, F f) -> decltype(f()) {
    auto tarefa = std::make_shared<std::packaged_task<decltype(f())()>>(std::move(f));
    auto futuro = tarefa->get_future();
    asio::post(fio.n.io, [tarefa] { (*tarefa)(); });
    if (futuro.wait_for(kEsperaFio) != std::future_status::ready) return {};
    return futuro.get();
  }

  Comum comum;
  std::vector<std::unique_ptr<Fio>> fios;
  Fio* primeiro = nullptr;
  // On the first thread.
  std::optional<tcp::acceptor> aceitador, painel;
  std::optional<asio::steady_timer> relatorio, espera;
  size_t proximo = 0;
  uint16_t porta = 0, portaPainel = 0;
  std::once_flag parou;
};

Relay::Relay(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Relay::~Relay() {
  Para();
}

Resultado<std::unique_ptr<Relay>> Relay::Inicia(ConfigRelay cfg) {
  using R = Resultado<std::unique_ptr<Relay>>;
  auto impl = std::make_unique<Impl>(std::move(cfg));
  Impl& i = *impl;
  const ConfigRelay& c = i.comum.cfg;
  boost::system::error_code ec;
  auto endereco = asio::ip::make_address(c.Host, ec);
  if (ec) return R::Falha("endereço inválido: " + c.Host);
  if (!c.Certificado.empty()) {
    auto& tls = i.comum.tls;
    tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                     asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                     asio::ssl::context::no_tlsv1_1);
    // An idle connection gives its record buffers back; resumption rides on tickets, so no
    // server-side cache keeps a session per connection. Writes go out a record at a time from
    // a buffer gathered afresh on each try.
    SSL_CTX_set_mode(tls->native_handle(), SSL_MODE_RELEASE_BUFFERS |
                                               SSL_MODE_ENABLE_PARTIAL_WRITE |
                                               SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_session_cache_mode(tls->native_handle(), SSL_SESS_CACHE_OFF);
    tls->use_certificate_chain_file(c.Certificado, ec);
    if (ec) return R::Falha("certificado: " + ec.message());
    tls->use_private_key_file(c.Chave, asio::ssl::context::pem, ec);
    if (ec) return R::Falha("chave: " + ec.message());
    // OpenSSL writes to the socket with plain send(): a peer gone mid-write must not end the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
  }
  tcp::endpoint ponto(endereco, c.Porta);
  auto& aceitador = *i.aceitador;
  aceitador.open(ponto.protocol(), ec);
  if (!ec) NaoHerdar(aceitador.native_handle());
  if (!ec) aceitador.set_option(tcp::acceptor::reuse_address(true), ec);
  // Every accepted socket inherits these: the kernel's own buffers for a reader that does not
  // read (or a sender held back by the rate) stay a few frames deep instead of growing to
  // megabytes outside the relay's queue budget. Plenty for messages of at most 4 KiB.
  if (!ec) aceitador.set_option(asio::socket_base::send_buffer_size(kBufferSocket), ec);
  if (!ec) aceitador.set_option(asio::socket_base::receive_buffer_size(kBufferSocket), ec);
  if (!ec) aceitador.bind(ponto, ec);
  if (!ec) aceitador.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    return R::Falha("escutar em " + c.Host + ":" + std::to_string(c.Porta) + ": " + ec.message());
  }
  i.porta = aceitador.local_endpoint(ec).port();
  if (c.PortaMetricas) {
    auto& painel = *i.painel;
    tcp::endpoint ondePainel(asio::ip::make_address(c.HostMetricas, ec), *c.PortaMetricas);
    if (!ec) painel.open(ondePainel.protocol(), ec);
    if (!ec) NaoHerdar(painel.native_handle());
    if (!ec) painel.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) painel.bind(ondePainel, ec);
    if (!ec) painel.listen(64, ec);
    if (ec) {
      return R::Falha("métricas em " + c.HostMetricas + ":" + std::to_string(*c.PortaMetricas) +
                      ": " + ec.message());
    }
    i.portaPainel = painel.local_endpoint(ec).port();
    i.aceitaPainel();
    i.comum.registro.Linha("métricas em " + c.HostMetricas + ":" + std::to_string(i.portaPainel));
  }
  i.aceita();
  i.relata();
  i.comum.registro.Linha("escutando em " + c.Host + ":" + std::to_string(i.porta) +
                         (i.comum.tls ? " (wss)" : " (ws)") + " com " +
                         std::to_string(i.fios.size()) +
                         (i.fios.size() == 1 ? " thread" : " threads"));
  for (auto& f : i.fios) {
    f->varre();
    f->t = std::thread([&n = f->n] { n.io.run(); });
  }
  return std::unique_ptr<Relay>(new Relay(std::move(impl)));
}

uint16_t Relay::Porta() const {
  return impl_->porta;
}

uint16_t Relay::PortaMetricas() const {
  return impl_->portaPainel;
}

size_t Relay::Fios() const {
  return impl_->fios.size();
}

void Relay::Para() {
  std::call_once(impl_->parou, [this] {
    Impl& i = *impl_;
    i.comum.parando = true;
    asio::post(i.primeiro->n.io, [&i] {
      boost::system::error_code ignorado;
      i.aceitador->close(ignorado);
      i.painel->close(ignorado);
      i.relatorio->cancel();
      i.espera->cancel();
      i.linhaContagens();
    });
    for (auto& f : i.fios) {
      asio::post(f->n.io, [&fio = *f] { fio.desliga(); });
    }
    for (auto& f : i.fios) {
      if (f->t.joinable()) f->t.join();
    }
    i.comum.registro.Linha("parado");
  });
}

void Relay::MudaIntervalo(Duracao intervalo) {
  Impl& i = *impl_;
  // Clients ignore anything shorter than half a second.
  intervalo = std::max<Duracao>(intervalo, 500ms);
  for (auto& f : i.fios) {
    i.naRede(*f, [&n = f->n, intervalo] {
      n.cfg.Intervalo = intervalo;
      n.salas.ATodos(NovoTexto(MsgIntervalo(n.IntervaloMs())));
      for (Viva* v : n.vivas)
        v->NovoLimite();
      return true;
    });
  }
}

Contagens Relay::Conta() {
  return impl_->comum.SomaContagens();
}

std::vector<size_t> Relay::FiosComASala(std::string_view sala) {
  Impl& i = *impl_;
  std::string s(sala);
  std::vector<size_t> onde;
  for (auto& f : i.fios) {
    if (i.naRede(*f, [&n = f->n, s] { return n.salas.Conhece(s); })) onde.push_back(f->n.indice);
  }
  return onde;
}

size_t Relay::FioDa(std::string_view sala) const {
  return impl_->comum.FioDa(sala).indice;
}

bool Relay::Conhece(std::string_view sala) {
  Impl& i = *impl_;
  std::string s(sala);
  Fio& fio = *i.fios[FioDa(sala)];
  return i.naRede(fio, [&n = fio.n, s] { return n.salas.Conhece(s); });
}

}  // namespace tarvex::relay
