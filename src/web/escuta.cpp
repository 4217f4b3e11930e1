// The loopback server's transport on Boost.Beast: one network thread for every connection, so a
// connection that only waits costs a socket and never a thread; the handlers run on a small
// pool, so a slow one (a check for updates) holds up nobody else.
#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "web/porta_exclusiva.h"
#include "web/resposta.h"
#include "web/servidor.h"

namespace tarvex {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr auto kPrazoPedido = std::chrono::seconds(10);  // to read a request, headers first
// Connections waiting for a request; past it one goes: the oldest that never sent the key,
// else the oldest of all. A page elsewhere can open as many as it likes; it cannot send the key.
constexpr size_t kMaxEsperando = 64;
constexpr size_t kMaxCabecalho = 16 * 1024;
constexpr size_t kMaxCorpo = 1024 * 1024;

int valorHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; in a query '+' is a space too.
std::string decodifica(std::string_view s, bool maisEspaco) {
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int a = valorHex(s[i + 1]), b = valorHex(s[i + 2]);
      if (a >= 0 && b >= 0) {
        r += static_cast<char>(a * 16 + b);
        i += 2;
        continue;
      }
    }
    r += (maisEspaco && s[i] == '+') ? ' ' : s[i];
  }
  return r;
}

// A request that does not parse (as opposed to a connection that ended or timed out).
bool pedidoInvalido(const beast::error_code& ec) {
  return &ec.category() == &http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

Pedido pedidoDe(const http::request<http::string_body>& req) {
  Pedido p;
  auto vista = [](auto v) { return std::string_view(v.data(), v.size()); };
  p.metodo = std::string(vista(req.method_string()));
  const std::string_view alvo = vista(req.target());
  const size_t q = alvo.find('?');
  p.caminho = decodifica(alvo.substr(0, q), false);
  if (q != std::string_view::npos) {
    std::string_view resto = alvo.substr(q + 1);
    while (!resto.empty()) {
      const size_t e = resto.find('&');
      std::string_view par = resto.substr(0, e);
      const size_t igual = par.find('=');
      if (!par.empty()) {
        p.parametros.emplace_back(
            decodifica(par.substr(0, igual), true),
            igual == std::string_view::npos ? "" : decodifica(par.substr(igual + 1), true));
      }
      if (e == std::string_view::npos) break;
      resto.remove_prefix(e + 1);
    }
  }
  if (auto h = req.find(http::field::host); h != req.end()) p.host = vista(h->value());
  if (auto t = req.find("X-Token"); t != req.end()) p.token = vista(t->value());
  p.corpo = req.body();
  return p;
}

}  // namespace

struct ServidorWeb::Impl {
  class Conexao;

  asio::io_context io{1};
  tcp::acceptor aceitador{io};
  asio::thread_pool trabalho{std::clamp(std::thread::hardware_concurrency(), 2u, 4u)};
  Manipulador h;
  // Connections waiting for their next request, oldest first: [0] those that never sent a
  // request with the key, [1] those that did. The network thread's alone.
  std::list<std::weak_ptr<Conexao>> esperando[2];

  size_t quantosEsperam() const { return esperando[0].size() + esperando[1].size(); }
  void aceita();
};

class ServidorWeb::Impl::Conexao : public std::enable_shared_from_this<Conexao> {
 public:
  Conexao(tcp::socket s, Impl& servidor) : stream_(std::move(s)), servidor_(servidor) {}

  void le() {
    parser_.emplace();
    parser_->header_limit(kMaxCabecalho);
    parser_->body_limit(kMaxCorpo);
    stream_.expires_after(kPrazoPedido);
    fila_ = chaveCerta_ ? 1 : 0;
    onde_ = servidor_.esperando[fila_].insert(servidor_.esperando[fila_].end(), weak_from_this());
    naFila_ = true;
    http::async_read(stream_, buffer_, *parser_,
                     [eu = shared_from_this()](beast::error_code ec, size_t) { eu->lido(ec); });
  }

  // Makes room for a newer connection.
  void dispensa() {
    saiDaFila();
    fecha();
  }

 private:
  void saiDaFila() {
    if (!naFila_) return;
    servidor_.esperando[fila_].erase(onde_);
    naFila_ = false;
  }

  void lido(beast::error_code ec) {
    saiDaFila();
    if (ec) {
      if (pedidoInvalido(ec)) return responde(respostaErro(400, "pedido inválido"), false, 11);
      return fecha();
    }
    stream_.expires_never();
    http::request<http::string_body> req = parser_->release();
    const bool manter = req.keep_alive();
    const unsigned versao = req.version();
    asio::post(servidor_.trabalho, [eu = shared_from_this(), p = pedidoDe(req), manter, versao] {
      Resposta r = eu->servidor_.h(p);
      asio::post(eu->stream_.get_executor(), [eu, r = std::move(r), manter, versao]() mutable {
        if (r.chaveCerta) eu->chaveCerta_ = true;
        eu->responde(std::move(r), manter, versao);
      });
    });
  }

  void responde(Resposta r, bool manter, unsigned versao) {
    auto res = std::make_shared<http::response<http::string_body>>(
        static_cast<http::status>(r.status), versao);
    for (auto& [k, v] : r.cabecalhos)
      res->set(k, v);
    res->body() = std::move(r.corpo);
    res->keep_alive(manter);
    res->prepare_payload();
    stream_.expires_after(kPrazoPedido);
    http::async_write(stream_, *res, [eu = shared_from_this(), res](beast::error_code ec, size_t) {
      if (ec || !res->keep_alive()) return eu->fecha();
      eu->le();
    });
  }

  void fecha() {
    beast::error_code ignorado;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignorado);
    stream_.close();
  }

  beast::tcp_stream stream_;
  Impl& servidor_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::list<std::weak_ptr<Conexao>>::iterator onde_;
  int fila_ = 0;
  bool naFila_ = false;
  bool chaveCerta_ = false;  // the network thread's, like the queues
};

void ServidorWeb::Impl::aceita() {
  aceitador.async_accept([this](beast::error_code ec, tcp::socket s) {
    if (ec == asio::error::operation_aborted) return;
    if (!ec) {
      // Idle connections cannot fill the server: past the cap the one waiting longest goes,
      // one that showed the key only when no other is left.
      while (quantosEsperam() >= kMaxEsperando) {
        auto& fila = esperando[0].empty() ? esperando[1] : esperando[0];
        if (auto velha = fila.front().lock()) {
          velha->dispensa();
        } else {
          fila.pop_front();
        }
      }
      std::make_shared<Conexao>(std::move(s), *this)->le();
    }
    aceita();
  });
}

ServidorWeb::ServidorWeb() : impl_(std::make_unique<Impl>()) {}

ServidorWeb::~ServidorWeb() {
  Para();
  impl_->trabalho.join();
}

int ServidorWeb::Abre(int primeira, int ultima) {
  const auto local = asio::ip::make_address_v4("127.0.0.1");
  auto tenta = [&](int porta) {
    beast::error_code ec;
    tcp::acceptor& a = impl_->aceitador;
    a.open(tcp::v4(), ec);
    if (!ec) ec = PortaExclusiva(a);
    if (!ec) a.bind(tcp::endpoint(local, static_cast<unsigned short>(porta)), ec);
    if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) {
      const int dada = a.local_endpoint(ec).port();
      if (!ec) return dada;
    }
    beast::error_code ignorado;
    a.close(ignorado);
    return 0;
  };
  for (int porta = primeira; porta <= ultima; ++porta) {
    if (int p = tenta(porta)) return p;
  }
  // Port 0: whatever the system has free. porta.txt names it for the next copy.
  return tenta(0);
}

void ServidorWeb::Serve(Manipulador h) {
  impl_->h = std::move(h);
  impl_->aceita();
  impl_->io.run();
}

void ServidorWeb::Para() {
  impl_->io.stop();
}

}  // namespace tarvex
