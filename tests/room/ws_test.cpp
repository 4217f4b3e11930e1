#include "room/ws.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "apoio/certificados.h"
#include "apoio/pasta_temporaria.h"
#include "apoio/processo.h"
#include "room/cripto.h"
#include "room/soquete.h"

namespace tarvex {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kPares = fs::path(__FILE__).parent_path() / "pares";

// The bytes a peer sends in the "enviar" path: a, b, ..., z, a, ...
std::string carga(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>('a' + i % 26);
  return s;
}

// ---------------------------------------------------------------------------------------------
// Child processes: the outside peers and openssl.

using teste::AutoridadeConfiavel;
using teste::CriaAutoridade;
using teste::CriaCertificadoServidor;
using teste::Processo;
using teste::Soquete;

// An outside peer started on a free loopback port.
struct Par {
  std::unique_ptr<Processo> proc;
  int porta = 0;

  static std::unique_ptr<Par> Inicia(std::vector<std::string> argv) {
    auto par = std::make_unique<Par>();
    par->proc = std::make_unique<Processo>(std::move(argv));
    auto linha = par->proc->Linha(20s);
    if (!linha || !linha->starts_with("porta ")) return nullptr;
    par->porta = std::stoi(linha->substr(6));
    return par;
  }
  static std::unique_ptr<Par> Python(std::vector<std::string> extras = {}) {
    std::vector<std::string> argv = {teste::Python(),
                                     teste::CaminhoDeFora(kPares / "par_websockets.py")};
    argv.insert(argv.end(), extras.begin(), extras.end());
    return Inicia(argv);
  }
  static std::unique_ptr<Par> Node() {
    return Inicia({"node", teste::CaminhoDeFora(kPares / "par_ws.js")});
  }

  std::string Url(std::string_view caminho, std::string_view esquema = "ws",
                  std::string_view host = "127.0.0.1") const {
    return std::string(esquema) + "://" + std::string(host) + ":" + std::to_string(porta) +
           std::string(caminho);
  }
  // The next line that starts with `prefixo`, skipping others.
  std::optional<std::string> Aguarda(std::string_view prefixo) {
    while (auto l = proc->Linha(10s)) {
      if (l->starts_with(prefixo)) return l;
    }
    return std::nullopt;
  }
};

// Le has no deadline of its own: a client that missed an answer would wait for ever. This
// closes the connection after `limite`, which ends the wait with an error.
class Vigia {
 public:
  Vigia(WS& ws, Duracao limite = 20s)
      : fio_([&ws, limite](std::stop_token parar) {
          std::mutex mu;
          std::condition_variable_any cv;
          std::unique_lock trava(mu);
          if (!cv.wait_for(trava, parar, limite, [] { return false; })) {
            if (!parar.stop_requested()) ws.Fechar();
          }
        }) {}

 private:
  std::jthread fio_;
};

// ---------------------------------------------------------------------------------------------
// Addresses and the upgrade request.

TEST(Url, LeEnderecos) {
  struct Caso {
    std::string_view texto, esquema, hostPorta, host;
    std::optional<uint16_t> porta;
    uint16_t efetiva;
    std::string_view recurso;
  };
  const Caso casos[] = {
      {"ws://127.0.0.1:8080/v1/sala/x?membro=y&perfil=z", "ws", "127.0.0.1:8080", "127.0.0.1", 8080,
       8080, "/v1/sala/x?membro=y&perfil=z"},
      {"wss://relay.tarvex.example/v1/sala/abc", "wss", "relay.tarvex.example",
       "relay.tarvex.example", std::nullopt, 443, "/v1/sala/abc"},
      {"ws://localhost", "ws", "localhost", "localhost", std::nullopt, 80, "/"},
      {"WSS://[::1]:9443?x=1#parte", "wss", "[::1]:9443", "::1", 9443, 9443, "/?x=1"},
      {"wss://[fe80::1%25eth0]/", "wss", "[fe80::1%25eth0]", "fe80::1%eth0", std::nullopt, 443,
       "/"},
      {"ws://quem@h.example:81/a", "ws", "h.example:81", "h.example", 81, 81, "/a"},
      {"ws://h/a\xC3\xA7", "ws", "h", "h", std::nullopt, 80, "/a%C3%A7"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    auto u = LeUrl(c.texto);
    ASSERT_TRUE(u) << u.erro();
    EXPECT_EQ(u->Esquema, c.esquema);
    EXPECT_EQ(u->HostPorta, c.hostPorta);
    EXPECT_EQ(u->Host, c.host);
    EXPECT_EQ(u->Porta, c.porta);
    EXPECT_EQ(u->PortaEfetiva(), c.efetiva);
    EXPECT_EQ(u->Recurso, c.recurso);
  }
}

TEST(Url, RecusaEnderecosInvalidos) {
  for (std::string_view texto :
       {"relay.example/x", "://h/", "1ws://h/", "ws://", "ws:///x", "ws://:80/", "ws://h:0/",
        "ws://h:65536/", "ws://h:8x/", "ws://h:/", "ws://[::1/", "ws://[]/", "ws://[::1]x/",
        "ws://a:b:c/", "ws://h<>/", "ws://h/a b", "ws://h/a\r\nX-Injetado: 1", "ws:// h/"}) {
    EXPECT_FALSE(LeUrl(texto)) << texto;
  }
}

TEST(PedidoUpgrade, LinhasExatas) {
  auto semPorta = LeUrl("wss://relay.tarvex.example/v1/sala/s1?membro=m1");
  ASSERT_TRUE(semPorta);
  EXPECT_EQ(PedidoUpgrade(semPorta.valor(), "dGhlIHNhbXBsZSBub25jZQ=="),
            "GET /v1/sala/s1?membro=m1 HTTP/1.1\r\n"
            "Host: relay.tarvex.example\r\n"
            "Upgrade: websocket\r\n"
            "Connection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
            "Sec-WebSocket-Version: 13\r\n"
            "User-Agent: Tarvex/1.10.1\r\n"
            "\r\n");
  auto comPorta = LeUrl("ws://127.0.0.1:8080");
  ASSERT_TRUE(comPorta);
  EXPECT_TRUE(PedidoUpgrade(comPorta.valor(), "k")
                  .starts_with("GET / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"));
}

TEST(PedidoUpgrade, AceiteDoExemploDoProtocolo) {
  EXPECT_EQ(AceiteEsperado("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// ---------------------------------------------------------------------------------------------
// Frames, written and read, over bytes in memory.

TEST(QuadroWS, FormasDoComprimentoEMascara) {
  struct Caso {
    size_t n;
    std::string cabeca;  // the bytes before the masking key
  };
  const Caso casos[] = {
      {0, std::string("\x81\x80", 2)},
      {125, std::string("\x81\xFD", 2)},
      {126, std::string("\x81\xFE\x00\x7E", 4)},
      {65535, std::string("\x81\xFE\xFF\xFF", 4)},
      {65536, std::string("\x81\xFF\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
  };
  const std::array<uint8_t, 4> mascara = {0x12, 0x34, 0xAB, 0xCD};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.n);
    std::string carga_ = carga(c.n);
    std::string q = MontaQuadro(kOpTexto, carga_, mascara);
    ASSERT_EQ(q.size(), c.cabeca.size() + 4 + c.n);
    EXPECT_EQ(q.substr(0, c.cabeca.size()), c.cabeca);
    EXPECT_EQ(q.substr(c.cabeca.size(), 4), "\x12\x34\xAB\xCD");
    std::string claro = q.substr(c.cabeca.size() + 4);
    for (size_t i = 0; i < claro.size(); ++i)
      claro[i] ^= static_cast<char>(mascara[i % 4]);
    EXPECT_EQ(claro, carga_);
  }
  // Control frames: FIN set, the opcode in the low bits.
  EXPECT_EQ(MontaQuadro(kOpPong, "abc", mascara)[0], '\x8A');
  EXPECT_EQ(MontaQuadro(kOpFechamento, "", mascara)[0], '\x88');
}

// Serves fixed bytes, `porVez` at most per read, then the end of the stream.
class FluxoFalso : public rede::Fluxo {
 public:
  explicit FluxoFalso(std::string dados, size_t porVez = SIZE_MAX)
      : dados_(std::move(dados)), porVez_(porVez) {}
  Resultado<size_t> Le(char* destino, size_t n) override {
    if (pos_ == dados_.size()) return Resultado<size_t>::Falha(std::string(rede::kFimDaConexao));
    size_t k = std::min({n, porVez_, dados_.size() - pos_});
    std::memcpy(destino, dados_.data() + pos_, k);
    pos_ += k;
    return k;
  }
  Erro Escreve(std::string_view) override { return std::nullopt; }
  void PrazoLeitura(rede::Prazo) override {}
  void PrazoEscrita(rede::Prazo) override {}
  void Fecha() override {}
  size_t Lidos() const { return pos_; }

 private:
  std::string dados_;
  size_t porVez_;
  size_t pos_ = 0;
};

// A frame as a server writes it: unmasked unless a key is given.
std::string doServidor(uint8_t primeiro, std::string_view carga_,
                       std::optional<std::array<uint8_t, 4>> chave = std::nullopt) {
  std::string q = MontaQuadro(primeiro & 0x0F, carga_, chave.value_or(std::array<uint8_t, 4>{}));
  q[0] = static_cast<char>(primeiro);
  if (!chave) {
    // Drop the mask bit and the four key bytes (a zero key left the payload as it was).
    q[1] = static_cast<char>(q[1] & 0x7F);
    size_t cab = carga_.size() < 126 ? 2 : carga_.size() <= 0xFFFF ? 4 : 10;
    q.erase(cab, 4);
  }
  return q;
}

struct Respostas {
  std::vector<std::pair<uint8_t, std::string>> lista;
  RespostaWS Funcao() {
    return [this](uint8_t op, std::string_view c) { lista.emplace_back(op, std::string(c)); };
  }
};

TEST(LeMensagem, MensagensControleEFragmentos) {
  const std::array<uint8_t, 4> chave = {1, 2, 3, 4};
  std::string bytes;
  bytes += doServidor(0x81, "simples");
  bytes += doServidor(0x81, "mascarada pelo servidor", chave);
  bytes += doServidor(0xF1, "bits reservados");  // RSV1-3 set: not examined
  bytes += doServidor(0x8A, "pong solto");
  bytes += doServidor(0x83, "opcode desconhecido");
  bytes += doServidor(0x02, "bin");  // binary, not final
  bytes += doServidor(0x89, "abc");  // ping between fragments
  bytes += doServidor(0x80, "ario");
  bytes += doServidor(0x80, "continuação sozinha");  // with nothing collected before
  bytes += doServidor(0x81, "");
  bytes += doServidor(0x88, "\x03\xE9tchau");

  // Whole, and one byte per read: the buffered reader must not care.
  for (size_t porVez : {SIZE_MAX, size_t{1}}) {
    SCOPED_TRACE(porVez);
    FluxoFalso f(bytes, porVez);
    LeitorBuffer r(f);
    Respostas resp;
    std::vector<std::string> msgs;
    Resultado<std::string> m = Resultado<std::string>::Falha("");
    while ((m = LeMensagem(r, resp.Funcao())))
      msgs.push_back(m.valor());
    EXPECT_EQ(m.erro(), rede::kFimDaConexao);
    EXPECT_EQ(msgs,
              (std::vector<std::string>{"simples", "mascarada pelo servidor", "bits reservados",
                                        "binario", "continuação sozinha", ""}));
    ASSERT_EQ(resp.lista.size(), 2u);
    EXPECT_EQ(resp.lista[0], (std::pair<uint8_t, std::string>{kOpPong, "abc"}));
    // The close is answered with its status code only.
    EXPECT_EQ(resp.lista[1], (std::pair<uint8_t, std::string>{kOpFechamento, "\x03\xE9"}));
  }
}

TEST(LeMensagem, FechamentoCurtoEFluxoCortado) {
  for (std::string_view carga_ : {std::string_view(""), std::string_view("\x03", 1)}) {
    FluxoFalso f(doServidor(0x88, carga_));
    LeitorBuffer r(f);
    Respostas resp;
    EXPECT_EQ(LeMensagem(r, resp.Funcao()).erro(), rede::kFimDaConexao);
    ASSERT_EQ(resp.lista.size(), 1u);
    EXPECT_EQ(resp.lista[0].second, carga_);
  }
  // A frame cut in its header, its extended length or its payload: the stream's error.
  std::string inteiro = doServidor(0x81, carga(300));
  for (size_t corte : {size_t{1}, size_t{3}, size_t{100}}) {
    FluxoFalso f(inteiro.substr(0, corte));
    LeitorBuffer r(f);
    Respostas resp;
    EXPECT_EQ(LeMensagem(r, resp.Funcao()).erro(), rede::kFimDaConexao) << corte;
  }
}

TEST(LeMensagem, LimiteDe64KiB) {
  struct Caso {
    std::vector<size_t> fragmentos;
    bool passa;
  };
  const Caso casos[] = {
      {{65536}, true},  {{30000, 30000, 5536}, true},  {{65536, 0}, true},
      {{65537}, false}, {{30000, 30000, 5537}, false}, {{65536, 1}, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(testing::PrintToString(c.fragmentos));
    std::string bytes, esperado;
    for (size_t i = 0; i < c.fragmentos.size(); ++i) {
      bool ultimo = i + 1 == c.fragmentos.size();
      std::string parte = carga(c.fragmentos[i]);
      esperado += parte;
      bytes += doServidor(static_cast<uint8_t>((ultimo ? 0x80 : 0) | (i == 0 ? 1 : 0)), parte);
    }
    FluxoFalso f(bytes);
    LeitorBuffer r(f);
    Respostas resp;
    auto m = LeMensagem(r, resp.Funcao());
    if (c.passa) {
      ASSERT_TRUE(m) << m.erro();
      EXPECT_EQ(m.valor(), esperado);
    } else {
      EXPECT_EQ(m.erro(), kMensagemGrande);
      // Refused from the header: the oversized payload was never read.
      if (c.fragmentos.size() == 1) {
        EXPECT_LT(f.Lidos(), 65536u);
      }
    }
  }
  // A length that would not even fit in memory is refused the same way.
  FluxoFalso f(std::string("\x81\x7F\x80\x00\x00\x00\x00\x00\x00\x00", 10));
  LeitorBuffer r(f);
  Respostas resp;
  EXPECT_EQ(LeMensagem(r, resp.Funcao()).erro(), kMensagemGrande);
}

TEST(LeMensagem, PingEntreFragmentosNaoContaNoLimite) {
  std::string bytes =
      doServidor(0x01, carga(65535)) + doServidor(0x89, "abc") + doServidor(0x80, "z");
  FluxoFalso f(bytes);
  LeitorBuffer r(f);
  Respostas resp;
  auto m = LeMensagem(r, resp.Funcao());
  ASSERT_TRUE(m) << m.erro();
  EXPECT_EQ(m.valor().size(), 65536u);
  ASSERT_EQ(resp.lista.size(), 1u);
  EXPECT_EQ(resp.lista[0].second, "abc");
}

// ---------------------------------------------------------------------------------------------
// A scripted server of our own, for what outside peers will not do: wrong accept values, bytes
// glued to the response, masked server frames, and looking at the client's frames on the wire.

class Roteiro {
 public:
  using Funcao = std::function<void(Soquete fd)>;
  explicit Roteiro(Funcao f) {
    escuta_ = teste::EscutaLocal(4, porta_);
    fio_ = std::thread([this, f = std::move(f)] {
      Soquete fd = teste::Aceita(escuta_, 10'000);
      if (fd == teste::kSemSoquete) return;
      teste::LimiteDeEspera(fd, 10);  // every blocking call of a script ends within 10 s
      f(fd);
      teste::Fecha(fd);
    });
  }
  ~Roteiro() {
    Espera();
    teste::Fecha(escuta_);
  }
  // Waits for the script to end, so its results can be read.
  void Espera() {
    if (fio_.joinable()) fio_.join();
  }
  std::string Url(std::string_view caminho = "/") const {
    return "ws://127.0.0.1:" + std::to_string(porta_) + std::string(caminho);
  }

  // Helpers for scripts.
  static std::string LePedido(Soquete fd) {
    std::string s;
    char c;
    while (s.find("\r\n\r\n") == std::string::npos && teste::Recebe(fd, &c, 1) == 1)
      s += c;
    return s;
  }
  static std::string Chave(const std::string& pedido) {
    size_t i = pedido.find("Sec-WebSocket-Key: ");
    if (i == std::string::npos) return "";
    i += 19;
    return pedido.substr(i, pedido.find("\r\n", i) - i);
  }
  static std::string Aceita(const std::string& pedido) {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Accept: " +
           AceiteEsperado(Chave(pedido)) + "\r\n\r\n";
  }
  static void Envia(Soquete fd, std::string_view s) { teste::Envia(fd, s); }
  static std::string LeExato(Soquete fd, size_t n) {
    std::string s(n, '\0');
    size_t k = 0;
    while (k < n) {
      long r = teste::Recebe(fd, s.data() + k, n - k);
      if (r <= 0) break;
      k += static_cast<size_t>(r);
    }
    s.resize(k);
    return s;
  }
  // One small client frame: opcode byte, whether it was masked, and the unmasked payload.
  struct Quadro {
    uint8_t primeiro = 0;
    bool mascarado = false;
    std::string carga;
  };
  static std::optional<Quadro> LeQuadro(Soquete fd) {
    std::string cab = LeExato(fd, 2);
    if (cab.size() < 2 || (cab[1] & 0x7F) >= 126) return std::nullopt;
    Quadro q{static_cast<uint8_t>(cab[0]), (cab[1] & 0x80) != 0, ""};
    std::string chave = q.mascarado ? LeExato(fd, 4) : std::string(4, '\0');
    q.carga = LeExato(fd, static_cast<size_t>(cab[1] & 0x7F));
    for (size_t i = 0; i < q.carga.size(); ++i)
      q.carga[i] ^= chave[i % 4];
    return q;
  }
  // Reads until the client closes; false on a time-out or an error.
  static bool Fim(Soquete fd) {
    char b[512];
    for (;;) {
      long r = teste::Recebe(fd, b, sizeof b);
      if (r <= 0) return r == 0;
    }
  }

 private:
  Soquete escuta_ = teste::kSemSoquete;
  uint16_t porta_ = 0;
  std::thread fio_;
};

TEST(DialWS, RespostaEPrimeiroQuadroNoMesmoPacote) {
  std::string pedido;
  Roteiro s([&](Soquete fd) {
    pedido = Roteiro::LePedido(fd);
    // The first frame rides in the same write as the response: the reader must keep it.
    Roteiro::Envia(fd, Roteiro::Aceita(pedido) + doServidor(0x81, "logo atrás"));
    Roteiro::Fim(fd);
  });
  auto ws = DialWS(s.Url("/v1/sala/x?membro=m"), 5s);
  ASSERT_TRUE(ws) << ws.erro();
  auto m = ws.valor()->Le();
  ASSERT_TRUE(m) << m.erro();
  EXPECT_EQ(m.valor(), "logo atrás");
  ws.valor()->Fechar();
  s.Espera();
  EXPECT_TRUE(pedido.starts_with("GET /v1/sala/x?membro=m HTTP/1.1\r\n")) << pedido;
}

TEST(DialWS, Recusas) {
  struct Caso {
    std::string resposta;  // "$A" is replaced by the right accept value
    std::string erro;
  };
  const Caso casos[] = {
      {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
       "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n",
       "servidor recusou: 101 Switching Protocols"},
      {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n",
       "servidor recusou: 101 Switching Protocols"},
      {"HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: $A \r\n"
       "Sec-WebSocket-Accept: outro\r\n\r\n",
       ""},
      {"HTTP/1.1 403 Forbidden\r\nSec-WebSocket-Accept: $A\r\n\r\n",
       "servidor recusou: 403 Forbidden"},
      {"HTTP/1.0 503 Service Unavailable\r\nContent-Length: 3\r\n\r\nops",
       "servidor recusou: 503 Service Unavailable"},
      {"SSH-2.0-OpenSSH_9.2\r\n\r\n", "resposta HTTP inválida: SSH-2.0-OpenSSH_9.2"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.resposta);
    bool fechou = false;
    Roteiro s([&](Soquete fd) {
      std::string pedido = Roteiro::LePedido(fd);
      std::string r = c.resposta;
      if (size_t i = r.find("$A"); i != std::string::npos) {
        r.replace(i, 2, AceiteEsperado(Roteiro::Chave(pedido)));
      }
      Roteiro::Envia(fd, r);
      fechou = Roteiro::Fim(fd);
    });
    auto ws = DialWS(s.Url(), 5s);
    if (c.erro.empty()) {
      ASSERT_TRUE(ws) << ws.erro();
      ws.valor()->Fechar();
    } else {
      EXPECT_EQ(ws.erro(), c.erro);
    }
    // A refusal leaves nothing open: the server sees the connection end at once.
    s.Espera();
    EXPECT_TRUE(fechou);
  }
}

TEST(DialWS, ErroDeEnderecoEPrazoDoUpgrade) {
  EXPECT_EQ(DialWS("nada://", 1s).erro(), LeUrl("nada://").erro());
  // A server that accepts and never answers: the upgrade is bounded by the timeout.
  Roteiro mudo([](Soquete fd) {
    Roteiro::LePedido(fd);
    Roteiro::Fim(fd);
  });
  auto antes = std::chrono::steady_clock::now();
  auto ws = DialWS(mudo.Url(), 300ms);
  EXPECT_EQ(ws.erro(), rede::kTempoEsgotado);
  EXPECT_LT(std::chrono::steady_clock::now() - antes, 5s);
}

TEST(DialWS, ConexaoRecusada) {
  // Bound, never listened: connecting is refused.
  auto ws = DialWS("ws://127.0.0.1:" + std::to_string(teste::PortaSemEscuta()) + "/", 2s);
  ASSERT_FALSE(ws);
  EXPECT_NE(ws.erro().find("conectar 127.0.0.1:"), std::string::npos) << ws.erro();
}

TEST(DialWS, PrazoDaConexao) {
  // A listener that never accepts, with its queue full: further handshakes get no answer.
  uint16_t porta = 0;
  Soquete escuta = teste::EscutaLocal(0, porta);
  std::vector<Soquete> enchem;
  for (int i = 0; i < 4; ++i)
    enchem.push_back(teste::ConectaSemEsperar(porta));
  std::this_thread::sleep_for(50ms);
  auto antes = std::chrono::steady_clock::now();
  auto ws = DialWS("ws://127.0.0.1:" + std::to_string(porta) + "/", 300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - antes, 5s);
  ASSERT_FALSE(ws);
  EXPECT_EQ(ws.erro(), "conectar 127.0.0.1:" + std::to_string(porta) + ": " +
                           std::string(rede::kTempoEsgotado));
  for (Soquete c : enchem)
    teste::Fecha(c);
  teste::Fecha(escuta);
}

TEST(WS, RespondePingEFechamentoNoFio) {
  std::optional<Roteiro::Quadro> pong, fechamento;
  Roteiro s([&](Soquete fd) {
    Roteiro::Envia(fd, Roteiro::Aceita(Roteiro::LePedido(fd)));
    Roteiro::Envia(fd, doServidor(0x89, "xyz"));
    // The next message goes only after the pong: a client that does not answer before
    // waiting for it would hang here until its deadline.
    pong = Roteiro::LeQuadro(fd);
    Roteiro::Envia(fd, doServidor(0x81, "depois"));
    Roteiro::Envia(fd, doServidor(0x88, "\x03\xE9"));
    fechamento = Roteiro::LeQuadro(fd);
  });
  auto ws = DialWS(s.Url(), 5s);
  ASSERT_TRUE(ws) << ws.erro();
  auto m = ws.valor()->Le();
  EXPECT_EQ(m.valor(), "depois");
  EXPECT_EQ(ws.valor()->Le().erro(), rede::kFimDaConexao);
  ws.valor()->Fechar();
  s.Espera();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->primeiro, 0x8A);
  EXPECT_TRUE(pong->mascarado);
  EXPECT_EQ(pong->carga, "xyz");
  ASSERT_TRUE(fechamento);
  EXPECT_EQ(fechamento->primeiro, 0x88);
  EXPECT_TRUE(fechamento->mascarado);
  EXPECT_EQ(fechamento->carga, "\x03\xE9");
}

TEST(WS, FechaEducadoMandaMilEFecha) {
  std::optional<Roteiro::Quadro> q;
  bool fim = false;
  Roteiro s([&](Soquete fd) {
    Roteiro::Envia(fd, Roteiro::Aceita(Roteiro::LePedido(fd)));
    q = Roteiro::LeQuadro(fd);
    fim = Roteiro::Fim(fd);
  });
  auto ws = DialWS(s.Url(), 5s);
  ASSERT_TRUE(ws) << ws.erro();
  ws.valor()->FechaEducado();
  ws.valor()->Fechar();  // again: nothing happens
  EXPECT_NE(ws.valor()->EnviaTexto("depois de fechar"), std::nullopt);
  s.Espera();
  ASSERT_TRUE(q);
  EXPECT_EQ(q->primeiro, 0x88);
  EXPECT_TRUE(q->mascarado);
  EXPECT_EQ(q->carga, "\x03\xE8");
  EXPECT_TRUE(fim);
}

TEST(WS, FecharDestravaLeitorEPodeVirDeVariasTarefas) {
  Roteiro s([](Soquete fd) {
    Roteiro::Envia(fd, Roteiro::Aceita(Roteiro::LePedido(fd)));
    Roteiro::Fim(fd);  // silent until the client goes
  });
  auto ws = DialWS(s.Url(), 5s);
  ASSERT_TRUE(ws) << ws.erro();
  WS& w = *ws.valor();
  Resultado<std::string> lido = Resultado<std::string>::Falha("");
  std::atomic<bool> voltou = false;
  std::thread leitor([&] {
    lido = w.Le();
    voltou = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(voltou);
  {
    std::vector<std::jthread> fechadores;
    for (int i = 0; i < 4; ++i)
      fechadores.emplace_back([&] { w.Fechar(); });
  }
  leitor.join();
  EXPECT_FALSE(lido);
  EXPECT_EQ(lido.erro(), rede::kConexaoFechada);
  w.Fechar();
}

// ---------------------------------------------------------------------------------------------
// Real outside peers: the same table against python3-websockets and npm's ws.

std::unique_ptr<Par> iniciaPar(const std::string& qual) {
  return qual == "python" ? Par::Python() : Par::Node();
}

class ParExterno : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    par_ = iniciaPar(GetParam());
    ASSERT_TRUE(par_) << "the " << GetParam()
                      << " peer did not start: run scripts/setup (python3-websockets, nodejs and "
                         "npm's ws in tests/room/pares)";
  }
  WS* Abre(std::string_view caminho) {
    auto ws = DialWS(par_->Url(caminho), 5s);
    EXPECT_TRUE(ws) << ws.erro();
    if (!ws) return nullptr;
    abertos_.push_back(std::move(ws.valor()));
    vigias_.push_back(std::make_unique<Vigia>(*abertos_.back()));
    return abertos_.back().get();
  }
  void TearDown() override {
    vigias_.clear();  // before the connections they watch
    abertos_.clear();
  }
  std::unique_ptr<Par> par_;
  std::vector<std::unique_ptr<WS>> abertos_;
  std::vector<std::unique_ptr<Vigia>> vigias_;
};

TEST_P(ParExterno, EcoDeTodasAsFormasDeComprimento) {
  auto ws = Abre("/eco");
  ASSERT_TRUE(ws);
  // The peers refuse unmasked client frames, so every echo also proves the masking.
  for (size_t n : {size_t{0}, size_t{1}, size_t{125}, size_t{126}, size_t{65535}, size_t{65536}}) {
    std::string texto = carga(n);
    ASSERT_EQ(ws->EnviaTexto(texto), std::nullopt) << n;
    auto m = ws->Le();
    ASSERT_TRUE(m) << n << ": " << m.erro();
    EXPECT_EQ(m.valor(), texto) << n;
  }
  ASSERT_EQ(ws->EnviaTexto("olá, sala · ✓"), std::nullopt);
  EXPECT_EQ(ws->Le().valor(), "olá, sala · ✓");
  ws->FechaEducado();
}

TEST_P(ParExterno, CabecalhosDoPedido) {
  auto ws = Abre("/cabecalhos?membro=m1");
  ASSERT_TRUE(ws);
  auto m = ws->Le();
  ASSERT_TRUE(m) << m.erro();
  std::vector<std::string> linhas;
  for (size_t i = 0, j; i <= m.valor().size(); i = j + 1) {
    j = std::min(m.valor().find('\n', i), m.valor().size());
    linhas.push_back(m.valor().substr(i, j - i));
  }
  ASSERT_EQ(linhas.size(), 6u) << m.valor();
  EXPECT_EQ(linhas[0], "Host: 127.0.0.1:" + std::to_string(par_->porta));
  EXPECT_EQ(linhas[1], "Upgrade: websocket");
  EXPECT_EQ(linhas[2], "Connection: Upgrade");
  EXPECT_TRUE(linhas[3].starts_with("Sec-WebSocket-Key: ")) << linhas[3];
  EXPECT_EQ(linhas[3].size(), 19u + 24u);
  EXPECT_EQ(linhas[4], "Sec-WebSocket-Version: 13");
  EXPECT_EQ(linhas[5], "User-Agent: Tarvex/1.10.1");
  ws->Fechar();
}

TEST_P(ParExterno, FragmentosComPingNoMeio) {
  auto ws = Abre("/fragmentos");
  ASSERT_TRUE(ws);
  auto m = ws->Le();
  ASSERT_TRUE(m) << m.erro();
  EXPECT_EQ(m.valor(), "parte1-parte2");
  // The peer speaks only after it got our pong, with the payload it carried.
  auto p = ws->Le();
  ASSERT_TRUE(p) << p.erro();
  EXPECT_EQ(p.valor(), "pong abc");
  ws->FechaEducado();
}

TEST_P(ParExterno, LimiteDaMensagem) {
  struct Caso {
    size_t n, partes;
    bool passa;
  };
  for (Caso c :
       {Caso{65536, 1, true}, Caso{65536, 3, true}, Caso{65537, 1, false}, Caso{65537, 3, false}}) {
    SCOPED_TRACE(std::to_string(c.n) + " em " + std::to_string(c.partes));
    auto ws = Abre("/enviar?n=" + std::to_string(c.n) + "&partes=" + std::to_string(c.partes));
    ASSERT_TRUE(ws);
    auto m = ws->Le();
    if (c.passa) {
      ASSERT_TRUE(m) << m.erro();
      EXPECT_EQ(m.valor(), carga(c.n));
      EXPECT_EQ(ws->Le().valor(), "fim");
    } else {
      EXPECT_EQ(m.erro(), kMensagemGrande);
    }
    ws->Fechar();
  }
}

TEST_P(ParExterno, Fechamento1001RespondidoCom1001) {
  auto ws = Abre("/fechar?codigo=1001");
  ASSERT_TRUE(ws);
  EXPECT_EQ(ws->Le().erro(), rede::kFimDaConexao);
  ws->Fechar();
  // The peer reports the code that came back in our answer.
  EXPECT_EQ(par_->Aguarda("fechamento "), "fechamento 1001");
}

TEST_P(ParExterno, Resposta200Recusada) {
  auto ws = DialWS(par_->Url("/recusar"), 5s);
  EXPECT_EQ(ws.erro(), "servidor recusou: 200 OK");
}

INSTANTIATE_TEST_SUITE_P(Pares, ParExterno, testing::Values("python", "node"),
                         [](const auto& info) { return info.param; });

// ---------------------------------------------------------------------------------------------
// TLS against the python peer, with an authority made here and trusted for the test alone.

class Wss : public testing::Test {
 protected:
  void SetUp() override {
    const fs::path& p = pasta_.caminho();
    ASSERT_TRUE(CriaAutoridade(p, "ca"));
    ASSERT_TRUE(CriaAutoridade(p, "outra"));
    ASSERT_TRUE(CriaCertificadoServidor(p, "DNS:localhost"));
    par_ = Par::Python({"--cert", teste::CaminhoDeFora(p / "srv.pem"), "--chave",
                        teste::CaminhoDeFora(p / "srv.key")});
    ASSERT_TRUE(par_) << "the python peer did not start: run scripts/setup";
  }

  teste::PastaTemporaria pasta_;
  std::unique_ptr<Par> par_;
};

TEST_F(Wss, AutoridadeDoAmbienteENomeDoServidor) {
  AutoridadeConfiavel ca(pasta_ / "ca.pem");
  ASSERT_TRUE(ca.ok());
  auto ws = DialWS(par_->Url("/eco", "wss", "localhost"), 5s);
  ASSERT_TRUE(ws) << ws.erro();
  Vigia vigia(*ws.valor());
  EXPECT_EQ(par_->Aguarda("sni "), "sni localhost");
  for (size_t n : {size_t{5}, size_t{65536}}) {
    ASSERT_EQ(ws.valor()->EnviaTexto(carga(n)), std::nullopt);
    auto m = ws.valor()->Le();
    ASSERT_TRUE(m) << m.erro();
    EXPECT_EQ(m.valor(), carga(n));
  }
  // Reader and writer in two tasks at once over one TLS stream.
  std::thread leitor([&] {
    for (int i = 0; i < 50; ++i) {
      auto m = ws.valor()->Le();
      ASSERT_TRUE(m) << m.erro();
      EXPECT_EQ(m.valor(), std::to_string(i));
    }
  });
  for (int i = 0; i < 50; ++i)
    ASSERT_EQ(ws.valor()->EnviaTexto(std::to_string(i)), std::nullopt);
  leitor.join();
  ws.valor()->FechaEducado();
}

TEST_F(Wss, CertificadoQueNaoConfere) {
  // Trusted authority, but the certificate names localhost and not the address.
  {
    AutoridadeConfiavel ca(pasta_ / "ca.pem");
    ASSERT_TRUE(ca.ok());
    auto ws = DialWS(par_->Url("/eco", "wss", "127.0.0.1"), 5s);
    ASSERT_FALSE(ws);
    EXPECT_TRUE(ws.erro().starts_with("certificado recusado: ")) << ws.erro();
  }
  // The right name, but an authority nobody trusts.
  {
    AutoridadeConfiavel outra(pasta_ / "outra.pem");
    ASSERT_TRUE(outra.ok());
    auto ws = DialWS(par_->Url("/eco", "wss", "localhost"), 5s);
    ASSERT_FALSE(ws);
    EXPECT_TRUE(ws.erro().starts_with("certificado recusado: ")) << ws.erro();
  }
  // Plain WebSocket to a TLS server: an error, not a connection.
  auto ws = DialWS(par_->Url("/eco", "ws", "localhost"), 5s);
  EXPECT_FALSE(ws);
}

}  // namespace
}  // namespace tarvex
