#include "relay/servidor.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <future>
#include <mutex>
#include <thread>

#include "relay/herdar.h"
#include "relay/nucleo.h"
#include "relay/painel.h"
#include "relay/recepcao.h"

namespace tarvex::relay {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

struct Relay::Impl {
  explicit Impl(ConfigRelay cfg)
      : n(std::move(cfg)), aceitador(io), painel(io), varredura(io), relatorio(io), espera(io) {}

  void aceita() {
    aceitador.async_accept([this](boost::system::error_code ec, tcp::socket s) {
      if (!aceitador.is_open() || n.parando) return;
      if (ec) {
        // Out of descriptors, most likely: try again shortly instead of spinning.
        espera.expires_after(100ms);
        espera.async_wait([this](boost::system::error_code e) {
          if (!e) aceita();
        });
        return;
      }
      if (n.vivas.size() >= n.cfg.MaxConexoes) {
        ++n.metricas.LimiteConexoes;
        boost::system::error_code ignorado;
        s.close(ignorado);
      } else {
        boost::system::error_code ignorado;
        NaoHerdar(s.native_handle());
        s.set_option(tcp::no_delay(true), ignorado);
        RecebeConexao(n, std::move(s));
      }
      aceita();
    });
  }

  void aceitaPainel() {
    painel.async_accept([this](boost::system::error_code ec, tcp::socket s) {
      if (!painel.is_open() || n.parando) return;
      if (!ec) {
        NaoHerdar(s.native_handle());
        AtendePainel(n, std::move(s));
      }
      aceitaPainel();
    });
  }

  void varre() {
    // Often enough that a room outlives its expiry by a quarter of it at most.
    auto passo = std::clamp<Duracao>(n.cfg.Expiracao / 4, 100ms, std::chrono::hours(1));
    varredura.expires_after(passo);
    varredura.async_wait([this](boost::system::error_code ec) {
      if (ec) return;
      n.salas.Varre();
      varre();
    });
  }

  void relata() {
    relatorio.expires_after(n.cfg.Relatorio);
    relatorio.async_wait([this](boost::system::error_code ec) {
      if (ec) return;
      linhaContagens();
      relata();
    });
  }

  void linhaContagens() {
    auto c = n.salas.Conta();
    n.registro.Linha("salas=" + std::to_string(c.Salas) + " membros=" + std::to_string(c.Membros) +
                     " conectados=" + std::to_string(c.Conectados) +
                     " conexoes=" + std::to_string(n.vivas.size()));
  }

  // Shutdown: the thread stops as soon as every connection has gone; whoever is still there
  // after a second is cut, and after two the thread stops regardless.
  void fecha(int passo) {
    if (n.vivas.empty() || passo >= 40) return io.stop();
    if (passo == 20) {
      std::vector<Viva*> resto(n.vivas.begin(), n.vivas.end());
      for (Viva* v : resto) {
        if (n.vivas.count(v)) v->Corta();
      }
    }
    espera.expires_after(50ms);
    espera.async_wait([this, passo](boost::system::error_code) { fecha(passo + 1); });
  }

  // Runs f on the network thread and waits for its answer (bounded, in case it has stopped).
  template <class F>
  auto naRede(F f) -> decltype(f()) {
    auto tarefa = std::make_shared<std::packaged_task<decltype(f())()>>(std::move(f));
    auto futuro = tarefa->get_future();
    asio::post(io, [tarefa] { (*tarefa)(); });
    if (futuro.wait_for(5s) != std::future_status::ready) return {};
    return futuro.get();
  }

  Nucleo n;
  asio::io_context io{1};
  tcp::acceptor aceitador, painel;
  asio::steady_timer varredura, relatorio, espera;
  uint16_t porta = 0, portaPainel = 0;
  std::thread fio;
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
  boost::system::error_code ec;
  auto endereco = asio::ip::make_address(i.n.cfg.Host, ec);
  if (ec) return R::Falha("endereço inválido: " + i.n.cfg.Host);
  if (!i.n.cfg.Certificado.empty()) {
    i.n.tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    i.n.tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                         asio::ssl::context::no_tlsv1_1);
    // An idle connection gives its record buffers back; resumption rides on tickets, so no
    // server-side cache keeps a session per connection.
    SSL_CTX_set_mode(i.n.tls->native_handle(), SSL_MODE_RELEASE_BUFFERS);
    SSL_CTX_set_session_cache_mode(i.n.tls->native_handle(), SSL_SESS_CACHE_OFF);
    i.n.tls->use_certificate_chain_file(i.n.cfg.Certificado, ec);
    if (ec) return R::Falha("certificado: " + ec.message());
    i.n.tls->use_private_key_file(i.n.cfg.Chave, asio::ssl::context::pem, ec);
    if (ec) return R::Falha("chave: " + ec.message());
  }
  tcp::endpoint ponto(endereco, i.n.cfg.Porta);
  i.aceitador.open(ponto.protocol(), ec);
  if (!ec) NaoHerdar(i.aceitador.native_handle());
  if (!ec) i.aceitador.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) i.aceitador.bind(ponto, ec);
  if (!ec) i.aceitador.listen(asio::socket_base::max_listen_connections, ec);
  if (ec)
    return R::Falha("escutar em " + i.n.cfg.Host + ":" + std::to_string(i.n.cfg.Porta) + ": " +
                    ec.message());
  i.porta = i.aceitador.local_endpoint(ec).port();
  if (i.n.cfg.PortaMetricas) {
    tcp::endpoint ondePainel(asio::ip::make_address(i.n.cfg.HostMetricas, ec),
                             *i.n.cfg.PortaMetricas);
    if (!ec) i.painel.open(ondePainel.protocol(), ec);
    if (!ec) NaoHerdar(i.painel.native_handle());
    if (!ec) i.painel.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) i.painel.bind(ondePainel, ec);
    if (!ec) i.painel.listen(64, ec);
    if (ec) {
      return R::Falha("métricas em " + i.n.cfg.HostMetricas + ":" +
                      std::to_string(*i.n.cfg.PortaMetricas) + ": " + ec.message());
    }
    i.portaPainel = i.painel.local_endpoint(ec).port();
    i.aceitaPainel();
    i.n.registro.Linha("métricas em " + i.n.cfg.HostMetricas + ":" + std::to_string(i.portaPainel));
  }
  i.aceita();
  i.varre();
  i.relata();
  i.n.registro.Linha("escutando em " + i.n.cfg.Host + ":" + std::to_string(i.porta) +
                     (i.n.tls ? " (wss)" : " (ws)"));
  i.fio = std::thread([&i] { i.io.run(); });
  return std::unique_ptr<Relay>(new Relay(std::move(impl)));
}

uint16_t Relay::Porta() const {
  return impl_->porta;
}

uint16_t Relay::PortaMetricas() const {
  return impl_->portaPainel;
}

void Relay::Para() {
  std::call_once(impl_->parou, [this] {
    Impl& i = *impl_;
    asio::post(i.io, [&i] {
      i.n.parando = true;
      boost::system::error_code ignorado;
      i.aceitador.close(ignorado);
      i.painel.close(ignorado);
      i.varredura.cancel();
      i.relatorio.cancel();
      i.espera.cancel();
      i.linhaContagens();
      // Copied: a connection may end, and leave the set, while it is being told.
      std::vector<Viva*> todas(i.n.vivas.begin(), i.n.vivas.end());
      for (Viva* v : todas) {
        if (i.n.vivas.count(v)) v->Desliga();
      }
      i.fecha(0);
    });
    if (i.fio.joinable()) i.fio.join();
    i.n.registro.Linha("parado");
  });
}

void Relay::MudaIntervalo(Duracao intervalo) {
  Impl& i = *impl_;
  // Clients ignore anything shorter than half a second.
  intervalo = std::max<Duracao>(intervalo, 500ms);
  i.naRede([&i, intervalo] {
    i.n.cfg.Intervalo = intervalo;
    i.n.salas.ATodos(NovoTexto(MsgIntervalo(i.n.IntervaloMs())));
    for (Viva* v : i.n.vivas)
      v->NovoLimite();
    return true;
  });
}

Contagens Relay::Conta() {
  Impl& i = *impl_;
  return i.naRede([&i] { return i.n.salas.Conta(); });
}

bool Relay::Conhece(std::string_view sala) {
  Impl& i = *impl_;
  std::string s(sala);
  return i.naRede([&i, s] { return i.n.salas.Conhece(s); });
}

}  // namespace tarvex::relay
