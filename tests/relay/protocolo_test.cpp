// The relay's protocol as members see it, through the program's own WebSocket client.
#include <gtest/gtest.h>

#include <atomic>

#include "apoio/pasta_temporaria.h"
#include "apoio_relay.h"
#include "relay/mensagem.h"
#include "room/tcp.h"

namespace tarvex::relay::teste {
namespace {

const std::string kSala = SalaTeste(1);

class Protocolo : public testing::Test {
 protected:
  void inicia(ConfigRelay cfg = {}) {
    relay_ = std::make_unique<RelayTeste>(std::move(cfg));
    ASSERT_TRUE(relay_->relay);
  }
  // A member in the room, its welcome already read.
  std::unique_ptr<Cliente> entra(int membro, std::string_view perfil = "AAAA",
                                 const std::string& sala = kSala, json* boasVindas = nullptr) {
    auto c = Cliente::Abre(relay_->Endereco(sala, MembroTeste(membro), perfil));
    if (!c) return nullptr;
    auto b = c->Espera("sala");
    if (!b) return nullptr;
    if (boasVindas) *boasVindas = *b;
    return c;
  }
  void SetUp() override { inicia(); }

  std::unique_ptr<RelayTeste> relay_;
};

TEST_F(Protocolo, BoasVindasListamOsOutrosENuncaQuemRecebe) {
  json b;
  auto a = entra(1, "PerfilA", kSala, &b);
  ASSERT_TRUE(a);
  EXPECT_EQ(b, json::parse(R"({"t":"sala","intervalo":20000,"membros":[]})"));

  auto c = entra(2, "PerfilB", kSala, &b);
  ASSERT_TRUE(c);
  EXPECT_EQ(b["membros"], json::parse(R"([{"id":")" + MembroTeste(1) +
                                      R"(","estado":"online","perfil":"PerfilA"}])"));
  auto m = a->Espera("membro");
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, json::parse(R"({"t":"membro","id":")" + MembroTeste(2) +
                            R"(","estado":"online","perfil":"PerfilB","novo":true})"));
  // Nothing about itself, ever.
  EXPECT_TRUE(c->Quieto());

  // A known member coming back is not new; its new profile replaces the old one.
  c->FechaEducado();
  ASSERT_TRUE(a->Espera("membro"));  // offline
  auto c2 = entra(2, "PerfilB2", kSala, &b);
  ASSERT_TRUE(c2);
  m = a->Espera("membro");
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)["novo"], false);
  EXPECT_EQ((*m)["estado"], "online");
  EXPECT_EQ((*m)["perfil"], "PerfilB2");
}

TEST_F(Protocolo, BatidaEEventoPerfilEstado) {
  auto a = entra(1), b = entra(2), c = entra(3);
  ASSERT_TRUE(a && b && c);
  ASSERT_TRUE(a->Espera("membro") && a->Espera("membro") && b->Espera("membro"));

  ASSERT_FALSE(a->Envia("p"));
  EXPECT_EQ(a->Proxima(), "q");

  ASSERT_FALSE(a->EnviaJson({{"t", "evento"}, {"d", "selado-1"}}));
  for (auto* outro : {b.get(), c.get()}) {
    EXPECT_EQ(outro->Espera("evento"),
              json({{"t", "evento"}, {"id", MembroTeste(1)}, {"d", "selado-1"}}));
  }
  EXPECT_TRUE(a->Quieto());  // not echoed to the sender

  ASSERT_FALSE(a->EnviaJson({{"t", "perfil"}, {"d", "NovoPerfil"}}));
  auto m = b->Espera("membro");
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)["perfil"], "NovoPerfil");
  EXPECT_EQ((*m)["estado"], "online");
  EXPECT_EQ((*m)["novo"], false);
  ASSERT_TRUE(c->Espera("membro"));

  // A goodbye: the reason goes out at once and stays once the connection ends.
  ASSERT_FALSE(a->EnviaJson({{"t", "estado"}, {"e", "dormindo"}}));
  m = b->Espera("membro");
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)["estado"], "dormindo");
  ASSERT_TRUE(c->Espera("membro"));
  a->FechaEducado();
  EXPECT_TRUE(b->Quieto(500ms));
  json boas;
  auto d = entra(4, "AAAA", kSala, &boas);
  ASSERT_TRUE(d);
  ASSERT_EQ(boas["membros"].size(), 3u);
  for (const auto& membro : boas["membros"]) {
    if (membro["id"] == MembroTeste(1)) {
      EXPECT_EQ(membro["estado"], "dormindo");
      EXPECT_EQ(membro["perfil"], "NovoPerfil");
    }
  }
}

TEST_F(Protocolo, ConexaoPerdidaFicaOffline) {
  auto a = entra(1), b = entra(2);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->Espera("membro"));
  b->Fecha();  // no goodbye, no close frame
  auto m = a->Espera("membro");
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)["id"], MembroTeste(2));
  EXPECT_EQ((*m)["estado"], "offline");
  EXPECT_EQ((*m)["novo"], false);
}

TEST_F(Protocolo, SilencioAlemDoIntervaloDerruba) {
  ConfigRelay cfg = ConfigTeste();
  cfg.Intervalo = 500ms;
  cfg.Folga = 300ms;
  inicia(cfg);
  json boas;
  auto a = entra(1, "AAAA", kSala, &boas);
  ASSERT_TRUE(a);
  EXPECT_EQ(boas["intervalo"], 500);
  auto b = entra(2);
  ASSERT_TRUE(b);
  // b keeps beating; a says nothing after its welcome.
  std::atomic<bool> parar = false;
  std::thread batidas([&] {
    for (int i = 0; i < 100 && !parar; ++i) {
      b->Envia("p");
      std::this_thread::sleep_for(100ms);
    }
  });
  EXPECT_TRUE(a->Encerrada(5s));
  std::optional<json> m;
  while ((m = b->Espera("membro")) && (*m)["id"] != MembroTeste(1)) {
  }
  ASSERT_TRUE(m);
  if ((*m)["estado"] == "online") m = b->Espera("membro");  // a's own join came first
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)["estado"], "offline");
  EXPECT_FALSE(b->Encerrada(1s));  // beats keep it open
  parar = true;
  batidas.join();
}

TEST_F(Protocolo, MesmoMembroDeNovoSubstituiSemOffline) {
  auto a = entra(1), b1 = entra(2);
  ASSERT_TRUE(a && b1);
  ASSERT_TRUE(a->Espera("membro"));
  auto b2 = entra(2, "Outro");
  ASSERT_TRUE(b2);
  EXPECT_TRUE(b1->Encerrada());
  auto m = a->Espera("membro");
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)["estado"], "online");
  EXPECT_EQ((*m)["novo"], false);
  EXPECT_EQ((*m)["perfil"], "Outro");
  EXPECT_TRUE(a->Quieto(500ms));  // and never an "offline" for the replaced connection
  // The new connection is the member now.
  ASSERT_FALSE(b2->EnviaJson({{"t", "evento"}, {"d", "x"}}));
  EXPECT_TRUE(a->Espera("evento"));
}

TEST_F(Protocolo, QuintoMembroRecebeCheia) {
  std::vector<std::unique_ptr<Cliente>> membros;
  for (int i = 1; i <= 4; ++i) {
    membros.push_back(entra(i));
    ASSERT_TRUE(membros.back());
  }
  membros[3]->Fecha();  // offline, still one of the four
  ASSERT_TRUE(membros[0]->Espera("membro"));
  for (auto& m : membros)
    while (m->Proxima(200ms)) {
    }

  auto quinto = Cliente::Abre(relay_->Endereco(kSala, MembroTeste(5)));
  ASSERT_TRUE(quinto);
  EXPECT_EQ(quinto->Proxima(), R"({"t":"cheia"})");
  EXPECT_TRUE(quinto->Encerrada());
  EXPECT_TRUE(membros[0]->Quieto());
  // The fourth, known, gets back in.
  EXPECT_TRUE(entra(4));
}

TEST_F(Protocolo, SairERemover) {
  auto a = entra(1), b = entra(2), c = entra(3), d = entra(4);
  ASSERT_TRUE(a && b && c && d);
  auto esvazia = [&] {
    for (auto* x : {a.get(), b.get(), c.get(), d.get()})
      while (x->Proxima(200ms)) {
      }
  };
  esvazia();

  ASSERT_FALSE(d->EnviaJson({{"t", "sair"}}));
  json removido = {{"t", "removido"}, {"id", MembroTeste(4)}};
  for (auto* x : {a.get(), b.get(), c.get()})
    EXPECT_EQ(x->Espera("removido"), removido);
  EXPECT_TRUE(d->Encerrada());

  // Gone for good: a fifth id fits now, and the next welcome does not list the one that left.
  json boas;
  auto e = entra(5, "AAAA", kSala, &boas);
  ASSERT_TRUE(e);
  EXPECT_EQ(boas["membros"].size(), 3u);
  esvazia();

  // a takes b off: b is closed, everyone else (a too) hears it.
  ASSERT_FALSE(a->EnviaJson({{"t", "remover"}, {"id", MembroTeste(2)}}));
  removido["id"] = MembroTeste(2);
  for (auto* x : {a.get(), c.get(), e.get()})
    EXPECT_EQ(x->Espera("removido"), removido);
  EXPECT_TRUE(b->Encerrada());
  // An id that is not in the room changes nothing.
  ASSERT_FALSE(a->EnviaJson({{"t", "remover"}, {"id", MembroTeste(9)}}));
  EXPECT_TRUE(c->Quieto());
  // Removing itself is leaving.
  ASSERT_FALSE(c->EnviaJson({{"t", "remover"}, {"id", MembroTeste(3)}}));
  removido["id"] = MembroTeste(3);
  EXPECT_EQ(a->Espera("removido"), removido);
  EXPECT_TRUE(c->Encerrada());
}

TEST_F(Protocolo, UltimoASairApagaASala) {
  auto a = entra(1);
  ASSERT_TRUE(a);
  EXPECT_TRUE(relay_->relay->Conhece(kSala));
  ASSERT_FALSE(a->EnviaJson({{"t", "sair"}}));
  EXPECT_TRUE(a->Encerrada());
  EXPECT_FALSE(relay_->relay->Conhece(kSala));
}

TEST_F(Protocolo, NovoIntervaloParaTodos) {
  ConfigRelay cfg = ConfigTeste();
  cfg.Folga = 500ms;
  inicia(cfg);
  auto a = entra(1), b = entra(2);
  ASSERT_TRUE(a && b);
  relay_->relay->MudaIntervalo(750ms);
  EXPECT_EQ(a->Espera("intervalo"), json({{"t", "intervalo"}, {"ms", 750}}));
  EXPECT_EQ(b->Espera("intervalo"), json({{"t", "intervalo"}, {"ms", 750}}));
  json boas;
  ASSERT_TRUE(entra(3, "AAAA", kSala, &boas));
  EXPECT_EQ(boas["intervalo"], 750);
  // And the silence allowed follows it at once: a and b stop beating and are dropped.
  EXPECT_TRUE(a->Encerrada(10s));
}

TEST_F(Protocolo, SalasSemNinguemSaoEsquecidas) {
  ConfigRelay cfg = ConfigTeste();
  cfg.Expiracao = 1s;
  cfg.ExpiracaoSemEncontro = 1s;
  inicia(cfg);
  const std::string outra = SalaTeste(2);
  auto a = entra(1);
  auto b = entra(2, "AAAA", outra);
  ASSERT_TRUE(a && b);
  a->FechaEducado();
  ASSERT_TRUE(a->Encerrada());
  bool esquecida = false;
  for (int i = 0; i < 60 && !esquecida; ++i) {
    std::this_thread::sleep_for(100ms);
    esquecida = !relay_->relay->Conhece(kSala);
  }
  EXPECT_TRUE(esquecida);
  // A room with someone connected stays, however long.
  EXPECT_TRUE(relay_->relay->Conhece(outra));
  // The forgotten room starts over: its old member comes back as new.
  auto c = entra(3, "AAAA", kSala);
  auto a2 = Cliente::Abre(relay_->Endereco(kSala, MembroTeste(1)));
  ASSERT_TRUE(c && a2);
  auto m = c->Espera("membro");
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)["novo"], true);
}

// A raw HTTP exchange: the status line and the body of the answer.
std::pair<std::string, std::string> trocaHttp(uint16_t porta, const std::string& pedido) {
  auto tcp = rede::Tcp::Conecta("127.0.0.1", porta, 5s);
  if (!tcp) return {};
  tcp.valor()->PrazoLeitura(rede::DaquiA(5s));
  tcp.valor()->PrazoEscrita(rede::DaquiA(5s));
  if (tcp.valor()->Escreve(pedido)) return {};
  std::string resposta;
  char b[4096];
  for (int i = 0; i < 100; ++i) {
    auto n = tcp.valor()->Le(b, sizeof b);
    if (!n) break;
    resposta.append(b, n.valor());
  }
  size_t fimLinha = resposta.find("\r\n"), corpo = resposta.find("\r\n\r\n");
  if (fimLinha == std::string::npos || corpo == std::string::npos) return {resposta, ""};
  return {resposta.substr(0, fimLinha), resposta.substr(corpo + 4)};
}

TEST_F(Protocolo, PedidosInvalidosRecebem400SemMotivo) {
  const std::string cabecalhos =
      " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  const std::string bom = "/v1/sala/" + kSala + "?membro=" + MembroTeste(1) + "&perfil=AAAA";
  const std::string segredo = "segredo0123456789";
  const std::vector<std::string> pedidos = {
      "GET /v1/sala/" + kSala + "?membro=" + segredo + "!&perfil=AAAA" + cabecalhos,
      "GET /v1/sala/" + segredo + "?membro=" + MembroTeste(1) + "&perfil=AAAA" + cabecalhos,
      "GET " + bom + "&" + segredo + "=1" + cabecalhos,
      "POST " + bom + cabecalhos,
      "GET " + bom + " HTTP/1.1\r\nHost: x\r\n\r\n",  // not an upgrade
      "isto não é http " + segredo + "\r\n\r\n",
  };
  for (const auto& p : pedidos) {
    SCOPED_TRACE(p.substr(0, 60));
    auto [status, corpo] = trocaHttp(relay_->porta, p);
    EXPECT_EQ(status, "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(corpo.find("segredo"), std::string::npos);
    EXPECT_EQ(corpo, "pedido recusado\n");
  }
  auto ws = DialWS(relay_->Endereco(kSala, "curto"), 5s);
  ASSERT_FALSE(ws);
  EXPECT_EQ(ws.erro(), std::string(kServidorRecusou) + "400 Bad Request");
  // A good room with a WebSocket the relay does not speak: a key that is not 16 bytes, another
  // version (told which one it speaks).
  auto upgrade = [&](std::string_view chave, std::string_view versao) {
    return "GET " + bom + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n" +
           "Connection: Upgrade\r\nSec-WebSocket-Key: " + std::string(chave) +
           "\r\nSec-WebSocket-Version: " + std::string(versao) + "\r\n\r\n";
  };
  EXPECT_EQ(trocaHttp(relay_->porta, upgrade("curta", "13")).first, "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(trocaHttp(relay_->porta, upgrade("dGhlIHNhbXBsZSBub25jZQ==", "8")).first,
            "HTTP/1.1 426 Upgrade Required");
  // The relay is still there for a good one.
  EXPECT_TRUE(entra(1));
}

TEST_F(Protocolo, MensagensRuinsIgnoradasEGrandesDerrubam) {
  auto a = entra(1), b = entra(2);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->Espera("membro"));
  for (std::string_view ruim :
       {"{", "[1,2]", R"({"t":"desconhecido"})", R"({"t":"evento"})", R"({"t":"evento","d":7})",
        R"({"t":"estado","e":"online"})", R"({"t":"remover","id":"x"})", "q", "pp",
        R"({"t":"perfil","d":"não base64"})", "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["}) {
    ASSERT_FALSE(a->Envia(ruim));
  }
  ASSERT_FALSE(a->Envia("p"));
  EXPECT_EQ(a->Proxima(), "q");
  EXPECT_TRUE(b->Quieto());

  // Read in pieces (an idle connection's buffer is small), an event of the largest size a
  // member may send still arrives whole and in order, and the one after it too.
  std::string d;
  for (int i = 0; d.size() < kLimiteEvento; ++i)
    d += std::to_string(i) + ",";
  d.resize(kLimiteEvento);
  for (const std::string& v : {d, std::string("curto")}) {
    ASSERT_FALSE(a->EnviaJson({{"t", "evento"}, {"d", v}}));
    auto e = b->Espera("evento");
    ASSERT_TRUE(e);
    EXPECT_EQ((*e)["d"], v);
  }
}

// Over a cap, the sender's connection is closed (1009, message too big, for all three) and the
// others hear it went offline; nothing of it reaches them.
TEST_F(Protocolo, AlemDosLimitesFecha) {
  auto evento = [](size_t n) { return json({{"t", "evento"}, {"d", std::string(n, 'x')}}).dump(); };
  auto perfil = [](size_t n) { return json({{"t", "perfil"}, {"d", std::string(n, 'A')}}).dump(); };
  const std::vector<std::pair<const char*, std::string>> casos = {
      {"evento", evento(kLimiteEvento + 1)},
      {"perfil", perfil(kLimitePerfil + 1)},
      {"mensagem", std::string(kLimiteMensagem + 1, ' ')},
  };
  int n = 10;
  for (const auto& [nome, texto] : casos) {
    SCOPED_TRACE(nome);
    const std::string sala = SalaTeste(n);
    auto a = entra(n++, "AAAA", sala), b = entra(n++, "AAAA", sala);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->Espera("membro"));
    a->Envia(texto);
    EXPECT_TRUE(a->Encerrada());
    auto m = b->Espera("membro");
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)["estado"], "offline");
  }
}

TEST_F(Protocolo, TaxaAtrasaSemPerder) {
  ConfigRelay cfg = ConfigTeste();
  cfg.Taxa = 40;
  cfg.Rajada = 5;
  inicia(cfg);
  auto a = entra(1), b = entra(2);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->Espera("membro"));
  constexpr int kN = 45;
  auto inicio = std::chrono::steady_clock::now();
  for (int i = 0; i < kN; ++i)
    ASSERT_FALSE(a->EnviaJson({{"t", "evento"}, {"d", "e" + std::to_string(i)}}));
  for (int i = 0; i < kN; ++i) {
    auto m = b->Espera("evento");
    ASSERT_TRUE(m) << i;
    EXPECT_EQ((*m)["d"], "e" + std::to_string(i));
  }
  // 40 beyond the burst at 40 a second: the last cannot come before about a second.
  EXPECT_GE(std::chrono::steady_clock::now() - inicio, 900ms);
}

TEST_F(Protocolo, LimitesDeConexoesESalas) {
  ConfigRelay cfg = ConfigTeste();
  cfg.MaxConexoes = 2;
  cfg.MaxSalas = 1;
  cfg.Expiracao = 1s;
  inicia(cfg);
  auto a = entra(1);
  ASSERT_TRUE(a);
  // A second room does not fit: refused before the upgrade.
  auto ws = DialWS(relay_->Endereco(SalaTeste(2), MembroTeste(2)), 5s);
  ASSERT_FALSE(ws);
  EXPECT_EQ(ws.erro(), std::string(kServidorRecusou) + "503 Service Unavailable");
  // The refused connection counts until the relay has closed it, a moment after its answer
  // (on its room's thread): the next one may find the cap still reached.
  std::unique_ptr<Cliente> b;
  ASSERT_TRUE(Ate([&] { return (b = entra(2)) != nullptr; }, 3s));
  // A third connection is not even read.
  EXPECT_FALSE(DialWS(relay_->Endereco(kSala, MembroTeste(3)), 5s));
  // Once the first room is empty and forgotten, the other one fits.
  a->FechaEducado();
  b->FechaEducado();
  ASSERT_TRUE(a->Encerrada() && b->Encerrada());
  std::unique_ptr<Cliente> c;
  for (int i = 0; i < 40 && !c; ++i) {
    std::this_thread::sleep_for(100ms);
    c = entra(3, "AAAA", SalaTeste(2));
  }
  EXPECT_TRUE(c);
}

TEST_F(Protocolo, RegistroNaoMostraIdsNemConteudo) {
  ConfigRelay cfg = ConfigTeste();
  cfg.Verboso = true;
  inicia(cfg);
  auto a = entra(1, "PerfilSecreto"), b = entra(2);
  ASSERT_TRUE(a && b);
  ASSERT_FALSE(a->EnviaJson({{"t", "evento"}, {"d", "ConteudoSecreto"}}));
  ASSERT_TRUE(b->Espera("evento"));
  ASSERT_FALSE(a->EnviaJson({{"t", "estado"}, {"e", "saiu"}}));
  a->Fecha();
  b->Fecha();
  auto quinto = entra(3);
  ASSERT_FALSE(quinto->EnviaJson({{"t", "sair"}}));
  ASSERT_TRUE(quinto->Encerrada());
  relay_->relay->Para();
  auto linhas = relay_->Linhas();
  ASSERT_GE(linhas.size(), 5u);  // it did log the comings and goings
  for (const auto& l : linhas) {
    for (const std::string& segredo :
         {kSala, MembroTeste(1), MembroTeste(2), MembroTeste(3), std::string("PerfilSecreto"),
          std::string("ConteudoSecreto")}) {
      EXPECT_EQ(l.find(segredo), std::string::npos) << l;
    }
  }
}

TEST_F(Protocolo, ParadaFechaTodosComGoingAway) {
  auto a = entra(1), b = entra(2, "AAAA", SalaTeste(2));
  ASSERT_TRUE(a && b);
  relay_->relay->Para();
  EXPECT_TRUE(a->Encerrada());
  EXPECT_TRUE(b->Encerrada());
  EXPECT_FALSE(DialWS(relay_->Endereco(kSala, MembroTeste(1)), 2s));
}

TEST_F(Protocolo, Wss) {
  tarvex::teste::PastaTemporaria pasta;
  auto cert = (pasta / "relay.pem").string(), chave = (pasta / "relay.key").string();
  Processo openssl(
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
       "-nodes", "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost",
       "-keyout", chave, "-out", cert},
      true);
  auto st = openssl.Espera(30s);
  ASSERT_TRUE(st && *st == 0);
  ConfigRelay cfg = ConfigTeste();
  cfg.Certificado = cert;
  cfg.Chave = chave;
  inicia(cfg);
  setenv("SSL_CERT_FILE", cert.c_str(), 1);
  auto endereco = [&](const char* membro) {
    return "wss://localhost:" + std::to_string(relay_->porta) + "/v1/sala/" + kSala +
           "?membro=" + MembroTeste(std::atoi(membro)) + "&perfil=AAAA";
  };
  auto a = Cliente::Abre(endereco("1"));
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->Espera("sala"));
  ASSERT_FALSE(a->Envia("p"));
  EXPECT_EQ(a->Proxima(), "q");
  // Two members accepted by different threads: at least one of them moved, TLS and all, to
  // the room's thread. A message of several records crosses intact.
  auto b = Cliente::Abre(endereco("2"));
  unsetenv("SSL_CERT_FILE");
  ASSERT_TRUE(b);
  ASSERT_TRUE(b->Espera("sala"));
  ASSERT_TRUE(a->Espera("membro"));
  std::string grande(kLimiteEvento, 'x');
  for (size_t i = 0; i < grande.size(); i += 7)
    grande[i] = static_cast<char>('a' + i % 26);
  ASSERT_FALSE(b->EnviaJson({{"t", "evento"}, {"d", grande}}));
  auto e = a->Espera("evento");
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)["d"], grande);
  ASSERT_FALSE(a->EnviaJson({{"t", "evento"}, {"d", "de volta"}}));
  e = b->Espera("evento");
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)["d"], "de volta");
  // Gone without a goodbye, TLS or WebSocket: the relay sees the end at once.
  b->Fecha();
  auto saiu = a->Espera("membro");
  ASSERT_TRUE(saiu);
  EXPECT_EQ((*saiu)["estado"], "offline");
  // Plain WebSocket on a TLS relay goes nowhere.
  EXPECT_FALSE(DialWS(relay_->Endereco(kSala, MembroTeste(2)), 3s));
}

}  // namespace
}  // namespace tarvex::relay::teste
