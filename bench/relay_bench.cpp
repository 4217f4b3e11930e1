// tarvex-relay against a relay of the same protocol on npm's ws (bench/relay_ws), side by side
// in one run, all on 127.0.0.1:
//   - memory per idle member, 20,000 members in 5,000 rooms of four (the relay's resident size
//     grown, divided by the members; goal at most 3 KiB, 12 KiB over TLS);
//   - fan-out latency, from one member's send to the third other member's receipt, with 1,000
//     rooms each sending one event a second, then ten (goal: median under 1 ms; real rooms send
//     a few events a day);
//   - fan-out rate, each of the 1,000 rooms sending its next event as soon as the last one
//     reached all three others (goal: 3x ws's on 4 cores);
//   - the time a room of four takes to meet again after the relay is stopped (SIGTERM) and
//     started again, and after it is killed (SIGKILL) and started again; the members try again
//     every 100 ms.
// The relays run pinned to as many cores as --nucleos says (default 4, fewer on a smaller
// machine) and then to 1 (taskset; tarvex-relay gets as many network threads), the members on
// the other cores when there are enough. --tls puts both behind TLS with a certificate made for the
// run. Manual (not in ctest). Run as root, so the descriptor limits can be raised:
//   build/default/bench/relay_bench [--membros N] [--salas-ativas N] [--segundos N]
//                                   [--eventos PER_ROOM_PER_S] [--nucleos N] [--tls]
//                                   [--so-tarvex]
// With --abuso it measures instead honest rooms under attack (see abuso below).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Relogio = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Set once in main: whether the members speak TLS (the relays' certificate is not checked).
bool gTls = false;

// ---------------------------------------------------------------------------------------------
// The relay under test, as a child process.

struct Filho {
  pid_t pid = -1;
  Filho(std::vector<std::string> argv) {
    std::vector<char*> a;
    for (auto& s : argv)
      a.push_back(s.data());
    a.push_back(nullptr);
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_addopen(&acoes, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&acoes, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid, a[0], &acoes, nullptr, a.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&acoes);
  }
  ~Filho() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) return;
      std::this_thread::sleep_for(50ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  // Resident size in KiB.
  long Rss() const {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string l;
    while (std::getline(f, l)) {
      if (l.starts_with("VmRSS:")) return std::stol(l.substr(6));
    }
    return -1;
  }
  // User + system CPU seconds so far.
  double Cpu() const {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), {});
    size_t fim = s.rfind(')');
    if (fim == std::string::npos) return 0;
    std::istringstream in(s.substr(fim + 2));
    std::string campo;
    long ut = 0, st = 0;
    for (int i = 3; i <= 15 && in >> campo; ++i) {
      if (i == 14) ut = std::stol(campo);
      if (i == 15) st = std::stol(campo);
    }
    return static_cast<double>(ut + st) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
};

// A copy of this program holding a slice of the idle members: one process cannot hold them all
// under the usual descriptor limit. It says "conectados N" and holds them until its stdin ends.
struct Ocioso {
  pid_t pid = -1;
  int entrada = -1, saida = -1;
  Ocioso(const std::string& eu, uint16_t porta, size_t primeiro, size_t n) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_adddup2(&acoes, in[0], 0);
    posix_spawn_file_actions_adddup2(&acoes, out[1], 1);
    std::vector<std::string> argv = {eu, "--ociosos", std::to_string(porta),
                                     std::to_string(primeiro), std::to_string(n)};
    if (gTls) argv.push_back("--tls");
    std::vector<char*> a;
    for (auto& x : argv)
      a.push_back(x.data());
    a.push_back(nullptr);
    if (posix_spawn(&pid, eu.c_str(), &acoes, nullptr, a.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&acoes);
    close(in[0]);
    close(out[1]);
    entrada = in[1];
    saida = out[0];
  }
  // The count it connected, once it is done (bounded by its own deadlines).
  size_t Conectados() {
    std::string linha;
    char c;
    while (saida >= 0 && read(saida, &c, 1) == 1 && c != '\n')
      linha += c;
    return linha.starts_with("conectados ") ? std::stoul(linha.substr(11)) : 0;
  }
  ~Ocioso() {
    if (entrada >= 0) close(entrada);
    if (saida >= 0) close(saida);
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
};

uint16_t portaLivre() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return a.local_endpoint().port();
}

bool esperaPorta(uint16_t porta) {
  for (int i = 0; i < 200; ++i) {
    asio::io_context io;
    tcp::socket s(io);
    boost::system::error_code ec;
    s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), porta), ec);
    if (!ec) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Members: Beast WebSocket clients, many per thread.

asio::ssl::context& contextoCliente() {
  static asio::ssl::context c = [] {
    asio::ssl::context c(asio::ssl::context::tls_client);
    c.set_verify_mode(asio::ssl::verify_none);
    return c;
  }();
  return c;
}

class Membro {
 public:
  virtual ~Membro() = default;
  std::function<void(std::string_view)> AoReceber;
  // Connects, upgrades and reads the welcome (given to `pronto`, empty on failure); then keeps
  // reading.
  virtual void Conecta(tcp::endpoint ponto, std::function<void(bool)> pronto) = 0;
  virtual void Envia(std::string t) = 0;
  virtual void Fecha() = 0;
  std::string BoasVindas;
  std::function<void()> AoCair;  // the connection ended after its welcome
  asio::ip::address Origem;      // the local address to connect from (unset: any)
};

template <class Ws>
class MembroDe : public Membro, public std::enable_shared_from_this<MembroDe<Ws>> {
 public:
  template <class... A>
  MembroDe(std::string alvo, A&&... a) : ws_(std::forward<A>(a)...), alvo_(std::move(alvo)) {}

  void Conecta(tcp::endpoint ponto, std::function<void(bool)> pronto) override {
    auto self = this->shared_from_this();
    beast::get_lowest_layer(ws_).expires_after(60s);
    if (!Origem.is_unspecified()) {
      auto& s = beast::get_lowest_layer(ws_).socket();
      beast::error_code e;
      s.open(tcp::v4(), e);
      s.bind(tcp::endpoint(Origem, 0), e);
    }
    beast::get_lowest_layer(ws_).async_connect(ponto, [self, pronto](beast::error_code ec) {
      if (ec) return pronto(false);
      beast::get_lowest_layer(self->ws_).socket().set_option(tcp::no_delay(true), ec);
      if constexpr (std::is_same_v<Ws, websocket::stream<beast::tcp_stream>>) {
        self->aposTls(pronto);
      } else {
        self->ws_.next_layer().async_handshake(asio::ssl::stream_base::client,
                                               [self, pronto](beast::error_code ec) {
                                                 if (ec) return pronto(false);
                                                 self->aposTls(pronto);
                                               });
      }
    });
  }
  void Envia(std::string t) override {
    fila_.push_back(std::move(t));
    if (!escrevendo_) escreve();
  }
  void Fecha() override {
    boost::system::error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

 private:
  void aposTls(std::function<void(bool)> pronto) {
    auto self = this->shared_from_this();
    ws_.async_handshake("127.0.0.1", alvo_, [self, pronto](beast::error_code ec) {
      if (ec) return pronto(false);
      beast::get_lowest_layer(self->ws_).expires_never();
      self->ws_.async_read(self->buf_, [self, pronto](beast::error_code ec, size_t) {
        self->BoasVindas = beast::buffers_to_string(self->buf_.data());
        self->buf_.consume(self->buf_.size());
        pronto(!ec);
        if (!ec) self->le();
      });
    });
  }
  void le() {
    ws_.async_read(buf_, [self = this->shared_from_this()](beast::error_code ec, size_t) {
      if (ec) {
        if (self->AoCair) self->AoCair();
        return;
      }
      auto d = self->buf_.data();
      if (self->AoReceber) {
        self->AoReceber(std::string_view(static_cast<const char*>(d.data()), d.size()));
      }
      self->buf_.consume(self->buf_.size());
      self->le();
    });
  }
  void escreve() {
    escrevendo_ = true;
    ws_.text(true);
    ws_.async_write(asio::buffer(fila_.front()),
                    [self = this->shared_from_this()](beast::error_code ec, size_t) {
                      self->fila_.pop_front();
                      if (ec || self->fila_.empty()) {
                        self->escrevendo_ = false;
                        return;
                      }
                      self->escreve();
                    });
  }

  Ws ws_;
  beast::flat_buffer buf_;
  std::string alvo_;
  std::deque<std::string> fila_;
  bool escrevendo_ = false;
};

std::shared_ptr<Membro> novoMembro(asio::io_context& io, std::string alvo) {
  if (gTls) {
    return std::make_shared<MembroDe<websocket::stream<beast::ssl_stream<beast::tcp_stream>>>>(
        std::move(alvo), io, contextoCliente());
  }
  return std::make_shared<MembroDe<websocket::stream<beast::tcp_stream>>>(std::move(alvo), io);
}

// One thread with its own io_context; a room's members all live on one of them.
struct Fio {
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> guarda = asio::make_work_guard(io);
  std::thread t{[this] { io.run(); }};
  ~Fio() { Para(); }
  void Para() {
    guarda.reset();
    io.stop();
    if (t.joinable()) t.join();
  }
};

std::string perfil(size_t n) {
  static const char* b = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string s(n, 'A');
  for (size_t i = 0; i < n; ++i)
    s[i] = b[(i * 7 + 3) % 64];
  return s;
}

std::string alvo(size_t sala, size_t membro, const std::string& p) {
  char b[128];
  std::snprintf(b, sizeof b, "/v1/sala/%032zx?membro=bench-%011zu&perfil=", sala, membro);
  return b + p;
}

// Connects every member, at most `emVoo` at a time per thread. Returns how many succeeded.
size_t conectaTodos(std::vector<std::unique_ptr<Fio>>& fios,
                    std::vector<std::vector<std::shared_ptr<Membro>>>& porFio, uint16_t porta) {
  tcp::endpoint ponto(asio::ip::address_v4::loopback(), porta);
  std::atomic<size_t> ok = 0, feitos = 0;
  size_t total = 0;
  for (auto& v : porFio)
    total += v.size();
  struct Fila {
    std::vector<std::shared_ptr<Membro>>* membros;
    size_t proximo = 0;
  };
  std::vector<std::shared_ptr<Fila>> filas;
  for (size_t f = 0; f < fios.size(); ++f) {
    auto fila = std::make_shared<Fila>(Fila{&porFio[f]});
    filas.push_back(fila);
    auto* io = &fios[f]->io;
    auto proximo = std::make_shared<std::function<void()>>();
    *proximo = [fila, proximo, ponto, &ok, &feitos] {
      if (fila->proximo >= fila->membros->size()) return;
      auto m = (*fila->membros)[fila->proximo++];
      m->Conecta(ponto, [proximo, &ok, &feitos](bool certo) {
        if (certo) ++ok;
        ++feitos;
        (*proximo)();
      });
    };
    asio::post(*io, [proximo] {
      for (int i = 0; i < 128; ++i)
        (*proximo)();
    });
  }
  auto prazo = Relogio::now() + 180s;
  while (feitos < total && Relogio::now() < prazo)
    std::this_thread::sleep_for(20ms);
  // The functions hold themselves; the members outlive this call, the loops end here.
  for (auto& f : filas)
    f->proximo = f->membros->size();
  return ok;
}

void fechaTodos(std::vector<std::unique_ptr<Fio>>& fios,
                std::vector<std::vector<std::shared_ptr<Membro>>>& porFio) {
  std::atomic<size_t> fechados = 0;
  for (size_t f = 0; f < fios.size(); ++f) {
    asio::post(fios[f]->io, [&porFio, f, &fechados] {
      for (auto& m : porFio[f]) {
        m->AoReceber = nullptr;
        m->Fecha();
      }
      ++fechados;
    });
  }
  while (fechados < fios.size())
    std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(500ms);
  for (auto& v : porFio)
    v.clear();
}

// ---------------------------------------------------------------------------------------------
// The measurements.

// One open-loop run: every room sends `porSala` events a second.
struct Latencia {
  int porSala = 0;
  double mediana = 0, p90 = 0, p99 = 0;  // microseconds
  size_t amostras = 0;
  double cpu = 0;  // the relay's share of one core meanwhile
};

struct Resultado {
  double kibPorMembro = 0;
  size_t conectados = 0;
  std::vector<Latencia> latencias;
  double eventosPorSeg = 0;
};

double percentil(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  size_t k = static_cast<size_t>(p * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return v[k];
}

// A room in the fan-out runs: member 0 sends, 1..3 receive.
struct SalaAtiva {
  explicit SalaAtiva(asio::io_context& io) : timer(io) {}
  std::shared_ptr<Membro> m[4];
  asio::steady_timer timer;
  uint64_t seq = 0;
  std::array<Relogio::time_point, 64> envio{};
  std::array<uint8_t, 64> recebidos{};
  std::array<bool, 64> medido{};  // sent while the abuse benchmark measured
};

struct EstadoFio {
  std::vector<std::unique_ptr<SalaAtiva>> salas;
  Relogio::duration periodo = 100ms;
  std::vector<double> latencias;
  bool medindo = false, fechado = false, ativo = true;
  uint64_t completos = 0;
};

const std::string kEnchimento = perfil(160);

std::string evento(uint64_t seq) {
  return R"({"t":"evento","d":"s)" + std::to_string(seq) + "-" + kEnchimento + "\"}";
}

void envia(SalaAtiva& s) {
  uint64_t seq = ++s.seq;
  s.envio[seq % 64] = Relogio::now();
  s.recebidos[seq % 64] = 0;
  s.m[0]->Envia(evento(seq));
}

void tique(SalaAtiva& s, EstadoFio& e) {
  s.timer.expires_after(e.periodo);
  s.timer.async_wait([&s, &e](beast::error_code ec) {
    if (ec || !e.ativo || e.fechado) return;
    envia(s);
    tique(s, e);
  });
}

Resultado mede(const std::string& eu, const std::string& nome, std::vector<std::string> argv,
               uint16_t porta, size_t membros, size_t salasAtivas, int segundos,
               const std::vector<int>& taxas) {
  Resultado r;
  Filho relay(std::move(argv));
  if (relay.pid <= 0 || !esperaPorta(porta)) {
    std::fprintf(stderr, "%s: did not start\n", nome.c_str());
    return r;
  }
  size_t nFios = std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
  std::vector<std::unique_ptr<Fio>> fios;
  for (size_t i = 0; i < nFios; ++i)
    fios.push_back(std::make_unique<Fio>());

  // Idle members, held by other processes.
  std::this_thread::sleep_for(500ms);
  long antes = relay.Rss();
  const std::string p = perfil(600);  // about the size of a sealed profile
  std::vector<std::vector<std::shared_ptr<Membro>>> porFio(nFios);
  if (membros > 0) {
    constexpr size_t kPorProcesso = 5000;
    std::vector<std::unique_ptr<Ocioso>> ociosos;
    for (size_t i = 0; i < membros; i += kPorProcesso) {
      ociosos.push_back(
          std::make_unique<Ocioso>(eu, porta, i, std::min(kPorProcesso, membros - i)));
    }
    for (auto& o : ociosos)
      r.conectados += o->Conectados();
    std::this_thread::sleep_for(3s);
    long depois = relay.Rss();
    r.kibPorMembro = static_cast<double>(depois - antes) /
                     static_cast<double>(std::max<size_t>(r.conectados, 1));
    std::fprintf(stderr, "%s: %zu idle members, RSS %ld -> %ld KiB\n", nome.c_str(), r.conectados,
                 antes, depois);
  }  // the holders end, closing their connections
  std::this_thread::sleep_for(2s);

  // Active rooms.
  std::vector<EstadoFio> estados(nFios);
  const size_t base = 1'000'000;
  for (size_t s = 0; s < salasAtivas; ++s) {
    size_t f = s % nFios;
    auto sala = std::make_unique<SalaAtiva>(fios[f]->io);
    SalaAtiva* sp = sala.get();
    EstadoFio* ep = &estados[f];
    for (int k = 0; k < 4; ++k) {
      sala->m[k] = novoMembro(fios[f]->io, alvo(base + s, base + s * 4 + k, p));
      porFio[f].push_back(sala->m[k]);
      if (k == 0) continue;
      sala->m[k]->AoReceber = [sp, ep](std::string_view t) {
        size_t i = t.find(R"("d":"s)");
        if (i == std::string_view::npos) return;
        uint64_t seq = std::strtoull(t.data() + i + 6, nullptr, 10);
        if (++sp->recebidos[seq % 64] != 3) return;
        if (ep->medindo) {
          ep->latencias.push_back(
              std::chrono::duration<double, std::micro>(Relogio::now() - sp->envio[seq % 64])
                  .count());
        }
        if (ep->fechado) {
          ++ep->completos;
          if (ep->ativo) envia(*sp);
        }
      };
    }
    estados[f].salas.push_back(std::move(sala));
  }
  size_t ativos = conectaTodos(fios, porFio, porta);
  if (ativos != salasAtivas * 4) {
    std::fprintf(stderr, "%s: only %zu of %zu active members connected\n", nome.c_str(), ativos,
                 salasAtivas * 4);
  }
  std::this_thread::sleep_for(1s);

  auto emTodos = [&](auto f) {
    std::atomic<size_t> n = 0;
    for (size_t i = 0; i < nFios; ++i) {
      asio::post(fios[i]->io, [&, i] {
        f(estados[i]);
        ++n;
      });
    }
    while (n < nFios)
      std::this_thread::sleep_for(1ms);
  };

  // Open loop: each room sends at a steady rate, the rooms spread over the period.
  for (int porSala : taxas) {
    Latencia l;
    l.porSala = porSala;
    auto periodo = std::chrono::duration_cast<Relogio::duration>(1s) / porSala;
    emTodos([periodo](EstadoFio& e) {
      e.periodo = periodo;
      e.ativo = true;
      e.latencias.clear();
      size_t k = 0;
      for (auto& s : e.salas) {
        SalaAtiva* sp = s.get();
        sp->timer.expires_after(periodo * static_cast<long>(k++ % 100) / 100);
        sp->timer.async_wait([sp, &e](beast::error_code ec) {
          if (!ec) tique(*sp, e);
        });
      }
    });
    std::this_thread::sleep_for(1s);  // warm-up
    emTodos([](EstadoFio& e) { e.medindo = true; });
    double cpu0 = relay.Cpu();
    auto t0 = Relogio::now();
    std::this_thread::sleep_for(std::chrono::seconds(segundos));
    double cpu1 = relay.Cpu();
    double passou = std::chrono::duration<double>(Relogio::now() - t0).count();
    emTodos([](EstadoFio& e) {
      e.medindo = false;
      e.ativo = false;
      for (auto& s : e.salas)
        s->timer.cancel();
    });
    l.cpu = (cpu1 - cpu0) / passou;
    std::vector<double> todas;
    for (auto& e : estados)
      todas.insert(todas.end(), e.latencias.begin(), e.latencias.end());
    l.amostras = todas.size();
    l.mediana = percentil(todas, 0.5);
    l.p90 = percentil(todas, 0.9);
    l.p99 = percentil(todas, 0.99);
    r.latencias.push_back(l);
    std::this_thread::sleep_for(500ms);
  }

  // Closed loop: as fast as the round trips allow.
  emTodos([](EstadoFio& e) {
    e.fechado = true;
    e.ativo = true;
    for (auto& s : e.salas)
      envia(*s);
  });
  std::this_thread::sleep_for(1s);
  uint64_t c0 = 0, c1 = 0;
  emTodos([&](EstadoFio& e) { c0 += e.completos; });
  auto t1 = Relogio::now();
  std::this_thread::sleep_for(std::chrono::seconds(std::max(2, segundos / 2)));
  emTodos([&](EstadoFio& e) {
    c1 += e.completos;
    e.ativo = false;
  });
  r.eventosPorSeg =
      static_cast<double>(c1 - c0) / std::chrono::duration<double>(Relogio::now() - t1).count();
  std::this_thread::sleep_for(200ms);
  fechaTodos(fios, porFio);
  emTodos([](EstadoFio& e) { e.salas.clear(); });
  return r;
}

// A room of four, connected; the relay is stopped with `sinal` and started again on the same
// port; the members try again every 100 ms. Returns the seconds from the signal until all four
// are back, one of them welcomed with the other three (negative when they never were). The
// room's thread admits them one at a time, so the last one it admits lists three; which one that
// is may differ from the last welcome read here when two come back at the same moment.
double reencontro(const std::vector<std::string>& argv, uint16_t porta, int sinal) {
  auto relay = std::make_unique<Filho>(argv);
  if (relay->pid <= 0 || !esperaPorta(porta)) {
    std::fprintf(stderr, "meeting again: the relay did not start\n");
    return -1;
  }
  Fio fio;
  tcp::endpoint ponto(asio::ip::address_v4::loopback(), porta);
  struct Quarto {
    std::shared_ptr<Membro> m[4];
    int voltaram = 0, tentativas = 0, falhas = 0, quedas = 0;
    unsigned quais = 0;  // a bit per member back
    bool medindo = false, juntos = false, comTres = false;
  } q;
  std::atomic<bool> prontos = false;
  std::atomic<int> iniciais = 0;
  std::function<void(int)> entra;
  auto maisTarde = [&](int k) {
    auto t = std::make_shared<asio::steady_timer>(fio.io, 100ms);
    t->async_wait([&, k, t](beast::error_code) { entra(k); });
  };
  entra = [&](int k) {
    q.m[k] = novoMembro(fio.io, alvo(7, 7 * 4 + static_cast<size_t>(k), "AAAA"));
    ++q.tentativas;
    q.m[k]->AoCair = [&, k] {
      ++q.quedas;
      maisTarde(k);
    };
    auto m = q.m[k];
    m->Conecta(ponto, [&, k, m](bool ok) {
      if (!ok) {
        ++q.falhas;
        return maisTarde(k);
      }
      if (!q.medindo) {
        if (++iniciais == 4) prontos = true;
        return;
      }
      size_t outros = 0;
      for (size_t i = m->BoasVindas.find("\"id\""); i != std::string::npos;
           i = m->BoasVindas.find("\"id\"", i + 1))
        ++outros;
      ++q.voltaram;
      q.quais |= 1u << k;
      if (outros == 3) q.comTres = true;
      if (q.quais == 0xF && q.comTres) q.juntos = true;
    });
  };
  asio::post(fio.io, [&] {
    for (int k = 0; k < 4; ++k)
      entra(k);
  });
  for (int i = 0; i < 500 && !prontos; ++i)
    std::this_thread::sleep_for(20ms);
  if (!prontos) {
    std::fprintf(stderr, "meeting again: only %d of 4 in the room at first\n", iniciais.load());
    fio.Para();
    return -1;
  }
  std::atomic<bool> marcado = false;
  asio::post(fio.io, [&] {
    q.medindo = true;
    marcado = true;
  });
  while (!marcado)
    std::this_thread::sleep_for(1ms);
  auto t0 = Relogio::now();
  kill(relay->pid, sinal);
  waitpid(relay->pid, nullptr, 0);
  relay->pid = -1;
  relay = std::make_unique<Filho>(argv);
  double s = -1;
  while (Relogio::now() - t0 < 30s) {
    std::atomic<bool> visto = false, juntos = false;
    asio::post(fio.io, [&] {
      juntos = q.juntos;
      visto = true;
    });
    while (!visto)
      std::this_thread::sleep_for(1ms);
    if (juntos) {
      s = std::chrono::duration<double>(Relogio::now() - t0).count();
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  if (s < 0) {
    std::atomic<bool> visto = false;
    asio::post(fio.io, [&] {
      std::fprintf(stderr,
                   "meeting again: not together within 30 s (%d back, %d tries, %d failed, %d "
                   "dropped)\n",
                   q.voltaram, q.tentativas, q.falhas, q.quedas);
      visto = true;
    });
    while (!visto)
      std::this_thread::sleep_for(1ms);
  }
  asio::post(fio.io, [&] {
    for (auto& m : q.m) {
      m->AoCair = nullptr;
      m->Fecha();
    }
  });
  std::this_thread::sleep_for(200ms);
  // Nothing may run once the members and `entra` are gone.
  fio.Para();
  return s;
}

// Raises the descriptor limit to n when allowed, else as far as the hard limit; returns it.
size_t ampliaDescritores(size_t n) {
  rlimit r{static_cast<rlim_t>(n), static_cast<rlim_t>(n)};
  if (setrlimit(RLIMIT_NOFILE, &r) != 0) {
    getrlimit(RLIMIT_NOFILE, &r);
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
  }
  getrlimit(RLIMIT_NOFILE, &r);
  return static_cast<size_t>(r.rlim_cur);
}

// The run's certificate and key, made with openssl in a folder of its own.
struct Certificado {
  std::filesystem::path pasta;
  std::string cert, chave;
  Certificado() {
    char modelo[] = "/tmp/relay_bench_XXXXXX";
    if (!mkdtemp(modelo)) return;
    pasta = modelo;
    cert = (pasta / "cert.pem").string();
    chave = (pasta / "chave.pem").string();
    std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-subj /CN=localhost -keyout " +
        chave + " -out " + cert + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) cert.clear();
  }
  ~Certificado() {
    std::error_code ec;
    if (!pasta.empty()) std::filesystem::remove_all(pasta, ec);
  }
};

std::vector<std::string> emNucleos(size_t nucleos, std::vector<std::string> argv) {
  std::vector<std::string> a = {"taskset", "-c", "0-" + std::to_string(nucleos - 1)};
  a.insert(a.end(), argv.begin(), argv.end());
  return a;
}

// ---------------------------------------------------------------------------------------------
// Abuse (--abuso): 1,000 honest rooms of four keep talking, one event per room per second, while
// an attacker from one source, then from many (256 loopback addresses), makes 50,000 rooms and
// drops them, holds 20,000 connections, and keeps 1,000 readers that never read under a stream
// of events. The relay runs with its default limits.

asio::ip::address_v4 loopback(uint8_t b, uint8_t c, uint8_t d) {
  return asio::ip::make_address_v4(asio::ip::address_v4::bytes_type{127, b, c, d});
}

// A blocking socket from `de` that asks for `alvo`; the socket once the relay said 101, else -1.
int upgradeCru(const asio::ip::address_v4& de, uint16_t porta, const std::string& alvo,
               int recepcao = 0) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (recepcao) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &recepcao, sizeof recepcao);
  timeval t{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  auto b = de.to_bytes();
  std::memcpy(&a.sin_addr, b.data(), 4);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return close(fd), -1;
  a.sin_port = htons(porta);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return close(fd), -1;
  std::string p =
      "GET " + alvo +
      " HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  if (send(fd, p.data(), p.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(p.size())) {
    return close(fd), -1;
  }
  char r[13] = {};
  size_t n = 0;
  while (n < 12) {
    ssize_t k = recv(fd, r + n, 12 - n, 0);
    if (k <= 0) break;
    n += static_cast<size_t>(k);
  }
  if (std::string_view(r, n) != "HTTP/1.1 101") return close(fd), -1;
  return fd;
}

// One number from the relay's /metrics (-1 when it did not answer).
double metrica(uint16_t porta, const std::string& nome) {
  asio::io_context io;
  beast::tcp_stream s(io);
  beast::error_code ec;
  s.expires_after(5s);
  s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), porta), ec);
  if (ec) return -1;
  namespace http = beast::http;
  http::request<http::empty_body> q(http::verb::get, "/metrics", 11);
  http::write(s, q, ec);
  beast::flat_buffer b;
  http::response<http::string_body> r;
  http::read(s, b, r, ec);
  if (ec) return -1;
  std::istringstream linhas(r.body());
  std::string l;
  while (std::getline(linhas, l)) {
    if (l.starts_with(nome + " ")) return std::stod(l.substr(nome.size() + 1));
  }
  return -1;
}

// The honest rooms: room r comes from 127.1.(r / 200).(r % 200 + 1), a household of its own.
struct Honestas {
  std::vector<std::unique_ptr<Fio>> fios;
  std::vector<std::vector<std::shared_ptr<Membro>>> porFio;
  std::vector<EstadoFio> estados;
  uint16_t porta = 0;
  size_t conectados = 0;
  std::atomic<uint64_t> enviados{0};

  static constexpr size_t kBase = 5'000'000;
  static asio::ip::address_v4 origem(size_t r) {
    return loopback(1, static_cast<uint8_t>(r / 200), static_cast<uint8_t>(r % 200 + 1));
  }

  void inicia(uint16_t p, size_t salas) {
    porta = p;
    size_t nFios = 4;
    for (size_t i = 0; i < nFios; ++i)
      fios.push_back(std::make_unique<Fio>());
    porFio.resize(nFios);
    estados = std::vector<EstadoFio>(nFios);
    for (size_t s = 0; s < salas; ++s) {
      size_t f = s % nFios;
      auto sala = std::make_unique<SalaAtiva>(fios[f]->io);
      for (int k = 0; k < 4; ++k) {
        sala->m[k] = novoMembro(fios[f]->io, alvo(kBase + s, kBase + s * 4 + k, perfil(200)));
        sala->m[k]->Origem = origem(s);
        porFio[f].push_back(sala->m[k]);
        if (k) sala->m[k]->AoReceber = recebe(sala.get(), &estados[f]);
      }
      estados[f].salas.push_back(std::move(sala));
    }
    conectados = conectaTodos(fios, porFio, porta);
    // One event per room per second, the rooms spread over the second.
    emTodos([this](EstadoFio& e) {
      size_t k = 0;
      for (auto& s : e.salas) {
        SalaAtiva* sp = s.get();
        sp->timer.expires_after(1s * static_cast<long>(k++ % 100) / 100);
        sp->timer.async_wait([this, sp, &e](beast::error_code ec) {
          if (!ec) tiqueHonesto(*sp, e);
        });
      }
    });
  }
  std::function<void(std::string_view)> recebe(SalaAtiva* sp, EstadoFio* ep) {
    return [sp, ep](std::string_view t) {
      size_t i = t.find(R"("d":"s)");
      if (i == std::string_view::npos) return;
      uint64_t seq = std::strtoull(t.data() + i + 6, nullptr, 10);
      if (++sp->recebidos[seq % 64] != 3 || !ep->medindo || !sp->medido[seq % 64]) return;
      ep->latencias.push_back(
          std::chrono::duration<double, std::micro>(Relogio::now() - sp->envio[seq % 64]).count());
    };
  }
  void tiqueHonesto(SalaAtiva& s, EstadoFio& e) {
    s.timer.expires_after(1s);
    s.timer.async_wait([this, &s, &e](beast::error_code ec) {
      if (ec || !e.ativo) return;
      if (e.medindo) ++enviados;
      envia(s);
      s.medido[s.seq % 64] = e.medindo;
      tiqueHonesto(s, e);
    });
  }
  template <class F>
  void emTodos(F f) {
    std::atomic<size_t> n = 0;
    for (size_t i = 0; i < fios.size(); ++i) {
      asio::post(fios[i]->io, [&, i] {
        f(estados[i]);
        ++n;
      });
    }
    while (n < fios.size())
      std::this_thread::sleep_for(1ms);
  }
  // Member 1 of each of the first `n` rooms drops and comes back: the seconds until its welcome
  // lists the other three (negative: not within 10 s).
  std::vector<double> reconectam(size_t n) {
    auto tempos = std::make_shared<std::vector<double>>(n, -1.0);
    auto feitos = std::make_shared<std::atomic<size_t>>(0);
    tcp::endpoint ponto(asio::ip::address_v4::loopback(), porta);
    for (size_t r = 0; r < n; ++r) {
      size_t f = r % fios.size();
      asio::post(fios[f]->io, [this, r, f, tempos, feitos, ponto] {
        SalaAtiva& s = *estados[f].salas[r / fios.size()];
        size_t sala = kBase + r;
        auto novo = novoMembro(fios[f]->io, alvo(sala, kBase + r * 4 + 1, perfil(200)));
        novo->Origem = origem(r);
        novo->AoReceber = s.m[1]->AoReceber;
        s.m[1]->AoReceber = nullptr;
        s.m[1]->Fecha();
        s.m[1] = novo;
        porFio[f].push_back(novo);
        auto t0 = Relogio::now();
        novo->Conecta(ponto, [novo, r, t0, tempos, feitos](bool ok) {
          size_t outros = 0;
          for (size_t i = novo->BoasVindas.find("\"id\""); i != std::string::npos;
               i = novo->BoasVindas.find("\"id\"", i + 1))
            ++outros;
          if (ok && outros == 3) {
            (*tempos)[r] = std::chrono::duration<double>(Relogio::now() - t0).count();
          }
          ++*feitos;
        });
      });
    }
    for (int i = 0; i < 1000 && *feitos < n; ++i)
      std::this_thread::sleep_for(10ms);
    return *tempos;
  }
};

// One attack, run by eight threads of blocking sockets until told to stop.
struct Ataque {
  std::string nome;
  std::vector<asio::ip::address_v4> origens;
  std::atomic<bool> parar{false};
  std::atomic<size_t> aceitos{0}, recusados{0};
  std::mutex mu;
  std::vector<int> seguras;  // held sockets
  std::vector<std::thread> fios;

  asio::ip::address_v4 de(size_t i) const { return origens[i % origens.size()]; }
  void segura(int fd) {
    std::lock_guard l(mu);
    seguras.push_back(fd);
  }
  void para() {
    parar = true;
    for (auto& t : fios)
      t.join();
    fios.clear();
    for (int fd : seguras)
      close(fd);
    seguras.clear();
  }
};

// 50,000 rooms, each joined by one member that leaves at once.
void largaSalas(Ataque& a, uint16_t porta, size_t total) {
  for (size_t t = 0; t < 8; ++t) {
    a.fios.emplace_back([&a, porta, total, t] {
      for (size_t i = t; i < total && !a.parar; i += 8) {
        int fd = upgradeCru(a.de(i), porta, alvo(10'000'000 + i, 10'000'000 + i, "AAAA"));
        (fd >= 0 ? a.aceitos : a.recusados)++;
        if (fd >= 0) close(fd);
      }
    });
  }
}

// 20,000 connections held, four to a room, the four of a room from one source.
void seguraConexoes(Ataque& a, uint16_t porta, size_t total) {
  for (size_t t = 0; t < 8; ++t) {
    a.fios.emplace_back([&a, porta, total, t] {
      for (size_t i = t; i < total && !a.parar; i += 8) {
        int fd = upgradeCru(a.de(i / 4), porta, alvo(20'000'000 + i / 4, 20'000'000 + i, "AAAA"));
        if (fd < 0) {
          ++a.recusados;
          continue;
        }
        ++a.aceitos;
        a.segura(fd);
      }
    });
  }
}

// Rooms of one sender and three readers that never read (a 4 KiB receive buffer): `total`
// readers. Each sender sends a 1,000-byte event every 60 ms.
void leitoresLentos(Ataque& a, uint16_t porta, size_t total) {
  a.fios.emplace_back([&a, porta, total] {
    std::vector<int> falam;
    const std::string carga = perfil(980);
    for (size_t s = 0; s * 3 < total && !a.parar; ++s) {
      size_t sala = 30'000'000 + s;
      int f = upgradeCru(a.de(s), porta, alvo(sala, sala * 4, "AAAA"));
      if (f < 0) {
        ++a.recusados;
        continue;
      }
      falam.push_back(f);
      for (size_t k = 1; k < 4; ++k) {
        int fd = upgradeCru(a.de(s), porta, alvo(sala, sala * 4 + k, "AAAA"), 4096);
        (fd >= 0 ? a.aceitos : a.recusados)++;
        if (fd >= 0) a.segura(fd);
      }
    }
    // A masked text frame with a zero mask: the same bytes every time.
    std::string corpo = R"({"t":"evento","d":")" + carga + R"("})";
    std::string quadro = {static_cast<char>(0x81),
                          static_cast<char>(0x80 | 126),
                          static_cast<char>(corpo.size() >> 8),
                          static_cast<char>(corpo.size() & 0xFF),
                          0,
                          0,
                          0,
                          0};
    quadro += corpo;
    // Whole frames only (a frame cut short would end the sender), a little under the relay's
    // rate of 20 a second so that the stream never stalls.
    timeval t{1, 0};
    for (int f : falam)
      setsockopt(f, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
    while (!a.parar) {
      for (int f : falam)
        send(f, quadro.data(), quadro.size(), MSG_NOSIGNAL);
      std::this_thread::sleep_for(60ms);
    }
    for (int f : falam)
      close(f);
  });
}

struct Fase {
  std::string nome;
  size_t aceitos = 0, recusados = 0;
  double entregues = 0, mediana = 0, p99 = 0;
  double reencontroMediana = 0, reencontroMax = 0;
  size_t reencontrosFalhos = 0;
  long rssMax = 0;
  double filaMax = 0;  // bytes waiting for the readers, at the most
  double recuperacao = 0;
  double cedidas = 0, recusasFonte = 0, lentos = 0;
};

int abuso(size_t nucleos) {
  ampliaDescritores(60000);
  uint16_t porta = portaLivre(), portaMetricas = portaLivre();
  Filho relay(
      emNucleos(nucleos, {TARVEX_RELAY_BIN, "--escuta", "127.0.0.1:" + std::to_string(porta),
                          "--fios", std::to_string(nucleos), "--intervalo", "300s", "--folga",
                          "300s", "--metricas", std::to_string(portaMetricas)}));
  if (relay.pid <= 0 || !esperaPorta(porta)) {
    std::fprintf(stderr, "the relay did not start\n");
    return 1;
  }
  Honestas h;
  h.inicia(porta, 1000);
  std::fprintf(stderr, "honest members connected: %zu of 4000\n", h.conectados);
  std::this_thread::sleep_for(2s);

  auto soma = [&](const std::string& m) { return metrica(portaMetricas, m); };
  auto recusasFonte = [&] {
    return soma(R"(tarvex_relay_recusas_total{motivo="conexoes_por_fonte"})") +
           soma(R"(tarvex_relay_recusas_total{motivo="pedidos_por_fonte"})") +
           soma(R"(tarvex_relay_recusas_total{motivo="salas_por_fonte"})");
  };
  auto lentos = [&] {
    return soma(R"(tarvex_relay_recusas_total{motivo="leitor_lento"})") +
           soma(R"(tarvex_relay_recusas_total{motivo="orcamento_de_filas"})");
  };
  // Each attack from addresses of its own, so that one's hourly rooms do not limit the next.
  auto origens = [](size_t ataque, bool muitas) {
    std::vector<asio::ip::address_v4> v;
    for (int i = 0; i < (muitas ? 256 : 1); ++i) {
      v.push_back(loopback(static_cast<uint8_t>((muitas ? 20 : 10) + ataque),
                           static_cast<uint8_t>(i / 250), static_cast<uint8_t>(i % 250 + 1)));
    }
    return v;
  };

  using Lanca = std::function<void(Ataque&)>;
  std::vector<std::pair<std::string, Lanca>> ataques = {
      {"none", nullptr},
      {"50,000 join-and-drop rooms", [&](Ataque& a) { largaSalas(a, porta, 50000); }},
      {"20,000 held connections", [&](Ataque& a) { seguraConexoes(a, porta, 20000); }},
      {"1,000 slow readers", [&](Ataque& a) { leitoresLentos(a, porta, 1000); }},
  };
  std::vector<Fase> fases;
  for (int quem = 0; quem < 2; ++quem) {
    for (size_t k = 0; k < ataques.size(); ++k) {
      auto& [nome, lanca] = ataques[k];
      if (!lanca && quem == 1) continue;
      Fase f;
      f.nome = lanca ? nome + (quem ? ", 256 sources" : ", one source") : "no attack";
      Ataque a;
      a.origens = origens(k, quem == 1);
      double cedidas0 = soma("tarvex_relay_salas_cedidas_total"), fonte0 = recusasFonte(),
             lentos0 = lentos();
      if (lanca) lanca(a);
      std::this_thread::sleep_for(3s);
      h.enviados = 0;
      h.emTodos([](EstadoFio& e) {
        e.latencias.clear();
        e.medindo = true;
      });
      std::atomic<bool> medindoRss = true;
      std::thread rss([&] {
        while (medindoRss) {
          f.rssMax = std::max(f.rssMax, relay.Rss());
          f.filaMax = std::max(f.filaMax, soma("tarvex_relay_bytes_na_fila"));
          std::this_thread::sleep_for(200ms);
        }
      });
      std::this_thread::sleep_for(5s);
      auto tempos = h.reconectam(20);
      std::this_thread::sleep_for(5s);
      h.emTodos([](EstadoFio& e) { e.ativo = false; });
      std::this_thread::sleep_for(1s);
      h.emTodos([](EstadoFio& e) { e.medindo = false; });
      f.aceitos = a.aceitos;
      f.recusados = a.recusados;
      auto t0 = Relogio::now();
      a.para();
      // Recovered: only the honest members connected again and nothing waiting for anyone.
      while (Relogio::now() - t0 < 60s) {
        if (soma("tarvex_relay_conexoes") <= 4000 && soma("tarvex_relay_bytes_na_fila") == 0) {
          break;
        }
        std::this_thread::sleep_for(50ms);
      }
      f.recuperacao = std::chrono::duration<double>(Relogio::now() - t0).count();
      medindoRss = false;
      rss.join();
      std::vector<double> todas;
      for (auto& e : h.estados)
        todas.insert(todas.end(), e.latencias.begin(), e.latencias.end());
      f.entregues = h.enviados ? static_cast<double>(todas.size()) / h.enviados : 0;
      f.mediana = percentil(todas, 0.5);
      f.p99 = percentil(todas, 0.99);
      std::vector<double> bons;
      for (double t : tempos) {
        if (t < 0) {
          ++f.reencontrosFalhos;
        } else {
          bons.push_back(t);
        }
      }
      f.reencontroMax = bons.empty() ? 0 : *std::max_element(bons.begin(), bons.end());
      f.reencontroMediana = percentil(bons, 0.5);
      f.cedidas = soma("tarvex_relay_salas_cedidas_total") - cedidas0;
      f.recusasFonte = recusasFonte() - fonte0;
      f.lentos = lentos() - lentos0;
      std::fprintf(stderr, "%s: done\n", f.nome.c_str());
      fases.push_back(f);
      // The honest rooms talk again for the next attack.
      h.emTodos([&h](EstadoFio& e) {
        e.ativo = true;
        for (auto& s : e.salas)
          h.tiqueHonesto(*s, e);
      });
      std::this_thread::sleep_for(2s);
    }
  }
  std::printf(
      "\nabuse benchmark: 1,000 honest rooms of four (one event per room per second), "
      "tarvex-relay on %zu cores with its default limits\n",
      nucleos);
  std::printf("%-42s %8s %8s %9s %9s %8s %13s %6s %8s %9s %8s %8s %8s\n", "attack", "accepted",
              "refused", "delivered", "median us", "p99 us", "rejoin med/max", "failed", "RSS MiB",
              "queue KiB", "recover", "gave way", "dropped");
  for (const auto& f : fases) {
    std::printf(
        "%-42s %8zu %8zu %8.2f%% %9.0f %8.0f %6.2f/%5.2fs %6zu %8.1f %9.0f %7.2fs %8.0f %8.0f\n",
        f.nome.c_str(), f.aceitos, f.recusados, 100 * f.entregues, f.mediana, f.p99,
        f.reencontroMediana, f.reencontroMax, f.reencontrosFalhos,
        static_cast<double>(f.rssMax) / 1024, f.filaMax / 1024, f.recuperacao, f.cedidas, f.lentos);
  }
  std::printf("(refused by source during all phases: see tarvex_relay_recusas_total)\n");
  std::printf("goals: at least 99%% delivered, rejoined within 2 s, memory within the budgets\n");
  fechaTodos(h.fios, h.porFio);
  h.emTodos([](EstadoFio& e) { e.salas.clear(); });
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  size_t membros = 20000, salasAtivas = 1000;
  size_t nucleos = std::min<size_t>(4, std::max(1u, std::thread::hardware_concurrency()));
  int segundos = 10;
  bool soTarvex = false;
  std::vector<int> taxas = {1, 10};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--membros" && i + 1 < argc) membros = std::stoul(argv[++i]);
    if (a == "--salas-ativas" && i + 1 < argc) salasAtivas = std::stoul(argv[++i]);
    if (a == "--segundos" && i + 1 < argc) segundos = std::stoi(argv[++i]);
    if (a == "--nucleos" && i + 1 < argc) nucleos = std::max<size_t>(1, std::stoul(argv[++i]));
    if (a == "--so-tarvex") soTarvex = true;
    if (a == "--tls") gTls = true;
    if (a == "--eventos" && i + 1 < argc) taxas = {std::max(1, std::stoi(argv[++i]))};
  }
  signal(SIGPIPE, SIG_IGN);
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--abuso") return abuso(nucleos);
  }
  if (argc >= 5 && std::string(argv[1]) == "--ociosos") {
    ampliaDescritores(100000);
    uint16_t porta = static_cast<uint16_t>(std::stoul(argv[2]));
    size_t primeiro = std::stoul(argv[3]), n = std::stoul(argv[4]);
    std::vector<std::unique_ptr<Fio>> fios;
    for (int i = 0; i < 2; ++i)
      fios.push_back(std::make_unique<Fio>());
    std::vector<std::vector<std::shared_ptr<Membro>>> porFio(2);
    const std::string p = perfil(600);
    for (size_t i = primeiro; i < primeiro + n; ++i)
      porFio[(i / 4) % 2].push_back(novoMembro(fios[(i / 4) % 2]->io, alvo(i / 4, i, p)));
    size_t ok = conectaTodos(fios, porFio, porta);
    std::printf("conectados %zu\n", ok);
    std::fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    fechaTodos(fios, porFio);
    return 0;
  }
  // The members run on the cores the relays do not get, where there are such.
  if (unsigned todos = std::thread::hardware_concurrency(); todos >= nucleos + 2) {
    cpu_set_t resto;
    CPU_ZERO(&resto);
    for (unsigned c = static_cast<unsigned>(nucleos); c < todos; ++c)
      CPU_SET(c, &resto);
    sched_setaffinity(0, sizeof resto, &resto);
  }
  // Children inherit it: the relay needs one descriptor per member too.
  size_t limite = ampliaDescritores(membros + 10000);
  if (membros + 64 > limite) {
    std::fprintf(stderr,
                 "the relay may hold at most %zu descriptors here: measuring %zu members, not "
                 "%zu\n",
                 limite, limite - 64, membros);
    membros = limite - 64;
  }
  std::string eu = std::filesystem::read_symlink("/proc/self/exe").string();
  Certificado certificado;
  if (gTls && certificado.cert.empty()) {
    std::fprintf(stderr, "openssl could not make the run's certificate\n");
    return 1;
  }
  if (!soTarvex && !std::filesystem::exists(std::filesystem::path(TARVEX_RELAY_WS).parent_path() /
                                            "node_modules/ws")) {
    std::fprintf(stderr, "bench/relay_ws has no node_modules: run scripts/setup\n");
    return 1;
  }

  // How to start each relay on a port and a number of cores.
  struct Relay {
    std::string nome;
    std::function<std::vector<std::string>(uint16_t, size_t)> argv;
  };
  std::vector<Relay> relays = {
      {"tarvex-relay", [&](uint16_t porta, size_t n) {
         std::vector<std::string> a = {
             TARVEX_RELAY_BIN, "--escuta",        "127.0.0.1:" + std::to_string(porta),
             "--fios",         std::to_string(n), "--intervalo",
             "300s",           "--folga",         "300s",
             "--max-conexoes", "1000000",         "--max-salas",
             "1000000",        "--taxa",          "1000000",
             "--rajada",       "1000000"};
         if (gTls)
           a.insert(a.end(), {"--certificado", certificado.cert, "--chave", certificado.chave});
         return emNucleos(n, a);
       }}};
  if (!soTarvex) {
    relays.push_back({"ws (node)", [&](uint16_t porta, size_t n) {
                        std::vector<std::string> a = {"node", TARVEX_RELAY_WS,
                                                      std::to_string(porta), "300000", "300000"};
                        if (gTls) a.insert(a.end(), {certificado.cert, certificado.chave});
                        return emNucleos(n, a);
                      }});
  }
  std::vector<size_t> configuracoes = {nucleos};
  if (nucleos > 1) configuracoes.push_back(1);

  struct Linha {
    std::string nome;
    size_t nucleos;
    Resultado r;
  };
  std::vector<Linha> linhas;
  for (size_t n : configuracoes) {
    for (auto& relay : relays) {
      uint16_t porta = portaLivre();
      // Memory once, with the relay on every core it gets.
      linhas.push_back({relay.nome, n,
                        mede(eu, relay.nome, relay.argv(porta, n), porta,
                             n == nucleos ? membros : 0, salasAtivas, segundos, taxas)});
    }
  }
  std::vector<std::pair<double, double>> reencontros;  // after SIGTERM, after SIGKILL
  for (auto& relay : relays) {
    uint16_t porta = portaLivre();
    reencontros.push_back({reencontro(relay.argv(porta, nucleos), porta, SIGTERM),
                           reencontro(relay.argv(porta, nucleos), porta, SIGKILL)});
  }

  auto razao = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf("\nrelay benchmark on 127.0.0.1%s, %u cores on this machine\n",
              gTls ? " over TLS" : "", std::thread::hardware_concurrency());
  std::printf("\nidle members (5,000 rooms of 4, a 600-byte profile each), %zu cores:\n", nucleos);
  std::printf("%-14s %10s %12s\n", "relay", "members", "KiB/member");
  for (auto& l : linhas) {
    if (l.nucleos == nucleos)
      std::printf("%-14s %10zu %12.2f\n", l.nome.c_str(), l.r.conectados, l.r.kibPorMembro);
  }
  std::printf("\nfan-out latency, send to the 3rd other member's receipt, %zu active rooms of 4:\n",
              salasAtivas);
  std::printf("%-14s %6s %12s %10s %10s %10s %9s %9s\n", "relay", "cores", "events/room",
              "median us", "p90 us", "p99 us", "samples", "CPU %");
  for (auto& l : linhas) {
    for (const auto& t : l.r.latencias) {
      std::printf("%-14s %6zu %10d/s %10.0f %10.0f %10.0f %9zu %9.1f\n", l.nome.c_str(), l.nucleos,
                  t.porSala, t.mediana, t.p90, t.p99, t.amostras, 100 * t.cpu);
    }
  }
  std::printf(
      "\nfan-out rate, each room sending its next event once the last reached all three:\n");
  for (auto& l : linhas)
    std::printf("%-14s %2zu cores %10.0f events/s (%0.f messages out/s)\n", l.nome.c_str(),
                l.nucleos, l.r.eventosPorSeg, 3 * l.r.eventosPorSeg);
  std::printf("\na room of four meeting again, %zu cores (members retry every 100 ms):\n", nucleos);
  for (size_t i = 0; i < relays.size(); ++i)
    std::printf("%-14s after a restart %.2f s, after a kill %.2f s\n", relays[i].nome.c_str(),
                reencontros[i].first, reencontros[i].second);
  if (relays.size() == 2) {
    for (size_t n : configuracoes) {
      const Resultado *t = nullptr, *w = nullptr;
      for (auto& l : linhas) {
        if (l.nucleos != n) continue;
        (l.nome == relays[0].nome ? t : w) = &l.r;
      }
      std::printf("\n%zu cores, tarvex-relay / ws: rate %.2fx", n,
                  razao(t->eventosPorSeg, w->eventosPorSeg));
      if (n == nucleos)
        std::printf("; memory ws / tarvex %.2fx", razao(w->kibPorMembro, t->kibPorMembro));
      for (size_t k = 0; k < t->latencias.size() && k < w->latencias.size(); ++k) {
        std::printf("; at %d/s median ws / tarvex %.2fx", t->latencias[k].porSala,
                    razao(w->latencias[k].mediana, t->latencias[k].mediana));
      }
      std::printf("\n");
    }
  }
  std::printf(
      "\ngoals: at most 3 KiB per idle member (12 KiB over TLS); 3x ws's rate on 4 cores; median "
      "under 1000 us\n");
  return 0;
}
