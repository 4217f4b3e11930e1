#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/instante.h"
#include "base/resultado.h"
#include "room/quadro_ws.h"
#include "room/tcp.h"
#include "room/url.h"

namespace tarvex {

// The largest incoming message, over all its fragments (inclusive).
inline constexpr size_t kLimiteMensagem = 65536;
inline constexpr std::string_view kMensagemGrande = "mensagem grande demais";
inline constexpr std::string_view kServidorRecusou = "servidor recusou: ";

// Reads a stream through a 4096-byte buffer. The upgrade response and every frame after it go
// through the same one, since the server may send the first frame right behind its response.
class LeitorBuffer {
 public:
  explicit LeitorBuffer(rede::Fluxo& fluxo) : fluxo_(fluxo) {}
  // Waits for all n bytes.
  Erro LeExato(char* destino, size_t n);
  // One line ended by LF, given without its CR LF. A line longer than `limite` is an error.
  Resultado<std::string> LeLinha(size_t limite);

 private:
  rede::Fluxo& fluxo_;
  std::array<char, 4096> buffer_{};
  size_t inicio_ = 0, fim_ = 0;
};

// One final frame as a client writes it: always masked, with the shortest length form.
std::string MontaQuadro(uint8_t opcode, std::string_view carga, std::array<uint8_t, 4> mascara);

// How the frame reader answers the server's control frames (opcode and payload). Failures of
// the answer are not the reader's concern: a broken connection shows at the next read.
using RespostaWS = std::function<void(uint8_t opcode, std::string_view carga)>;

// Reads frames from `r` until one whole data message, answering pings with pongs and a close
// with a close. Errors: the stream's, kMensagemGrande, and rede::kFimDaConexao after a close.
// Works over any byte stream, so it can be driven by a test's or a fuzzer's bytes.
Resultado<std::string> LeMensagem(LeitorBuffer& r, const RespostaWS& responde);

// The upgrade request for `url` with the given key, ready to be written.
std::string PedidoUpgrade(const Url& url, std::string_view chave);
// The Sec-WebSocket-Accept value the server must give for `chave`.
std::string AceiteEsperado(std::string_view chave);

// One open WebSocket connection (client side). Writers of several tasks may send at once; one
// task only may call Le. Fechar may come from any task, any number of times.
class WS {
 public:
  WS(const WS&) = delete;
  WS& operator=(const WS&) = delete;

  // Writes one final frame; a failed write leaves the stream unusable, so callers close it.
  Erro quadro(uint8_t opcode, std::string_view carga);
  Erro EnviaTexto(std::string_view texto) { return quadro(kOpTexto, texto); }
  // The next whole data message as text (binary ones too).
  Resultado<std::string> Le();
  // Sends close with status 1000, gives it 100 ms to leave, then closes.
  void FechaEducado();
  // Closes at once; a Le blocked in another task returns an error.
  void Fechar();

 private:
  friend Resultado<std::unique_ptr<WS>> DialWS(std::string_view endereco, Duracao limite);
  explicit WS(std::unique_ptr<rede::Fluxo> conn);

  std::unique_ptr<rede::Fluxo> conn_;
  LeitorBuffer r_;
  std::mutex wmu_;  // one frame, one uninterrupted write
  bool fechado_ = false;
  std::mutex mu_;  // fechado_ and the closing of conn_
};

// Connects to a "ws" or "wss" address and upgrades the connection; `limite` bounds the
// connect, the TLS handshake and the upgrade exchange each. A refusal is kServidorRecusou
// followed by the response's status text.
Resultado<std::unique_ptr<WS>> DialWS(std::string_view endereco, Duracao limite);

}  // namespace tarvex
