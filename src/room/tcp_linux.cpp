/*
 * Implements the TCP stream on Linux with a non-blocking socket, poll and an eventfd. Conecta
 * resolves the host, tries the addresses in turn and hands the connected socket, with a fresh
 * eventfd, to a TcpLinux. There Le and Escreve alternate an attempt that never waits with a wait
 * in espera, which watches both descriptors. The tasks share only atomics, the closed flag and one
 * deadline per direction, so Fecha can interrupt a wait without taking a lock.
 */
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/descritor_linux.h"
#include "room/tcp.h"

namespace tarvex::rede {
namespace {

std::string textoErrno(int numero) {
  return std::system_category().message(numero);
}

// A plain integer lets the deadline live in an atomic. INT64_MAX is the mark for "no deadline"
// that msAte tests for.
int64_t paraNs(Prazo p) {
  return p == kSemPrazo
             ? INT64_MAX
             : std::chrono::duration_cast<std::chrono::nanoseconds>(p.time_since_epoch()).count();
}

// Milliseconds for poll until the deadline, rounded up so that a wait never ends early and
// spins; -1 without a deadline; nullopt once it has passed.
std::optional<int> msAte(int64_t prazoNs) {
  if (prazoNs == INT64_MAX) return -1;
  int64_t agora = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  if (agora >= prazoNs) return std::nullopt;
  // With 1 ns left this gives 1 ms, and with 1'000'001 ns it gives 2 ms; plain division would give
  // 0 for the first and make poll return at once.
  int64_t ms = (prazoNs - agora + 999'999) / 1'000'000;
  // A deadline too far away for an int is cut short here, which is harmless because the callers
  // loop and compute the rest again.
  return static_cast<int>(std::min<int64_t>(ms, INT_MAX));
}

class TcpLinux final : public Tcp {
 public:
  TcpLinux(Descritor fd, Descritor acorda) : fd_(std::move(fd)), acorda_(std::move(acorda)) {}

  // n must be above 0: recv also returns 0 for an empty buffer, and Le would take that for the end
  // of the stream.
  Resultado<std::optional<size_t>> LeAgora(char* destino, size_t n) override {
    for (;;) {
      if (fechado_) return FalhaDe<std::optional<size_t>>(TipoErro::ConexaoFechada);
      ssize_t r = ::recv(fd_.fd(), destino, n, MSG_DONTWAIT);
      if (r >= 0) return std::optional<size_t>(static_cast<size_t>(r));
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<size_t>();
      return Resultado<std::optional<size_t>>::Falha(erroDoFechamentoOu(errno));
    }
  }

  Resultado<std::optional<size_t>> EscreveAgora(std::string_view dados) override {
    for (;;) {
      if (fechado_) return FalhaDe<std::optional<size_t>>(TipoErro::ConexaoFechada);
      // MSG_NOSIGNAL: a peer that went away must give an error, not SIGPIPE.
      ssize_t r = ::send(fd_.fd(), dados.data(), dados.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (r > 0) return std::optional<size_t>(static_cast<size_t>(r));
      // Zero bytes accepted counts as "not yet", which keeps the promise that a returned size is
      // at least 1 and that Escreve advances with each one.
      if (r == 0 || errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<size_t>();
      if (errno == EINTR) continue;
      return Resultado<std::optional<size_t>>::Falha(erroDoFechamentoOu(errno));
    }
  }

  Erro EsperaLeitura() override { return espera(POLLIN, prazoLeitura_); }
  Erro EsperaEscrita() override { return espera(POLLOUT, prazoEscrita_); }

  // The attempt comes before the wait, so bytes that have already arrived are delivered even when
  // the read deadline has passed.
  Resultado<size_t> Le(char* destino, size_t n) override {
    for (;;) {
      auto r = LeAgora(destino, n);
      if (!r) return Resultado<size_t>::Falha(r.erro());
      if (r.valor()) {
        if (*r.valor() == 0) return FalhaDe<size_t>(TipoErro::FimDaConexao);
        return *r.valor();
      }
      if (auto e = EsperaLeitura()) return Resultado<size_t>::Falha(*e);
    }
  }

  // The deadline is a fixed point, so it bounds the waits of the whole write and does not restart
  // with each piece. If 4 of 10 bytes are accepted, the loop goes on with the other 6; after an
  // error, part of the data may already have been sent.
  Erro Escreve(std::string_view dados) override {
    while (!dados.empty()) {
      auto r = EscreveAgora(dados);
      if (!r) return r.erro();
      if (r.valor()) {
        dados.remove_prefix(*r.valor());
        continue;
      }
      if (auto e = EsperaEscrita()) return e;
    }
    return std::nullopt;
  }

  // A wait already inside poll keeps its old timeout; the new deadline is seen the next time
  // espera goes round its loop.
  void PrazoLeitura(Prazo p) override { prazoLeitura_ = paraNs(p); }
  void PrazoEscrita(Prazo p) override { prazoEscrita_ = paraNs(p); }

  void Fecha() override {
    // The flag is set before the shutdown and the event, so whoever is woken by either finds it
    // already true. Later calls stop here.
    if (fechado_.exchange(true)) return;
    // The descriptor itself is closed by the destructor: closing it here could hand its number
    // to another file while a reader still polls it. The event wakes every waiter instead.
    ::shutdown(fd_.fd(), SHUT_RDWR);
    uint64_t um = 1;
    // Nothing reads the eventfd, so it stays readable after this write and wakes later waits as
    // well as the current ones.
    [[maybe_unused]] auto n = ::write(acorda_.fd(), &um, sizeof um);
  }

 private:
  // Once Fecha has shut the socket down, a pending call can fail with an errno such as EPIPE; the
  // caller is told of the close instead.
  std::string erroDoFechamentoOu(int numero) {
    return fechado_ ? std::string(kConexaoFechada) : textoErrno(numero);
  }

  // Flag and deadline are read afresh on each round. When poll times out it returns 0, no branch
  // below applies, and the next round's msAte reports the passed deadline.
  Erro espera(short eventos, const std::atomic<int64_t>& prazo) {
    for (;;) {
      if (fechado_) return std::string(kConexaoFechada);
      auto ms = msAte(prazo);
      if (!ms) return std::string(kTempoEsgotado);
      pollfd p[2] = {{fd_.fd(), eventos, 0}, {acorda_.fd(), POLLIN, 0}};
      int r = ::poll(p, 2, *ms);
      if (r < 0) {
        if (errno == EINTR) continue;
        return textoErrno(errno);
      }
      // Tested before the socket, because the shutdown in Fecha makes the socket ready too and the
      // wait would otherwise look successful.
      if (fechado_ || p[1].revents != 0) return std::string(kConexaoFechada);
      // Errors and hang-ups count as ready: the next attempt reports them.
      if (p[0].revents != 0) return std::nullopt;
    }
  }

  Descritor fd_;  // closed only when the stream goes (see Fecha)
  Descritor acorda_;
  std::atomic<bool> fechado_ = false;
  std::atomic<int64_t> prazoLeitura_ = INT64_MAX;
  std::atomic<int64_t> prazoEscrita_ = INT64_MAX;
};

// Owns the resolved list. Conecta keeps it alive while it walks the nodes, and resolve returns the
// same pointer it stores here.
struct Enderecos {
  addrinfo* lista = nullptr;
  ~Enderecos() {
    if (lista) ::freeaddrinfo(lista);
  }
};

// getaddrinfo has no timeout of its own: a name goes to a helper thread that may outlive the
// wait; it then cleans up after itself.
Resultado<addrinfo*> resolve(const std::string& host, uint16_t porta, Prazo prazo,
                             Enderecos& guarda) {
  addrinfo dica{};
  dica.ai_family = AF_UNSPEC;
  dica.ai_socktype = SOCK_STREAM;
  // First try the host as a numeric address, which needs no lookup and so no thread. EAI_NONAME
  // means it is not one; other errors are final.
  dica.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  std::string servico = std::to_string(porta);
  int r = ::getaddrinfo(host.c_str(), servico.c_str(), &dica, &guarda.lista);
  if (r == 0) return guarda.lista;
  if (r != EAI_NONAME)
    return Resultado<addrinfo*>::Falha("resolver " + host + ": " + gai_strerror(r));

  // Shared by the waiting caller and the helper thread, either of which may be the last to use it.
  // Under the mutex, whichever of pronto and abandonado is set first decides who frees the list.
  struct Estado {
    std::mutex mu;
    std::condition_variable cv;
    bool pronto = false, abandonado = false;
    int r = 0;
    addrinfo* lista = nullptr;
  };
  auto estado = std::make_shared<Estado>();
  dica.ai_flags = AI_NUMERICSERV;
  // Everything is captured by value, since the caller's host and dica may be gone before the
  // lookup ends.
  std::thread([estado, host, servico, dica] {
    addrinfo* lista = nullptr;
    int r = ::getaddrinfo(host.c_str(), servico.c_str(), &dica, &lista);
    std::lock_guard trava(estado->mu);
    if (estado->abandonado) {
      if (r == 0) ::freeaddrinfo(lista);
      return;
    }
    estado->r = r;
    estado->lista = lista;
    estado->pronto = true;
    estado->cv.notify_all();
  }).detach();

  std::unique_lock trava(estado->mu);
  // The predicate is checked once more at the deadline, so a result that arrived just in time is
  // still used.
  if (!estado->cv.wait_until(trava, prazo, [&] { return estado->pronto; })) {
    estado->abandonado = true;
    return Resultado<addrinfo*>::Falha("resolver " + host + ": " + std::string(kTempoEsgotado));
  }
  if (estado->r != 0) {
    return Resultado<addrinfo*>::Falha("resolver " + host + ": " + gai_strerror(estado->r));
  }
  guarda.lista = estado->lista;
  return guarda.lista;
}

// One non-blocking connect, waited for until the deadline. The socket on success.
Resultado<Descritor> conectaUm(const addrinfo& a, Prazo prazo) {
  Descritor dono(
      ::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol));
  const int fd = dono.fd();
  if (!dono.valido()) return Resultado<Descritor>::Falha(textoErrno(errno));
  auto falha = [](std::string texto) { return Resultado<Descritor>::Falha(std::move(texto)); };
  if (::connect(fd, a.ai_addr, a.ai_addrlen) != 0) {
    // An interrupted connect carries on in the background, so it is waited for just like
    // EINPROGRESS rather than called again.
    if (errno != EINPROGRESS && errno != EINTR) return falha(textoErrno(errno));
    for (;;) {
      auto ms = msAte(paraNs(prazo));
      if (!ms) return FalhaDe<Descritor>(TipoErro::TempoEsgotado);
      pollfd p{fd, POLLOUT, 0};
      int r = ::poll(&p, 1, *ms);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return falha(textoErrno(errno));
      if (r > 0) break;
    }
    // Writable only means that the attempt has ended, well or badly; SO_ERROR tells which.
    int erro = 0;
    socklen_t tam = sizeof erro;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &erro, &tam) != 0) erro = errno;
    if (erro != 0) return falha(textoErrno(erro));
  }
  // Frames are small and written whole; waiting to coalesce them only adds delay.
  int um = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
  return dono;
}

}  // namespace

Resultado<std::unique_ptr<Tcp>> Tcp::Conecta(const std::string& host, uint16_t porta,
                                             Duracao limite) {
  using R = Resultado<std::unique_ptr<Tcp>>;
  // One deadline covers the lookup and all addresses together: with a limit of 10 s and a lookup
  // of 4 s, 6 s remain for every connect. An address that never answers can use up the rest.
  Prazo prazo = DaquiA(limite);
  Enderecos guarda;
  auto lista = resolve(host, porta, prazo, guarda);
  if (!lista) return R::Falha(lista.erro());

  // An IPv6 host gets brackets to keep its colons apart from the port: "::1" and 443 give
  // "[::1]:443".
  std::string alvo =
      (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(porta);
  std::string ultimo = "nenhum endereço";
  for (addrinfo* a = lista.valor(); a != nullptr; a = a->ai_next) {
    auto fd = conectaUm(*a, prazo);
    if (!fd) {
      ultimo = fd.erro();
      // With the shared deadline gone, further addresses have no time left. Other failures, such
      // as a refusal, move on to the next one, and only the last error is reported.
      if (fd.tipo() == TipoErro::TempoEsgotado) break;
      continue;
    }
    Descritor acorda(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!acorda.valido()) {
      ultimo = textoErrno(errno);
      // Failing to create an eventfd has nothing to do with the address, so the next one is not
      // tried.
      break;
    }
    return R(std::make_unique<TcpLinux>(std::move(fd.valor()), std::move(acorda)));
  }
  return R::Falha("conectar " + alvo + ": " + ultimo);
}

}  // namespace tarvex::rede
