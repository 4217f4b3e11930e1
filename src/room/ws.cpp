/*
 * Runs the client side of a WebSocket over a stream that is either plain TCP or TLS. DialWS parses
 * the address, connects, sends the upgrade request and checks the answer; the WS it returns reads
 * messages through LeMensagem and sends frames through quadro. The handshake and the frames share
 * one LeitorBuffer, so bytes that arrive right behind the response head are kept for the first
 * message. Replies to pings and closes leave from the reading thread through quadro, whose lock
 * keeps them from mixing with other frames.
 */
#include "room/ws.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <thread>

#include "base/versao.h"
#include "room/cripto.h"
#include "room/tls.h"

namespace tarvex {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// A response head is a few hundred bytes; the cap only keeps a hostile server from filling
// memory during the upgrade.
constexpr size_t kLimiteCabeca = 65536;
constexpr auto kPrazoQuadro = 5s;
// Time for the close frame to leave before the connection goes.
constexpr auto kEsperaFechamento = 100ms;

// Header names compare without regard to case. The sizes are compared first because std::equal
// would otherwise read past the end of a shorter b.
bool mesmoNome(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The result points into the caller's text, so it must be copied if it is to outlive that line, as
// leCabeca does.
std::string_view apara(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// codigo and aceite decide whether the upgrade holds; status serves the error text. Without the
// header aceite stays empty, which can never equal the expected value.
struct Resposta {
  std::string codigo;  // "101"
  std::string status;  // "101 Switching Protocols"
  std::string aceite;  // Sec-WebSocket-Accept, first one
};

// Reads the status line and the headers up to the empty line; the body is left unread.
Resultado<Resposta> leCabeca(LeitorBuffer& r) {
  using R = Resultado<Resposta>;
  // LeLinha bounds one line only; this sum bounds the whole head, so a flood of short headers also
  // ends in an error.
  size_t total = 0;
  auto linha = r.LeLinha(kLimiteCabeca);
  if (!linha) return R::Falha(linha.erro());
  total += linha.valor().size();
  std::string_view l = linha.valor();
  Resposta resp;
  size_t espaco = l.find(' ');
  std::string_view resto = espaco == std::string_view::npos ? "" : apara(l.substr(espaco + 1));
  // The length test comes before the indexing. "HTTP/1.1 101 Switching Protocols" passes with
  // "101", and "HTTP/1.1 1010" fails because a space must follow the third digit.
  if (!l.starts_with("HTTP/") || resto.size() < 3 || !std::isdigit(uint8_t(resto[0])) ||
      !std::isdigit(uint8_t(resto[1])) || !std::isdigit(uint8_t(resto[2])) ||
      (resto.size() > 3 && resto[3] != ' ')) {
    return R::Falha("resposta HTTP inválida: " + std::string(l.substr(0, 80)));
  }
  resp.codigo = std::string(resto.substr(0, 3));
  resp.status = std::string(resto);
  bool temAceite = false;
  for (;;) {
    auto h = r.LeLinha(kLimiteCabeca);
    if (!h) return R::Falha(h.erro());
    total += h.valor().size() + 2;
    if (total > kLimiteCabeca) return R::Falha("resposta HTTP grande demais");
    std::string_view cab = h.valor();
    if (cab.empty()) break;
    size_t doisPontos = cab.find(':');
    if (doisPontos == std::string_view::npos) continue;
    if (!temAceite && mesmoNome(apara(cab.substr(0, doisPontos)), "Sec-WebSocket-Accept")) {
      resp.aceite = std::string(apara(cab.substr(doisPontos + 1)));
      temAceite = true;
    }
  }
  return resp;
}

// The first byte weighs most: 01 2C gives 300. n may be at most 8, or the top bytes are shifted
// out.
uint64_t bigEndian(const unsigned char* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i)
    v = (v << 8) | p[i];
  return v;
}

}  // namespace

// Buffered bytes are used up before the stream is read again, which keeps the order even when a
// large read bypasses the buffer. A read may give less than asked, hence the loop. With n at zero
// nothing is read, so an empty payload does not wait. After an error, destino may be partly
// filled.
Erro LeitorBuffer::LeExato(char* destino, size_t n) {
  while (n > 0) {
    if (inicio_ == fim_) {
      // Large payloads go straight to their place; small reads refill the buffer.
      if (n >= buffer_.size()) {
        auto lidos = fluxo_.Le(destino, n);
        if (!lidos) return lidos.erro();
        destino += lidos.valor();
        n -= lidos.valor();
        continue;
      }
      auto lidos = fluxo_.Le(buffer_.data(), buffer_.size());
      if (!lidos) return lidos.erro();
      inicio_ = 0;
      fim_ = lidos.valor();
    }
    size_t k = std::min(n, fim_ - inicio_);
    std::memcpy(destino, buffer_.data() + inicio_, k);
    inicio_ += k;
    destino += k;
    n -= k;
  }
  return std::nullopt;
}

// Gathers a line across as many refills as it takes and returns it without its LF or CRLF. The
// limit is checked before each append, so linha never grows past it; a final CR counts towards it.
Resultado<std::string> LeitorBuffer::LeLinha(size_t limite) {
  std::string linha;
  for (;;) {
    if (inicio_ == fim_) {
      auto lidos = fluxo_.Le(buffer_.data(), buffer_.size());
      if (!lidos) return Resultado<std::string>::Falha(lidos.erro());
      inicio_ = 0;
      fim_ = lidos.valor();
    }
    const char* ini = buffer_.data() + inicio_;
    const char* lf = static_cast<const char*>(std::memchr(ini, '\n', fim_ - inicio_));
    size_t k = lf ? static_cast<size_t>(lf - ini) : fim_ - inicio_;
    if (linha.size() + k > limite) return Resultado<std::string>::Falha("linha grande demais");
    linha.append(ini, k);
    inicio_ += k;
    if (lf) {
      // Steps over the LF, so the next read starts at the following line or, after the head, at
      // the first frame.
      ++inicio_;
      if (!linha.empty() && linha.back() == '\r') linha.pop_back();
      return linha;
    }
  }
}

// Builds one complete frame: the final bit is set each time, so a payload is never split. The
// protocol requires a client to mask what it sends.
std::string MontaQuadro(uint8_t opcode, std::string_view carga, std::array<uint8_t, 4> mascara) {
  std::string q;
  // The largest header is 14 bytes: 2 fixed, 8 of extended length and 4 of mask.
  q.reserve(carga.size() + 14);
  q += static_cast<char>(0x80 | (opcode & 0x0F));
  uint64_t n = carga.size();
  // The shortest length form that fits is used: 125 is written as FD, 300 as FE 01 2C, and 65536
  // as FF followed by eight bytes.
  if (n < 126) {
    q += static_cast<char>(0x80 | n);
  } else if (n <= 0xFFFF) {
    q += static_cast<char>(0x80 | 126);
    q += static_cast<char>(n >> 8);
    q += static_cast<char>(n & 0xFF);
  } else {
    q += static_cast<char>(0x80 | 127);
    for (int i = 7; i >= 0; --i)
      q += static_cast<char>((n >> (8 * i)) & 0xFF);
  }
  q.append(reinterpret_cast<const char*>(mascara.data()), 4);
  size_t ini = q.size();
  q.append(carga);
  for (size_t i = 0; i < carga.size(); ++i)
    q[ini + i] ^= static_cast<char>(mascara[i % 4]);
  return q;
}

// Joins data fragments until one carries the final bit, and answers control frames that come
// between them without disturbing the partial message. Only a finished message, an error or a
// close frame ends the loop.
Resultado<std::string> LeMensagem(LeitorBuffer& r, const RespostaWS& responde) {
  using R = Resultado<std::string>;
  std::string mensagem;
  for (;;) {
    unsigned char cab[2];
    if (auto e = r.LeExato(reinterpret_cast<char*>(cab), 2)) return R::Falha(*e);
    bool fin = (cab[0] & 0x80) != 0;
    uint8_t opcode = cab[0] & 0x0F;
    bool mascarado = (cab[1] & 0x80) != 0;
    uint64_t tamanho = cab[1] & 0x7F;
    // Up to 125 the field is the length itself; 126 announces two more bytes and 127 eight.
    if (tamanho >= 126) {
      unsigned char ext[8];
      size_t k = tamanho == 126 ? 2 : 8;
      if (auto e = r.LeExato(reinterpret_cast<char*>(ext), k)) return R::Falha(*e);
      tamanho = bigEndian(ext, k);
    }
    unsigned char chave[4] = {0, 0, 0, 0};
    if (mascarado) {
      if (auto e = r.LeExato(reinterpret_cast<char*>(chave), 4)) return R::Falha(*e);
    }
    bool dados = opcode <= kOpBinario;
    // Only data frames add to the message; a ping between fragments is not part of it.
    if (tamanho > kLimiteMensagem || (dados && mensagem.size() + tamanho > kLimiteMensagem)) {
      return R::Falha(std::string(kMensagemGrande));
    }
    // The allocation must stay below the size check, since the length is the peer's claim and can
    // be close to 2^64. That check tests tamanho alone first, so its sum cannot wrap.
    std::string carga(static_cast<size_t>(tamanho), '\0');
    if (auto e = r.LeExato(carga.data(), carga.size())) return R::Falha(*e);
    if (mascarado) {
      for (size_t i = 0; i < carga.size(); ++i)
        carga[i] ^= static_cast<char>(chave[i % 4]);
    }

    if (dados) {
      mensagem += carga;
      if (fin) return mensagem;
    } else if (opcode == kOpFechamento) {
      // Echoes just the status code, the first two bytes; an empty close gets an empty reply. The
      // caller then sees the same end of connection as when the stream itself ends.
      responde(kOpFechamento, std::string_view(carga).substr(0, 2));
      return rede::FalhaDe<std::string>(TipoErro::FimDaConexao);
    } else if (opcode == kOpPing) {
      responde(kOpPong, carga);
    }
    // Pongs and unknown opcodes are skipped.
  }
}

// The address parts go in unescaped, so the request relies on LeUrl having refused spaces and
// control characters.
std::string PedidoUpgrade(const Url& url, std::string_view chave) {
  std::string p;
  p += "GET " + url.Recurso + " HTTP/1.1\r\n";
  p += "Host: " + url.HostPorta + "\r\n";
  p += "Upgrade: websocket\r\n";
  p += "Connection: Upgrade\r\n";
  p += "Sec-WebSocket-Key: " + std::string(chave) + "\r\n";
  p += "Sec-WebSocket-Version: " + std::string(kVersaoWS) + "\r\n";
  p += "User-Agent: " + std::string(kAgente) + "\r\n";
  p += "\r\n";
  return p;
}

// The hash covers the Base64 text of the key as sent, not the 16 bytes behind it.
std::string AceiteEsperado(std::string_view chave) {
  std::string texto(chave);
  texto += kGuid;
  return cripto::Base64(cripto::Bytes(cripto::Sha1(texto)));
}

// r_ reads through *conn_, so conn_ has to be initialised before it.
WS::WS(std::unique_ptr<rede::Fluxo> conn) : conn_(std::move(conn)), r_(*conn_) {}

// Each frame gets a fresh random mask. The frame is built before the lock is taken, so other
// writers wait only for the send itself.
Erro WS::quadro(uint8_t opcode, std::string_view carga) {
  std::string aleatorio = cripto::Aleatorio(4);
  std::array<uint8_t, 4> mascara{};
  std::memcpy(mascara.data(), aleatorio.data(), 4);
  std::string q = MontaQuadro(opcode, carga, mascara);
  std::lock_guard trava(wmu_);
  // Set under the lock, so one writer cannot move the deadline of another in the middle of its
  // frame. A stalled peer then cannot hold the lock without end.
  conn_->PrazoEscrita(rede::DaquiA(kPrazoQuadro));
  return conn_->Escreve(q);
}

// No lock guards r_, so only one thread at a time may read. Sending from other threads meanwhile
// is fine, as quadro has its own lock.
Resultado<std::string> WS::Le() {
  return LeMensagem(r_, [this](uint8_t opcode, std::string_view carga) { quadro(opcode, carga); });
}

// Sends the status code high byte first, then blocks the caller for the short wait. It does not
// read the peer's own close frame.
void WS::FechaEducado() {
  const char codigo[2] = {static_cast<char>(kFechaNormal >> 8),
                          static_cast<char>(kFechaNormal & 0xFF)};
  quadro(kOpFechamento, std::string_view(codigo, 2));
  std::this_thread::sleep_for(kEsperaFechamento);
  Fechar();
}

// Takes mu_ and not wmu_, so closing need not wait for a writer blocked in quadro. Later calls do
// nothing.
void WS::Fechar() {
  std::lock_guard trava(mu_);
  if (fechado_) return;
  fechado_ = true;
  conn_->Fecha();
}

// Connecting, the TLS handshake and the upgrade are each given limite anew, so a "wss" dial with
// 10 s can last longer than 10 s in all.
Resultado<std::unique_ptr<WS>> DialWS(std::string_view endereco, Duracao limite) {
  using R = Resultado<std::unique_ptr<WS>>;
  auto url = LeUrl(endereco);
  if (!url) return R::Falha(url.erro());

  auto tcp = rede::Tcp::Conecta(url->Host, url->PortaEfetiva(), limite);
  if (!tcp) return R::Falha(tcp.erro());
  std::unique_ptr<rede::Fluxo> conn;
  if (url->Esquema == "wss") {
    auto tls = rede::AbreTls(std::move(tcp.valor()), url->Host, rede::DaquiA(limite));
    if (!tls) return R::Falha(tls.erro());
    conn = std::move(tls.valor());
  } else {
    conn = std::move(tcp.valor());
  }

  // From here on every failure path drops `ws`, and with it the connection.
  std::unique_ptr<WS> ws(new WS(std::move(conn)));
  // One fixed moment covers sending the request and reading the whole head, so a server that
  // trickles bytes gains no extra time.
  rede::Prazo prazo = rede::DaquiA(limite);
  ws->conn_->PrazoLeitura(prazo);
  ws->conn_->PrazoEscrita(prazo);

  // A new key for each dial ties the answer to this request; a replayed one would carry the wrong
  // accept value.
  std::string chave = cripto::Base64(cripto::Aleatorio(16));
  if (auto e = ws->conn_->Escreve(PedidoUpgrade(url.valor(), chave))) return R::Falha(*e);
  auto resp = leCabeca(ws->r_);
  if (!resp) return R::Falha(resp.erro());
  if (resp->codigo != "101" || resp->aceite != AceiteEsperado(chave)) {
    return R::Falha(std::string(kServidorRecusou) + resp->status);
  }
  // Without this the first Le after the handshake limit would fail on an idle but healthy
  // connection. quadro sets its own write deadline.
  ws->conn_->PrazoLeitura(rede::kSemPrazo);
  ws->conn_->PrazoEscrita(rede::kSemPrazo);
  return R(std::move(ws));
}

}  // namespace tarvex
