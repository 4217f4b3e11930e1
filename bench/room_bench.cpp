// Room: sealing and opening a message, and one message's round trip over loopback.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "room/sala.h"
#include "room/ws.h"

namespace tarvex {
namespace {

using namespace std::chrono_literals;

// An end-of-outage body of the usual size.
const std::string kCorpo = MontaMsg(
    {"tipo", "voltou", "seg", "125", "causa", "Wi-Fi/roteador", "inicio", "2024-05-01 14:07:09"});

// Times sealing together with the base64 text encoding. The Sala is built once before the loop, so
// its setup cost stays out of the figure.
void BM_Fecha(benchmark::State& state) {
  Sala sala = NovaSala("K7QD-M2PX-9TZA");
  for (auto _ : state)
    benchmark::DoNotOptimize(b64u(sala.Fecha(kCorpo)));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Fecha);

void BM_Abre(benchmark::State& state) {
  Sala sala = NovaSala("K7QD-M2PX-9TZA");
  // Sealed and encoded once, outside the timed loop: each iteration decodes and opens this same
  // text.
  std::string texto = b64u(sala.Fecha(kCorpo));
  for (auto _ : state)
    benchmark::DoNotOptimize(sala.Abre(deB64u(texto)));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Abre);

// A socket as a stream, for the echo server's frame reader.
class FluxoFd : public rede::Fluxo {
 public:
  // Borrows the descriptor and never closes it; Eco closes it after its thread has ended.
  explicit FluxoFd(int fd) : fd_(fd) {}
  Resultado<size_t> Le(char* destino, size_t n) override {
    ssize_t r = ::recv(fd_, destino, n, 0);
    // An orderly close (0) and a socket error (-1) both come back as the end of the connection, so
    // the reader has one way to stop.
    if (r <= 0) return Resultado<size_t>::Falha(std::string(rede::kFimDaConexao));
    return static_cast<size_t>(r);
  }
  Erro Escreve(std::string_view dados) override {
    while (!dados.empty()) {
      // send may take only part of the data, so the loop drops what went out and goes on with the
      // rest. MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a
      // SIGPIPE that would end the benchmark.
      ssize_t r = ::send(fd_, dados.data(), dados.size(), MSG_NOSIGNAL);
      if (r <= 0) return std::string(std::strerror(errno));
      dados.remove_prefix(static_cast<size_t>(r));
    }
    return std::nullopt;
  }
  void PrazoLeitura(rede::Prazo) override {}
  void PrazoEscrita(rede::Prazo) override {}
  void Fecha() override { ::shutdown(fd_, SHUT_RDWR); }

 private:
  int fd_;
};

// A WebSocket server on 127.0.0.1 that sends every message back, for one client.
class Eco {
 public:
  // Port 0 lets the kernel pick a free port, which getsockname then reads back for Endereco. The
  // thread starts last because atende needs the listening socket.
  Eco() {
    escuta_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(escuta_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(escuta_, 1);
    socklen_t n = sizeof a;
    ::getsockname(escuta_, reinterpret_cast<sockaddr*>(&a), &n);
    porta_ = ntohs(a.sin_port);
    fio_ = std::thread([this] { atende(); });
  }
  ~Eco() {
    ::shutdown(escuta_, SHUT_RDWR);
    if (cliente_ >= 0) ::shutdown(cliente_, SHUT_RDWR);
    // The shutdowns above wake a thread blocked in accept4 or recv, so the join can finish. The
    // descriptors are closed only after it, because until then the thread may still use them.
    fio_.join();
    if (cliente_ >= 0) ::close(cliente_);
    ::close(escuta_);
  }
  std::string Endereco() const { return "ws://127.0.0.1:" + std::to_string(porta_) + "/eco"; }

 private:
  void atende() {
    cliente_ = ::accept4(escuta_, nullptr, nullptr, SOCK_CLOEXEC);
    if (cliente_ < 0) return;
    std::string cabeca;
    char b[2048];
    while (cabeca.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(cliente_, b, sizeof b, 0);
      if (n <= 0) return;
      cabeca.append(b, static_cast<size_t>(n));
    }
    std::string chave;
    // p stands on the line break before each header, so the request line is skipped and the name
    // is compared at p + 2, in either letter case.
    for (size_t p = cabeca.find("\r\n"); p != std::string::npos; p = cabeca.find("\r\n", p + 2)) {
      if (strncasecmp(cabeca.c_str() + p + 2, "Sec-WebSocket-Key: ", 19) == 0) {
        // 21 is the 2 bytes of the line break plus the 19 of "Sec-WebSocket-Key: ".
        size_t ini = p + 21;
        chave = cabeca.substr(ini, cabeca.find("\r\n", ini) - ini);
      }
    }
    FluxoFd fluxo(cliente_);
    fluxo.Escreve(
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        AceiteEsperado(chave) + "\r\n\r\n");
    LeitorBuffer leitor(fluxo);
    for (;;) {
      auto m = LeMensagem(leitor, [](uint8_t, std::string_view) {});
      if (!m) return;
      std::string q;
      // 0x81 is a final text frame. The next byte is the bare length, 100 for a 100-byte message,
      // with no mask bit because server frames go unmasked. This form holds up to 125 bytes; 126
      // and 127 announce a longer length field.
      q += static_cast<char>(0x81);
      q += static_cast<char>(m.valor().size());  // the benchmark's messages are short
      q += m.valor();
      if (fluxo.Escreve(q)) return;
    }
  }

  int escuta_ = -1, cliente_ = -1, porta_ = 0;
  std::thread fio_;
};

void BM_IdaEVolta(benchmark::State& state) {
  Eco eco;
  auto ws = DialWS(eco.Endereco(), 5s);
  if (!ws) {
    state.SkipWithError(ws.erro().c_str());
    return;
  }
  const std::string texto(100, 'x');
  for (auto _ : state) {
    // EnviaTexto gives back an error, so a true value means failure. Each message waits for its
    // echo before the next is sent, so an iteration is one full round trip.
    if (ws.valor()->EnviaTexto(texto)) {
      state.SkipWithError("escrita falhou");
      break;
    }
    auto volta = ws.valor()->Le();
    if (!volta) {
      state.SkipWithError(volta.erro().c_str());
      break;
    }
  }
  ws.valor()->Fechar();
  state.SetItemsProcessed(state.iterations());
}
// Real time is used because much of a round trip is spent waiting on the socket and in Eco's
// thread, which this thread's CPU time would not show.
BENCHMARK(BM_IdaEVolta)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace tarvex

BENCHMARK_MAIN();
