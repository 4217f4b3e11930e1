#include <winsock2.h>
#include <ws2tcpip.h>
// after winsock2.h
#include <windows.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/alca_windows.h"
#include "base/utf16_windows.h"
#include "room/tcp.h"

namespace tarvex::rede {
namespace {

// Winsock is started once for the process and never stopped: sockets may live until exit.
bool iniciaWinsock() {
  static const bool ok = [] {
    WSADATA dados;
    return WSAStartup(MAKEWORD(2, 2), &dados) == 0;
  }();
  return ok;
}

std::string textoErro(int codigo) {
  return TextoErroWindows(static_cast<unsigned long>(codigo));
}

int64_t paraNs(Prazo p) {
  return p == kSemPrazo
             ? INT64_MAX
             : std::chrono::duration_cast<std::chrono::nanoseconds>(p.time_since_epoch()).count();
}

// What select waits until the deadline, rounded up to the microsecond so that a wait never
// ends early and spins; nullopt without a deadline or once it has passed (see passou).
struct Espera {
  bool passou = false;
  std::optional<timeval> limite;
};

Espera ateOPrazo(int64_t prazoNs) {
  if (prazoNs == INT64_MAX) return {};
  int64_t agora = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  if (agora >= prazoNs) return {true, std::nullopt};
  int64_t us = std::min<int64_t>((prazoNs - agora + 999) / 1000, int64_t{INT_MAX} * 1000);
  return {false, timeval{static_cast<long>(us / 1'000'000), static_cast<long>(us % 1'000'000)}};
}

// A UDP socket connected to itself: Fecha sends it one datagram, after which it stays readable,
// so every wait that includes it wakes at once, now and later. Being connected, it takes
// datagrams only from itself.
AlcaSocket novoDespertador() {
  AlcaSocket dono(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
  const SOCKET s = dono.h();
  if (!dono.valida()) return dono;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int tam = sizeof a;
  u_long naoBloqueia = 1;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &tam) != 0 ||
      ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::ioctlsocket(s, FIONBIO, &naoBloqueia) != 0) {
    return AlcaSocket();
  }
  return dono;
}

class TcpWindows final : public Tcp {
 public:
  TcpWindows(AlcaSocket s, AlcaSocket acorda) : s_(std::move(s)), acorda_(std::move(acorda)) {}

  Resultado<std::optional<size_t>> LeAgora(char* destino, size_t n) override {
    if (fechado_) return FalhaDe<std::optional<size_t>>(TipoErro::ConexaoFechada);
    int r = ::recv(s_.h(), destino, static_cast<int>(std::min<size_t>(n, INT_MAX)), 0);
    if (r >= 0) return std::optional<size_t>(static_cast<size_t>(r));
    int e = WSAGetLastError();
    if (e == WSAEWOULDBLOCK) return std::optional<size_t>();
    return Resultado<std::optional<size_t>>::Falha(erroDoFechamentoOu(e));
  }

  Resultado<std::optional<size_t>> EscreveAgora(std::string_view dados) override {
    if (fechado_) return FalhaDe<std::optional<size_t>>(TipoErro::ConexaoFechada);
    int r =
        ::send(s_.h(), dados.data(), static_cast<int>(std::min<size_t>(dados.size(), INT_MAX)), 0);
    if (r > 0) return std::optional<size_t>(static_cast<size_t>(r));
    int e = r == 0 ? WSAEWOULDBLOCK : WSAGetLastError();
    if (e == WSAEWOULDBLOCK) return std::optional<size_t>();
    return Resultado<std::optional<size_t>>::Falha(erroDoFechamentoOu(e));
  }

  Erro EsperaLeitura() override { return espera(false, prazoLeitura_); }
  Erro EsperaEscrita() override { return espera(true, prazoEscrita_); }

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

  void PrazoLeitura(Prazo p) override { prazoLeitura_ = paraNs(p); }
  void PrazoEscrita(Prazo p) override { prazoEscrita_ = paraNs(p); }

  void Fecha() override {
    if (fechado_.exchange(true)) return;
    // The socket itself is closed by the destructor: closing it here could hand its handle to
    // another socket while a reader still waits on it. The datagram wakes every waiter instead.
    ::shutdown(s_.h(), SD_BOTH);
    char um = 1;
    ::send(acorda_.h(), &um, 1, 0);
  }

 private:
  std::string erroDoFechamentoOu(int codigo) {
    return fechado_ ? std::string(kConexaoFechada) : textoErro(codigo);
  }

  Erro espera(bool escrita, const std::atomic<int64_t>& prazo) {
    for (;;) {
      if (fechado_) return std::string(kConexaoFechada);
      Espera ate = ateOPrazo(prazo);
      if (ate.passou) return std::string(kTempoEsgotado);
      fd_set leitura, escrita_, erro;
      FD_ZERO(&leitura);
      FD_ZERO(&escrita_);
      FD_ZERO(&erro);
      FD_SET(acorda_.h(), &leitura);
      FD_SET(s_.h(), escrita ? &escrita_ : &leitura);
      FD_SET(s_.h(), &erro);
      timeval* t = ate.limite ? &*ate.limite : nullptr;
      int r = ::select(0, &leitura, &escrita_, &erro, t);
      if (r == SOCKET_ERROR) return textoErro(WSAGetLastError());
      if (fechado_ || FD_ISSET(acorda_.h(), &leitura)) return std::string(kConexaoFechada);
      // Errors count as ready: the next attempt reports them.
      if (r > 0) return std::nullopt;
    }
  }

  AlcaSocket s_;  // closed only when the stream goes (see Fecha)
  AlcaSocket acorda_;
  std::atomic<bool> fechado_ = false;
  std::atomic<int64_t> prazoLeitura_ = INT64_MAX;
  std::atomic<int64_t> prazoEscrita_ = INT64_MAX;
};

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
  dica.ai_protocol = IPPROTO_TCP;
  dica.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  std::string servico = std::to_string(porta);
  int r = ::getaddrinfo(host.c_str(), servico.c_str(), &dica, &guarda.lista);
  if (r == 0) return guarda.lista;
  if (r != EAI_NONAME) return Resultado<addrinfo*>::Falha("resolver " + host + ": " + textoErro(r));

  struct Estado {
    std::mutex mu;
    std::condition_variable cv;
    bool pronto = false, abandonado = false;
    int r = 0;
    addrinfo* lista = nullptr;
  };
  auto estado = std::make_shared<Estado>();
  dica.ai_flags = AI_NUMERICSERV;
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
  if (!estado->cv.wait_until(trava, prazo, [&] { return estado->pronto; })) {
    estado->abandonado = true;
    return Resultado<addrinfo*>::Falha("resolver " + host + ": " + std::string(kTempoEsgotado));
  }
  if (estado->r != 0) {
    return Resultado<addrinfo*>::Falha("resolver " + host + ": " + textoErro(estado->r));
  }
  guarda.lista = estado->lista;
  return guarda.lista;
}

// One non-blocking connect, waited for until the deadline. The socket on success.
Resultado<AlcaSocket> conectaUm(const addrinfo& a, Prazo prazo) {
  AlcaSocket dono(::WSASocketW(a.ai_family, a.ai_socktype, a.ai_protocol, nullptr, 0,
                               WSA_FLAG_NO_HANDLE_INHERIT));
  const SOCKET s = dono.h();
  if (!dono.valida()) return Resultado<AlcaSocket>::Falha(textoErro(WSAGetLastError()));
  auto falha = [](std::string texto) { return Resultado<AlcaSocket>::Falha(std::move(texto)); };
  u_long naoBloqueia = 1;
  if (::ioctlsocket(s, FIONBIO, &naoBloqueia) != 0) return falha(textoErro(WSAGetLastError()));
  if (::connect(s, a.ai_addr, static_cast<int>(a.ai_addrlen)) != 0) {
    int e = WSAGetLastError();
    if (e != WSAEWOULDBLOCK && e != WSAEINPROGRESS) return falha(textoErro(e));
    for (;;) {
      Espera ate = ateOPrazo(paraNs(prazo));
      if (ate.passou) return FalhaDe<AlcaSocket>(TipoErro::TempoEsgotado);
      // A refused connect shows in the error set on Windows, not as writable.
      fd_set escrita, erro;
      FD_ZERO(&escrita);
      FD_ZERO(&erro);
      FD_SET(s, &escrita);
      FD_SET(s, &erro);
      int r = ::select(0, nullptr, &escrita, &erro, ate.limite ? &*ate.limite : nullptr);
      if (r == SOCKET_ERROR) return falha(textoErro(WSAGetLastError()));
      if (r > 0) break;
    }
    int erro = 0;
    int tam = sizeof erro;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&erro), &tam) != 0) {
      erro = WSAGetLastError();
    }
    if (erro != 0) return falha(textoErro(erro));
  }
  // Frames are small and written whole; waiting to coalesce them only adds delay.
  BOOL um = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&um), sizeof um);
  return dono;
}

}  // namespace

Resultado<std::unique_ptr<Tcp>> Tcp::Conecta(const std::string& host, uint16_t porta,
                                             Duracao limite) {
  using R = Resultado<std::unique_ptr<Tcp>>;
  Prazo prazo = DaquiA(limite);
  if (!iniciaWinsock()) return R::Falha("Winsock não iniciou");
  Enderecos guarda;
  auto lista = resolve(host, porta, prazo, guarda);
  if (!lista) return R::Falha(lista.erro());

  std::string alvo =
      (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(porta);
  std::string ultimo = "nenhum endereço";
  for (addrinfo* a = lista.valor(); a != nullptr; a = a->ai_next) {
    auto s = conectaUm(*a, prazo);
    if (!s) {
      ultimo = s.erro();
      if (s.tipo() == TipoErro::TempoEsgotado) break;
      continue;
    }
    AlcaSocket acorda = novoDespertador();
    if (!acorda.valida()) {
      ultimo = textoErro(WSAGetLastError());
      break;
    }
    return R(std::make_unique<TcpWindows>(std::move(s.valor()), std::move(acorda)));
  }
  return R::Falha("conectar " + alvo + ": " + ultimo);
}

}  // namespace tarvex::rede
