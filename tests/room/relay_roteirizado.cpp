/*
 * Runs a small WebSocket server on the loopback address for a test to steer. One thread accepts
 * sockets and starts another per socket; that one records the request, holds, refuses or upgrades
 * it, then stores incoming messages until reading fails. The test's calls set flags and read those
 * records under mu_, and waits sleep on cv_. Frames to a client go out under that connection's
 * wmu, taken before mu_ when both are held. Sockets being served are only shut down while their
 * threads run, and closed after the joins.
 */
#include "room/relay_roteirizado.h"

#include <cctype>
#include <cstring>

#include "room/tcp.h"
#include "room/ws.h"

namespace tarvex::teste {
namespace {

using namespace std::chrono_literals;

// The accepted socket as a stream for the frame reader.
class FluxoFd : public rede::Fluxo {
 public:
  explicit FluxoFd(Soquete fd) : fd_(fd) {}
  Resultado<size_t> Le(char* destino, size_t n) override {
    long r = Recebe(fd_, destino, n);
    if (r > 0) return static_cast<size_t>(r);
    if (r == 0) return Resultado<size_t>::Falha(std::string(rede::kFimDaConexao));
    return Resultado<size_t>::Falha(std::string(UltimoErro()));
  }
  Erro Escreve(std::string_view dados) override {
    while (!dados.empty()) {
      long r = Envia(fd_, dados);
      if (r <= 0) return std::string(UltimoErro());
      dados.remove_prefix(static_cast<size_t>(r));
    }
    return std::nullopt;
  }
  // No deadline is kept: a blocked read ends with data, the peer's close, or a Desliga from
  // Derruba or the destructor.
  void PrazoLeitura(rede::Prazo) override {}
  void PrazoEscrita(rede::Prazo) override {}
  // Shuts down without closing: the descriptor is still listed in abertos_, and the destructor
  // closes it.
  void Fecha() override { Desliga(fd_); }

 private:
  Soquete fd_;
};

// A server frame: final, unmasked.
std::string quadroServidor(uint8_t opcode, std::string_view carga) {
  std::string q;
  q += static_cast<char>(0x80 | opcode);
  size_t n = carga.size();
  // A length under 126 sits in the second byte itself. Up to 65535 the marker 126 and two
  // big-endian bytes follow the opcode: 300 goes out as 7E 01 2C. Beyond that come 127 and eight
  // bytes.
  if (n < 126) {
    q += static_cast<char>(n);
  } else if (n <= 0xFFFF) {
    q += static_cast<char>(126);
    q += static_cast<char>(n >> 8);
    q += static_cast<char>(n & 0xFF);
  } else {
    q += static_cast<char>(127);
    for (int i = 7; i >= 0; --i)
      q += static_cast<char>((static_cast<uint64_t>(n) >> (8 * i)) & 0xFF);
  }
  q += carga;
  return q;
}

// The request head, up to the empty line, within `limite`.
std::optional<std::string> leCabeca(Soquete fd, Duracao limite) {
  auto prazo = rede::DaquiA(limite);
  std::string cabeca;
  while (cabeca.find("\r\n\r\n") == std::string::npos) {
    auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(
        prazo - std::chrono::steady_clock::now());
    if (resta.count() <= 0 || cabeca.size() > 65536) return std::nullopt;
    if (!Pronto(fd, static_cast<int>(resta.count()))) continue;
    char b[2048];
    long n = Recebe(fd, b, sizeof b);
    if (n <= 0) return std::nullopt;
    cabeca.append(b, static_cast<size_t>(n));
  }
  return cabeca;
}

bool igualSemCaixa(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Starts after the first line break, so the request line is skipped, and wants the colon right
// behind the name, so a longer name with the same beginning does not match. A missing header gives
// an empty string.
std::string cabecalho(const std::string& cabeca, std::string_view nome) {
  size_t pos = 0;
  while ((pos = cabeca.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    if (cabeca.size() - pos > nome.size() &&
        igualSemCaixa(std::string_view(cabeca).substr(pos, nome.size()), nome) &&
        cabeca[pos + nome.size()] == ':') {
      size_t ini = cabeca.find_first_not_of(' ', pos + nome.size() + 1);
      size_t fim = cabeca.find("\r\n", ini);
      return cabeca.substr(ini, fim - ini);
    }
  }
  return "";
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string desescapa(std::string_view s) {
  std::string r;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      r += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      r += s[i];
    }
  }
  return r;
}

}  // namespace

// fd and recurso are set before the connection enters ligacoes_ and stay unchanged, so they are
// read without mu_.
struct RelayRoteirizado::Ligacao {
  Soquete fd = kSemSoquete;
  std::string recurso;
  std::mutex wmu;
  // Under the relay's mu_:
  std::vector<std::string> recebidas;
  bool fechada = false;
  Relogio::time_point quandoFechou;

  void escreve(uint8_t opcode, std::string_view carga) {
    std::string q = quadroServidor(opcode, carga);
    std::lock_guard trava(wmu);
    FluxoFd(fd).Escreve(q);
  }
};

RelayRoteirizado::RelayRoteirizado() {
  uint16_t porta = 0;
  escuta_ = EscutaLocal(16, porta);
  porta_ = porta;
  aceitador_ = std::thread([this] { aceita(); });
}

RelayRoteirizado::~RelayRoteirizado() {
  {
    std::lock_guard trava(mu_);
    fim_ = true;
    // Wakes the threads blocked reading a socket; the notify below wakes those held in atende.
    for (Soquete fd : abertos_)
      Desliga(fd);
  }
  cv_.notify_all();
  // Joined first, since only this thread adds to fios_ and abertos_; after it both can be walked
  // without the lock.
  aceitador_.join();
  for (auto& f : fios_)
    f.join();
  // Closed after the joins, so that no thread uses a descriptor number the system has handed out
  // again.
  for (Soquete fd : abertos_)
    Fecha(fd);
  Fecha(escuta_);
}

std::string RelayRoteirizado::Origem() const {
  return "ws://127.0.0.1:" + std::to_string(porta_);
}

void RelayRoteirizado::aceita() {
  for (;;) {
    {
      std::lock_guard trava(mu_);
      if (fim_) return;
    }
    Soquete fd = Aceita(escuta_, 20);
    if (fd == kSemSoquete) continue;
    std::lock_guard trava(mu_);
    // The destructor may have gone through abertos_ during the accept; this socket is not in it,
    // so it is closed here.
    if (fim_) {
      Fecha(fd);
      return;
    }
    abertos_.push_back(fd);
    fios_.emplace_back([this, fd] { atende(fd); });
  }
}

void RelayRoteirizado::atende(Soquete fd) {
  auto cabeca = leCabeca(fd, 10s);
  if (!cabeca) return;
  size_t ini = cabeca->find(' ') + 1;
  std::string recurso = cabeca->substr(ini, cabeca->find(' ', ini) - ini);
  bool recusa = false;
  {
    std::unique_lock trava(mu_);
    // Recorded before any hold or refusal, so EsperaTentativas sees a request that has had no
    // answer yet.
    tentativas_.push_back({recurso, Relogio::now()});
    cv_.notify_all();
    // Waiting lets go of mu_. After 10 s the request is answered even if still held, and recusar_
    // is read only then, so a Recusar made during the hold counts.
    cv_.wait_for(trava, 10s, [this] { return !segurar_ || fim_; });
    if (fim_) return;
    recusa = recusar_;
  }
  FluxoFd fluxo(fd);
  if (recusa) {
    fluxo.Escreve("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n");
    Desliga(fd);
    return;
  }
  // Numbered before its answer goes out: once the client has the 101 it may dial again, and
  // that later connection must not take this one's number. Its writer lock keeps the test's
  // frames behind the 101.
  auto lig = std::make_shared<Ligacao>();
  lig->fd = fd;
  lig->recurso = recurso;
  {
    std::lock_guard escrita(lig->wmu);
    {
      std::lock_guard trava(mu_);
      ligacoes_.push_back(lig);
    }
    cv_.notify_all();
    // Written straight to the socket: escreve would take wmu a second time and wrap the text in a
    // frame.
    fluxo.Escreve(
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        AceiteEsperado(cabecalho(*cabeca, "Sec-WebSocket-Key")) + "\r\n\r\n");
  }

  LeitorBuffer leitor(fluxo);
  for (;;) {
    std::string fechamento;
    auto m = LeMensagem(leitor, [&](uint8_t opcode, std::string_view carga) {
      if (opcode == kOpFechamento) {
        // The code is big-endian: 03 E8 is recorded as "close:1000", and a payload under two bytes
        // as "close:0".
        unsigned codigo = carga.size() >= 2 ? (uint8_t(carga[0]) << 8) | uint8_t(carga[1]) : 0;
        fechamento = "close:" + std::to_string(codigo);
      }
      lig->escreve(opcode, carga);
    });
    bool responde = false;
    {
      std::lock_guard trava(mu_);
      // Stored before m is tested, so a close that ends the reading is still listed.
      if (!fechamento.empty()) lig->recebidas.push_back(fechamento);
      if (!m) {
        lig->fechada = true;
        lig->quandoFechou = Relogio::now();
        cv_.notify_all();
        return;
      }
      lig->recebidas.push_back(m.valor());
      responde = m.valor() == "p" && responderQ_;
    }
    cv_.notify_all();
    // Sent after mu_ is released: a write can block, and wmu is never taken inside mu_.
    if (responde) lig->escreve(kOpTexto, "q");
  }
}

// pronto runs with mu_ held, so it must read the fields directly; a call such as Ligacoes() would
// lock mu_ again.
template <class F>
bool RelayRoteirizado::espera(Duracao limite, F pronto) {
  std::unique_lock trava(mu_);
  return cv_.wait_for(trava, limite, pronto);
}

void RelayRoteirizado::Recusar(bool sim) {
  std::lock_guard trava(mu_);
  recusar_ = sim;
}

void RelayRoteirizado::Segurar(bool sim) {
  {
    std::lock_guard trava(mu_);
    segurar_ = sim;
  }
  cv_.notify_all();
}

void RelayRoteirizado::ResponderQ(bool sim) {
  std::lock_guard trava(mu_);
  responderQ_ = sim;
}

std::vector<RelayRoteirizado::Tentativa> RelayRoteirizado::Tentativas() {
  std::lock_guard trava(mu_);
  return tentativas_;
}

bool RelayRoteirizado::EsperaTentativas(size_t n, Duracao limite) {
  return espera(limite, [&] { return tentativas_.size() >= n; });
}

size_t RelayRoteirizado::Ligacoes() {
  std::lock_guard trava(mu_);
  return ligacoes_.size();
}

bool RelayRoteirizado::EsperaLigacoes(size_t n, Duracao limite) {
  return espera(limite, [&] { return ligacoes_.size() >= n; });
}

std::shared_ptr<RelayRoteirizado::Ligacao> RelayRoteirizado::ligacao(size_t k) {
  std::lock_guard trava(mu_);
  return k < ligacoes_.size() ? ligacoes_[k] : nullptr;
}

std::string RelayRoteirizado::Recurso(size_t k) {
  auto l = ligacao(k);
  return l ? l->recurso : "";
}

std::map<std::string, std::string> RelayRoteirizado::Parametros(size_t k) {
  std::map<std::string, std::string> r;
  std::string recurso = Recurso(k);
  size_t q = recurso.find('?');
  if (q == std::string::npos) return r;
  std::string_view resto = std::string_view(recurso).substr(q + 1);
  while (!resto.empty()) {
    size_t amp = resto.find('&');
    // Pairs are cut before decoding, so "%26" inside a value does not split it. "a=1&b" gives a as
    // "1" and b as empty; a repeated name keeps its last value.
    std::string_view par = resto.substr(0, amp);
    size_t igual = par.find('=');
    r[desescapa(par.substr(0, igual))] =
        igual == std::string_view::npos ? "" : desescapa(par.substr(igual + 1));
    if (amp == std::string_view::npos) break;
    resto.remove_prefix(amp + 1);
  }
  return r;
}

void RelayRoteirizado::Envia(size_t k, std::string_view texto) {
  if (auto l = ligacao(k)) l->escreve(kOpTexto, texto);
}

void RelayRoteirizado::Derruba(size_t k) {
  if (auto l = ligacao(k)) {
    std::lock_guard escrita(l->wmu);  // after its 101
    Desliga(l->fd);
  }
}

std::vector<std::string> RelayRoteirizado::Recebidas(size_t k) {
  auto l = ligacao(k);
  std::lock_guard trava(mu_);
  return l ? l->recebidas : std::vector<std::string>();
}

// teste also runs under mu_ and must not call back into the relay. Close entries count towards
// desde, so the size of Recebidas taken earlier limits the search to newer ones. An unknown k
// returns at once, without waiting.
std::optional<std::string> RelayRoteirizado::EsperaRecebida(
    size_t k, const std::function<bool(const std::string&)>& teste, Duracao limite, size_t desde) {
  auto l = ligacao(k);
  if (!l) return std::nullopt;
  std::optional<std::string> achada;
  espera(limite, [&] {
    for (size_t i = desde; i < l->recebidas.size(); ++i) {
      if (teste(l->recebidas[i])) {
        achada = l->recebidas[i];
        return true;
      }
    }
    return false;
  });
  return achada;
}

bool RelayRoteirizado::EsperaFim(size_t k, Duracao limite) {
  auto l = ligacao(k);
  return l && espera(limite, [&] { return l->fechada; });
}

bool RelayRoteirizado::Fechada(size_t k) {
  auto l = ligacao(k);
  std::lock_guard trava(mu_);
  return l && l->fechada;
}

RelayRoteirizado::Relogio::time_point RelayRoteirizado::QuandoFechou(size_t k) {
  auto l = ligacao(k);
  std::lock_guard trava(mu_);
  return l ? l->quandoFechou : Relogio::time_point();
}

}  // namespace tarvex::teste
