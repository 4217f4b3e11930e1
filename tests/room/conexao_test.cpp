#include "room/conexao.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "apoio/certificados.h"
#include "base/versao.h"
#include "records/textos.h"
#include "room/alheio.h"
#include "room/envelope.h"
#include "room/relay_roteirizado.h"

namespace tarvex {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using Corpo = std::map<std::string, std::string>;

constexpr std::string_view kCodigoA = "K7QD-M2PX-9TZA";
constexpr std::string_view kCodigoB = "ABCD-EFGH-JKLM";
const std::string kMeuId = "0123456789abcdef0123456789abcdef";
constexpr Duracao kLimite = 10s;

// Polls `pronto` until it holds or `limite` passes.
template <class F>
bool ate(F pronto, Duracao limite = kLimite) {
  auto prazo = rede::DaquiA(limite);
  while (!pronto()) {
    if (std::chrono::steady_clock::now() > prazo) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::string selado(const Sala& s, const std::vector<std::string>& pares) {
  return b64u(s.Fecha(MontaMsg(pares)));
}

std::string perfilDe(const Sala& s, const std::string& nome, bool dormiu = false,
                     const std::string& versao = "1.10.1") {
  std::vector<std::string> pares = {"tipo", "perfil", "nome", nome, "versao", versao};
  if (dormiu) pares.insert(pares.end(), {"dormiu", "1"});
  return selado(s, pares);
}

std::optional<Corpo> abre(const Sala& s, std::string_view texto) {
  auto claro = s.Abre(deB64u(texto));
  if (!claro) return std::nullopt;
  return LeMsg(*claro);
}

bool ehEvento(const std::string& m) {
  return m.starts_with(R"({"d":)") && m.ends_with(R"(,"t":"evento"})");
}

// The bodies of the "evento" messages among a connection's messages, opened with the room.
std::vector<Corpo> eventos(const Sala& s, const std::vector<std::string>& recebidas) {
  std::vector<Corpo> r;
  for (const auto& m : recebidas) {
    if (!ehEvento(m)) continue;
    auto corpo = abre(s, json::parse(m)["d"].get<std::string>());
    r.push_back(corpo ? *corpo : Corpo{{"erro", "não abriu"}});
  }
  return r;
}

size_t contaEventos(const std::vector<std::string>& recebidas) {
  return static_cast<size_t>(std::count_if(recebidas.begin(), recebidas.end(), ehEvento));
}

struct Alerta {
  std::string id, titulo, texto;
  bool queda = false;
  bool operator==(const Alerta&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Alerta& a) {
  return o << "{" << a.id << ", " << a.titulo << ", " << a.texto << ", " << a.queda << "}";
}

// What the callbacks told, for the test's thread to read and wait on.
class Registro {
 public:
  void Instala(Conexao& c) {
    c.AoMudar = [this] { anota([&] { ++mudancas_; }); };
    c.AoAlerta = [this](const std::string& id, const std::string& titulo, const std::string& texto,
                        bool queda) {
      anota([&] { alertas_.push_back({id, titulo, texto, queda}); });
    };
    c.AoSalaCheia = [this] { anota([&] { ++cheias_; }); };
    c.AoCaiu = [this](const std::string& id, const std::string& nome) {
      anota([&] { caidas_.push_back(id + "/" + nome); });
    };
  }
  int Mudancas() {
    std::lock_guard trava(mu_);
    return mudancas_;
  }
  bool EsperaMudancas(int n, Duracao limite = kLimite) {
    std::unique_lock trava(mu_);
    return cv_.wait_for(trava, limite, [&] { return mudancas_ >= n; });
  }
  std::vector<Alerta> Alertas() {
    std::lock_guard trava(mu_);
    return alertas_;
  }
  std::vector<std::string> Caidas() {
    std::lock_guard trava(mu_);
    return caidas_;
  }
  int Cheias() {
    std::lock_guard trava(mu_);
    return cheias_;
  }

 private:
  template <class F>
  void anota(F f) {
    {
      std::lock_guard trava(mu_);
      f();
    }
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  int mudancas_ = 0, cheias_ = 0;
  std::vector<Alerta> alertas_;
  std::vector<std::string> caidas_;
};

std::optional<Pessoa> pessoa(Conexao& c, const std::string& id) {
  for (auto& p : c.Pessoas()) {
    if (p.Id == id) return p;
  }
  return std::nullopt;
}

Instante quando(const char* texto) {
  return *LeLocal(texto);
}

// A connection to the scripted relay, with short waits and a fixed clock for what users see.
class ConexaoSala : public ::testing::Test {
 protected:
  void SetUp() override {
    servidor = std::make_unique<teste::VariavelAmbiente>("TARVEX_SERVIDOR", relay.Origem());
    c = NovaConexao(kMeuId, "Eu", kVersao);
    c->Tempos.unidade = 50ms;
    c->Tempos.ocioso = 50ms;
    c->Agora = [] { return quando("2024-05-01 14:07:09"); };
    reg.Instala(*c);
  }

  // Joins room A quietly, waits for connection k and welcomes it.
  void EntraEBoasVindas(const std::string& boasVindas = R"({"t":"sala"})", size_t k = 0) {
    c->Iniciar();
    if (k == 0) c->EntrarNaSala(kCodigoA, true);
    ASSERT_TRUE(relay.EsperaLigacoes(k + 1, kLimite));
    BoasVindas(k, boasVindas);
  }
  void BoasVindas(size_t k, const std::string& texto = R"({"t":"sala"})") {
    int n = reg.Mudancas();
    relay.Envia(k, texto);
    ASSERT_TRUE(reg.EsperaMudancas(n + 1));
    ASSERT_TRUE(c->Conectado());
  }
  // Sends one message and waits for the AoMudar it causes.
  void Diz(size_t k, const std::string& texto) {
    int n = reg.Mudancas();
    relay.Envia(k, texto);
    ASSERT_TRUE(reg.EsperaMudancas(n + 1)) << texto;
  }
  std::optional<Corpo> PerfilDoEndereco(size_t k, const Sala& s) {
    return abre(s, relay.Parametros(k)["perfil"]);
  }

  teste::RelayRoteirizado relay;
  std::unique_ptr<teste::VariavelAmbiente> servidor;
  Registro reg;
  std::unique_ptr<Conexao> c;
  const Sala salaA = NovaSala(kCodigoA);
  const Sala salaB = NovaSala(kCodigoB);
};

// ---------------------------------------------------------------------------------------------
// Joining and the welcome.

TEST_F(ConexaoSala, BoasVindasSemMembros) {
  c->Iniciar();
  c->EntrarNaSala("k7qd m2px 9tza", true);
  EXPECT_FALSE(c->Entrando());  // a quiet join never sets it
  EXPECT_EQ(c->Codigo(), "K7QDM2PX9TZA");
  ASSERT_TRUE(relay.EsperaLigacoes(1, kLimite));

  // The id, the member id and the base64url profile go into the address as they are.
  std::string perfil = relay.Parametros(0)["perfil"];
  EXPECT_EQ(relay.Recurso(0), "/v1/sala/" + salaA.Id + "?membro=" + kMeuId + "&perfil=" + perfil);
  EXPECT_EQ(abre(salaA, perfil), (Corpo{{"tipo", "perfil"}, {"nome", "Eu"}, {"versao", "1.10.1"}}));
  EXPECT_FALSE(c->Conectado());

  BoasVindas(0);
  EXPECT_TRUE(c->Pessoas().empty());
  EXPECT_TRUE(reg.Alertas().empty());
}

TEST_F(ConexaoSala, BoasVindasComMembros) {
  json membros = json::array({
      {{"id", "c1-0000000000000"},
       {"estado", "online"},
       {"perfil", perfilDe(salaA, "carla", false, "1.9.0")}},
      {{"id", "b1-0000000000000"}, {"estado", "offline"}, {"perfil", perfilDe(salaA, "Bruno")}},
      {{"id", "a1-0000000000000"}, {"estado", "online"}, {"perfil", perfilDe(salaA, "ana", true)}},
      {{"id", "x1-0000000000000"}, {"estado", "online"}, {"perfil", perfilDe(salaB, "Intrusa")}},
      {{"id", "s1-0000000000000"}, {"estado", "online"}},
      {{"id", "l1-0000000000000"},
       {"estado", "dormindo"},
       {"perfil", perfilDe(salaA, std::string(80, 'x'))}},
  });
  // 40 characters of two bytes each: cut to 30 characters, not 30 bytes.
  std::string longo;
  for (int i = 0; i < 40; ++i)
    longo += "é";
  membros[5]["perfil"] = perfilDe(salaA, longo);
  c->maxOutros = 6;  // the order of names here; the room's own bound has a case of its own
  EntraEBoasVindas(json{{"t", "sala"}, {"membros", membros}}.dump());

  auto lista = c->Pessoas();
  std::vector<std::string> ids;
  for (const auto& p : lista)
    ids.push_back(p.Id);
  // "Alguém" twice (a profile of another room, none at all), then ana, Bruno, carla, é...
  EXPECT_EQ(ids,
            (std::vector<std::string>{"s1-0000000000000", "x1-0000000000000", "a1-0000000000000",
                                      "b1-0000000000000", "c1-0000000000000", "l1-0000000000000"}));
  EXPECT_EQ(lista[0].Nome, "Alguém");
  EXPECT_EQ(lista[1].Nome, "Alguém");
  EXPECT_EQ(lista[5].Nome, longo.substr(0, 60));
  EXPECT_EQ(lista[4].Versao, "1.9.0");
  EXPECT_FALSE(lista[2].Dormiu);  // the welcome does not use the profile's sleep mark
  const Pessoa& bruno = lista[3];
  EXPECT_EQ(bruno.Estado, "offline");
  EXPECT_FALSE(bruno.AoVivo);  // shown as disconnected, not as a running outage
  EXPECT_TRUE(bruno.Desde.Igual(quando("2024-05-01 14:07:09")));
  EXPECT_TRUE(reg.Alertas().empty());
}

// ---------------------------------------------------------------------------------------------
// Members: the alert each change of state raises.

TEST_F(ConexaoSala, TransicoesDeMembroEAlertas) {
  EntraEBoasVindas();
  enum Perfil { kSem, kNico, kNicoDormiu, kNicolau };
  struct Passo {
    const char* estado;
    bool novo;
    Perfil perfil;
    bool eventoDormiu;  // a "dormiu" event arrives first
    Alerta alerta;      // empty title: no alert
  };
  const Alerta nenhum{};
  const Alerta caiu{"n1-0000000000000", "A internet de Nico caiu",
                    "Às 14:07:09. Você vai ser avisado quando voltar.", true};
  const Alerta voltou{"n1-0000000000000", "Nico voltou", "A internet de Nico voltou.", false};
  const Alerta dormia{"n1-0000000000000", "Nico voltou",
                      "Não era queda de internet: o computador de Nico estava dormindo.", false};
  const Passo passos[] = {
      {"online",
       true,
       kNico,
       false,
       {"n1-0000000000000", "Nico se conectou",
        "Nico entrou na sala. Agora um avisa o outro quando a internet cair.", false}},
      {"offline", false, kSem, false, caiu},
      {"online", false, kSem, false, voltou},
      // Goodbyes and their returns are not outages.
      {"saiu", false, kSem, false, nenhum},
      {"online", false, kSem, false, nenhum},
      {"dormindo", false, kSem, false, nenhum},
      {"online", false, kSem, false, nenhum},
      {"desligou", false, kSem, false, nenhum},
      {"offline", false, kSem, false, nenhum},
      // Back with a profile that says it slept.
      {"online", false, kNicoDormiu, false, dormia},
      {"offline", false, kSem, false, caiu},
      // Back after a "dormiu" event.
      {"online", false, kSem, true, dormia},
      // The mark went with that return: the next one is a plain return.
      {"offline", false, kSem, false, caiu},
      {"online", false, kSem, false, voltou},
      // Same state, new name: no alert.
      {"online", false, kNicolau, false, nenhum},
  };
  size_t vistos = 0;
  for (const auto& p : passos) {
    SCOPED_TRACE(std::string(p.estado) + " #" + std::to_string(&p - passos));
    if (p.eventoDormiu) {
      Diz(0, json{{"t", "evento"},
                  {"id", "n1-0000000000000"},
                  {"d", selado(salaA, {"tipo", "dormiu", "inicio", "2024-05-01 13:00:00", "fim",
                                       "2024-05-01 14:00:00"})}}
                 .dump());
    }
    json m = {{"t", "membro"}, {"id", "n1-0000000000000"}, {"estado", p.estado}, {"novo", p.novo}};
    if (p.perfil == kNico) m["perfil"] = perfilDe(salaA, "Nico");
    if (p.perfil == kNicoDormiu) m["perfil"] = perfilDe(salaA, "Nico", true);
    if (p.perfil == kNicolau) m["perfil"] = perfilDe(salaA, "Nicolau");
    Diz(0, m.dump());

    auto alertas = reg.Alertas();
    if (p.alerta.titulo.empty()) {
      EXPECT_EQ(alertas.size(), vistos);
    } else {
      ASSERT_EQ(alertas.size(), vistos + 1);
      EXPECT_EQ(alertas.back(), p.alerta);
    }
    vistos = alertas.size();
    auto n1 = pessoa(*c, "n1-0000000000000");
    ASSERT_TRUE(n1);
    EXPECT_EQ(n1->Estado, p.estado);
    EXPECT_TRUE(n1->AoVivo);
  }
  EXPECT_EQ(pessoa(*c, "n1-0000000000000")->Nome, "Nicolau");
  EXPECT_EQ(reg.Caidas(), (std::vector<std::string>(3, "n1-0000000000000/Nico")));

  // A member first heard of without a profile is "Alguém"; "novo" false raises nothing.
  Diz(0, R"({"t":"membro","id":"m2-0000000000000","estado":"online"})");
  EXPECT_EQ(pessoa(*c, "m2-0000000000000")->Nome, "Alguém");
  EXPECT_EQ(reg.Alertas().size(), vistos);

  // Taking a member off: the relay is asked and the member is gone here at once.
  int n = reg.Mudancas();
  c->Remover("n1-0000000000000");
  EXPECT_EQ(reg.Mudancas(), n + 1);
  EXPECT_FALSE(pessoa(*c, "n1-0000000000000"));
  EXPECT_TRUE(relay.EsperaRecebida(
      0, [](const std::string& m) { return m == R"({"id":"n1-0000000000000","t":"remover"})"; },
      kLimite));
}

TEST_F(ConexaoSala, EventosRemovidoEMensagensInvalidas) {
  EntraEBoasVindas(json{
      {"t", "sala"},
      {"membros",
       {{{"id", "n1-0000000000000"}, {"estado", "online"}, {"perfil", perfilDe(salaA, "Nico")}}}}}
                       .dump());
  auto volta = [&](const std::string& seg, const std::string& causa, const std::string& inicio,
                   const Sala& s) {
    return json{{"t", "evento"},
                {"id", "n1-0000000000000"},
                {"d", selado(s, {"tipo", "voltou", "seg", seg, "causa", causa, "inicio", inicio})}}
        .dump();
  };
  struct Caso {
    std::string seg, inicio, esperado;
  };
  const Caso casos[] = {
      {"125", "2024-05-01 22:15:09", "2min 05s · Operadora · às 22:15"},
      // Too short to hold a time: this computer's hour and minute.
      {"125", "22:15", "2min 05s · Operadora · às 14:07"},
      {"12x", "2024-05-01 22:15:09", "0s · Operadora · às 22:15"},
      {"3700", "2024-05-01 06:00:00", "1h 01min · Operadora · às 06:00"},
  };
  for (const auto& k : casos) {
    Diz(0, volta(k.seg, "Operadora", k.inicio, salaA));
    EXPECT_EQ(pessoa(*c, "n1-0000000000000")->UltimaQueda, k.esperado) << k.seg << " " << k.inicio;
  }

  // Ignored entirely, without AoMudar: an event of another room, texts that are not a relay
  // message of the right shape. The "removido" of an unknown id that follows is counted.
  int n = reg.Mudancas();
  for (const std::string& lixo :
       {volta("1", "DNS", "2024-05-01 01:01:01", salaB), std::string("não é json"),
        std::string("[1,2]"), std::string(R"({"t":"membro","id":"n1-0000000000000","novo":"sim"})"),
        std::string(R"({"t":"membro","id":"n1-0000000000000","estado":"offline","perfil":7})"),
        std::string(R"({"t":"sala","membros":[1]})"),
        std::string(R"({"t":"sala","intervalo":500.5})")}) {
    relay.Envia(0, lixo);
  }
  Diz(0, R"({"t":"removido","id":"zz-0000000000000"})");
  EXPECT_EQ(reg.Mudancas(), n + 1);
  EXPECT_EQ(pessoa(*c, "n1-0000000000000")->UltimaQueda, "1h 01min · Operadora · às 06:00");
  EXPECT_EQ(pessoa(*c, "n1-0000000000000")->Estado, "online");
  EXPECT_TRUE(reg.Alertas().empty());

  // An event from a member not in the list changes nothing but still tells the pages.
  Diz(0, json{{"t", "evento"}, {"id", "ninguem-00000000"}, {"d", selado(salaA, {"tipo", "dormiu"})}}
             .dump());
  EXPECT_EQ(c->Pessoas().size(), 1u);

  Diz(0, R"({"t":"removido","id":"n1-0000000000000"})");
  EXPECT_TRUE(c->Pessoas().empty());
}

// ---------------------------------------------------------------------------------------------
// The event queue.

TEST_F(ConexaoSala, FilaEsperaBoasVindasEEntrando) {
  auto queda = [](const char* inicio, int seg, const char* causa) {
    Queda q;
    q.Inicio = quando(inicio);
    q.Fim = q.Inicio.Mais(std::chrono::seconds(seg));
    q.Causa = causa;
    return q;
  };
  // Queued with no room at all: goes to the next room joined.
  c->AvisaQueda(queda("2024-05-01 10:00:00", 30, "DNS"));
  c->Iniciar();
  c->EntrarNaSala(kCodigoA, false);
  EXPECT_TRUE(c->Entrando());
  ASSERT_TRUE(relay.EsperaLigacoes(1, kLimite));
  c->AvisaQueda(queda("2024-05-01 11:00:00", 125, "Operadora"));
  c->AvisaQueda(queda("2024-05-01 12:00:00", 7, "Wi-Fi/roteador"));
  std::this_thread::sleep_for(100ms);  // whatever had been sent would be there by now
  EXPECT_EQ(contaEventos(relay.Recebidas(0)), 0u);
  EXPECT_TRUE(c->Entrando());

  BoasVindas(0);
  EXPECT_FALSE(c->Entrando());
  ASSERT_TRUE(ate([&] { return contaEventos(relay.Recebidas(0)) >= 3; }));
  auto corpos = eventos(salaA, relay.Recebidas(0));
  EXPECT_EQ(
      corpos,
      (std::vector<Corpo>{
          {{"tipo", "voltou"}, {"seg", "30"}, {"causa", "DNS"}, {"inicio", "2024-05-01 10:00:00"}},
          {{"tipo", "voltou"},
           {"seg", "125"},
           {"causa", "Operadora"},
           {"inicio", "2024-05-01 11:00:00"}},
          {{"tipo", "voltou"},
           {"seg", "7"},
           {"causa", "Wi-Fi/roteador"},
           {"inicio", "2024-05-01 12:00:00"}},
      }));

  // Once in the room, an event goes out at once.
  c->AvisaQueda(queda("2024-05-01 13:00:00", 1, "VPN"));
  ASSERT_TRUE(ate([&] { return contaEventos(relay.Recebidas(0)) >= 4; }));
  EXPECT_EQ(eventos(salaA, relay.Recebidas(0))[3]["causa"], "VPN");
}

TEST_F(ConexaoSala, EnvioQueFalhaDevolveAFila) {
  // A welcomed connection whose writes fail: the state is set by hand, without the task.
  auto aberta = DialWS(relay.Origem() + "/v1/sala/x", kLimite);
  ASSERT_TRUE(aberta);
  std::shared_ptr<WS> ws(std::move(aberta.valor()));
  ws->Fechar();
  {
    std::lock_guard trava(c->mu);
    c->sala = std::make_shared<const Sala>(salaA);
    c->ws = ws;
    c->conectado = true;
  }
  Queda q;
  q.Inicio = quando("2024-05-01 09:00:00");
  for (int seg : {1, 2, 3}) {
    q.Fim = q.Inicio.Mais(std::chrono::seconds(seg));
    c->AvisaQueda(q);
  }
  std::vector<std::string> segs;
  for (const auto& corpo : c->fila)
    segs.push_back(LeMsg(corpo)["seg"]);
  EXPECT_EQ(segs, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_FALSE(c->enviando);
}

TEST_F(ConexaoSala, EventoQueORelayNaoConfirmouVaiDeNovoNaProximaConexao) {
  EntraEBoasVindas();
  Queda q;
  q.Inicio = quando("2024-05-01 09:00:00");
  q.Fim = q.Inicio.Mais(std::chrono::seconds(4));
  q.Causa = "Operadora";

  // Answered: the relay read it, and a new connection does not carry it again.
  c->AvisaQueda(q);
  ASSERT_TRUE(ate([&] { return contaEventos(relay.Recebidas(0)) == 1; }));
  ASSERT_TRUE(ate([&] {
    std::lock_guard trava(c->mu);  // the connection's task clears it under its lock
    return c->semConfirmacao.empty();
  }));

  // Not answered: the connection ends (a relay that had already dropped it, unnoticed here)
  // and the event goes out again on the next one, once.
  relay.ResponderQ(false);
  q.Causa = "DNS";
  c->AvisaQueda(q);
  ASSERT_TRUE(ate([&] { return contaEventos(relay.Recebidas(0)) == 2; }));
  relay.Derruba(0);
  relay.ResponderQ(true);
  ASSERT_TRUE(relay.EsperaLigacoes(2, kLimite));
  BoasVindas(1);
  ASSERT_TRUE(ate([&] { return contaEventos(relay.Recebidas(1)) >= 1; }));
  std::this_thread::sleep_for(100ms);
  auto corpos = eventos(salaA, relay.Recebidas(1));
  ASSERT_EQ(corpos.size(), 1u);
  EXPECT_EQ(corpos[0]["causa"], "DNS");
}

TEST_F(ConexaoSala, TrocaDeSalaConectado) {
  EntraEBoasVindas(
      json{{"t", "sala"}, {"membros", {{{"id", "n1-0000000000000"}, {"estado", "online"}}}}}
          .dump());
  ASSERT_EQ(c->Pessoas().size(), 1u);

  c->EntrarNaSala(kCodigoB, false);
  // Queued while the join is pending: held, then sealed for the new room.
  Queda q;
  q.Inicio = quando("2024-05-01 09:00:00");
  q.Fim = q.Inicio.Mais(10s);
  q.Causa = "DNS";
  c->AvisaQueda(q);

  EXPECT_TRUE(c->Entrando());
  EXPECT_EQ(c->Codigo(), "ABCDEFGHJKLM");
  EXPECT_TRUE(c->Pessoas().empty());
  // The old room heard "sair" and the old connection is closed.
  EXPECT_TRUE(relay.EsperaRecebida(
      0, [](const std::string& m) { return m == R"({"t":"sair"})"; }, kLimite));
  ASSERT_TRUE(relay.EsperaFim(0, kLimite));
  EXPECT_EQ(contaEventos(relay.Recebidas(0)), 0u);

  ASSERT_TRUE(relay.EsperaLigacoes(2, kLimite));
  EXPECT_TRUE(relay.Recurso(1).starts_with("/v1/sala/" + salaB.Id + "?"));
  EXPECT_TRUE(PerfilDoEndereco(1, salaB));
  BoasVindas(1);
  EXPECT_FALSE(c->Entrando());
  ASSERT_TRUE(ate([&] { return contaEventos(relay.Recebidas(1)) >= 1; }));
  EXPECT_EQ(eventos(salaB, relay.Recebidas(1))[0]["causa"], "DNS");

  // Leaving: no room, no connection, no more attempts.
  c->EntrarNaSala("", false);
  EXPECT_EQ(c->Codigo(), "");
  EXPECT_FALSE(c->Entrando());
  ASSERT_TRUE(relay.EsperaFim(1, kLimite));
  ASSERT_TRUE(ate([&] { return !c->Conectado(); }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(relay.Tentativas().size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// Sleep, end to end.

TEST_F(ConexaoSala, SonoDePontaAPonta) {
  EntraEBoasVindas();
  c->Sair("dormindo");
  EXPECT_TRUE(relay.EsperaRecebida(
      0, [](const std::string& m) { return m == R"({"e":"dormindo","t":"estado"})"; }, kLimite));
  EXPECT_TRUE(relay.EsperaRecebida(
      0, [](const std::string& m) { return m == "close:1000"; }, kLimite));  // polite close
  ASSERT_TRUE(relay.EsperaFim(0, kLimite));
  ASSERT_TRUE(ate([&] { return !c->Conectado(); }));
  // Stopped: no attempts while the retry unit would have allowed several.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(relay.Tentativas().size(), 1u);

  c->Acordar();
  ASSERT_TRUE(relay.EsperaLigacoes(2, kLimite));
  EXPECT_FALSE(PerfilDoEndereco(1, salaA)->contains("dormiu"));

  // The monitor noticed the gap: the open connection is dropped and the next address says so.
  c->AvisaDormiu(quando("2024-05-01 02:00:00"), quando("2024-05-01 07:30:00"));
  ASSERT_TRUE(relay.EsperaFim(1, kLimite));
  ASSERT_TRUE(relay.EsperaLigacoes(3, kLimite));
  EXPECT_EQ((*PerfilDoEndereco(2, salaA))["dormiu"], "1");

  BoasVindas(2);
  ASSERT_TRUE(ate([&] { return contaEventos(relay.Recebidas(2)) >= 1; }));
  EXPECT_EQ(eventos(salaA, relay.Recebidas(2))[0], (Corpo{{"tipo", "dormiu"},
                                                          {"inicio", "2024-05-01 02:00:00"},
                                                          {"fim", "2024-05-01 07:30:00"}}));

  // The welcome cleared the mark: a new name goes out without it.
  c->MudarNome("Novo nome");
  auto m = relay.EsperaRecebida(
      2, [](const std::string& t) { return t.ends_with(R"(,"t":"perfil"})"); }, kLimite);
  ASSERT_TRUE(m);
  EXPECT_EQ(abre(salaA, json::parse(*m)["d"].get<std::string>()),
            (Corpo{{"tipo", "perfil"}, {"nome", "Novo nome"}, {"versao", "1.10.1"}}));

  // A name hand-edited in the settings goes out cut, as the others would keep it: the profile
  // stays within what the relay takes.
  std::string longo;
  for (int i = 0; i < 300; ++i)
    longo += "\xC3\xA9";
  const size_t antes = relay.Recebidas(2).size();
  c->MudarNome(longo);
  m = relay.EsperaRecebida(
      2, [](const std::string& t) { return t.ends_with(R"(,"t":"perfil"})"); }, kLimite, antes);
  ASSERT_TRUE(m);
  const std::string selado = json::parse(*m)["d"].get<std::string>();
  EXPECT_LT(selado.size(), 400u);
  EXPECT_EQ(abre(salaA, selado),
            (Corpo{{"tipo", "perfil"}, {"nome", longo.substr(0, 60)}, {"versao", "1.10.1"}}));
}

// ---------------------------------------------------------------------------------------------
// Retry waits and the heartbeat.

TEST_F(ConexaoSala, EsperasDobramAteQuatroEVoltamAUm) {
  const Duracao u = 200ms;
  c->Tempos.unidade = u;
  c->Tempos.ocioso = 60s;
  relay.Recusar(true);
  // Let the task settle into its idle wait, which takes the join's wake-up; a wake-up still
  // pending would rightly cut the first retry wait short.
  c->Iniciar();
  std::this_thread::sleep_for(100ms);
  c->EntrarNaSala(kCodigoA, true);
  ASSERT_TRUE(relay.EsperaTentativas(6, 20s));
  auto t = relay.Tentativas();
  const int unidades[] = {1, 2, 4, 4, 4};
  for (size_t i = 0; i < 5; ++i) {
    Duracao intervalo = t[i + 1].quando - t[i].quando;
    // Never shorter than the wait, and well below the next doubling.
    EXPECT_GE(intervalo, unidades[i] * u) << i;
    EXPECT_LT(intervalo, unidades[i] * u + u) << i;
  }

  // A connection that carried a message brings the wait back to one unit.
  relay.Recusar(false);
  ASSERT_TRUE(relay.EsperaLigacoes(1, 20s));
  BoasVindas(0);
  relay.Derruba(0);
  ASSERT_TRUE(relay.EsperaFim(0, kLimite));
  ASSERT_TRUE(relay.EsperaLigacoes(2, kLimite));
  auto depois = relay.Tentativas().back().quando - relay.QuandoFechou(0);
  EXPECT_GE(depois, u - 20ms);  // measured from the relay's side of the close
  EXPECT_LT(depois, 2 * u + u / 2);
}

TEST_F(ConexaoSala, DespertarCortaEspera) {
  c->Tempos.unidade = 60s;
  c->Tempos.ocioso = 60s;
  relay.Recusar(true);
  c->Iniciar();
  std::this_thread::sleep_for(100ms);
  c->EntrarNaSala(kCodigoA, true);
  ASSERT_TRUE(relay.EsperaTentativas(1, kLimite));
  c->TentarAgora();
  ASSERT_TRUE(relay.EsperaTentativas(2, kLimite));  // not after a minute
  c->Acordar();
  ASSERT_TRUE(relay.EsperaTentativas(3, kLimite));

  // Wake-ups given while the task is busy dialing are one pending wake-up.
  relay.Segurar(true);
  c->TentarAgora();
  ASSERT_TRUE(relay.EsperaTentativas(4, kLimite));
  c->TentarAgora();
  c->TentarAgora();
  c->TentarAgora();
  relay.Soltar();
  ASSERT_TRUE(relay.EsperaTentativas(5, kLimite));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(relay.Tentativas().size(), 5u);
}

TEST_F(ConexaoSala, BatimentoEConexaoSilenciosa) {
  c->Tempos.folga = 500ms;
  // 499 ms is below the floor: the interval stays at 20 s and no "p" goes out soon.
  EntraEBoasVindas(R"({"t":"sala","intervalo":499})");
  std::this_thread::sleep_for(1200ms);
  auto antes = relay.Recebidas(0);
  EXPECT_EQ(std::count(antes.begin(), antes.end(), "p"), 0);
  EXPECT_FALSE(relay.Fechada(0));

  // From the "intervalo" message on: "p" every half second, answered, so the connection lives
  // far beyond interval + slack.
  relay.Envia(0, R"({"t":"intervalo","ms":500})");
  std::this_thread::sleep_for(2500ms);
  auto r = relay.Recebidas(0);
  EXPECT_GE(std::count(r.begin(), r.end(), "p"), 3);
  EXPECT_FALSE(relay.Fechada(0));
  EXPECT_EQ(relay.Ligacoes(), 1u);

  // Silence: dropped after interval + slack, then a new connection, whose welcome sets 0.5 s.
  relay.ResponderQ(false);
  ASSERT_TRUE(relay.EsperaFim(0, kLimite));
  ASSERT_TRUE(ate([&] { return !c->Conectado(); }));
  relay.ResponderQ(true);
  ASSERT_TRUE(relay.EsperaLigacoes(2, kLimite));
  BoasVindas(1, R"({"t":"sala","intervalo":500})");
  EXPECT_TRUE(relay.EsperaRecebida(
      1, [](const std::string& m) { return m == "p"; }, 3s));
}

// ---------------------------------------------------------------------------------------------
// A full room, late connections, the address.

TEST_F(ConexaoSala, SalaCheia) {
  c->Iniciar();
  c->EntrarNaSala(kCodigoA, false);
  ASSERT_TRUE(relay.EsperaLigacoes(1, kLimite));
  int n = reg.Mudancas();
  relay.Envia(0, R"({"t":"cheia"})");
  ASSERT_TRUE(reg.EsperaMudancas(n + 1));
  EXPECT_EQ(reg.Cheias(), 1);
  EXPECT_EQ(c->Codigo(), "");
  EXPECT_FALSE(c->Entrando());
  EXPECT_TRUE(relay.EsperaRecebida(
      0, [](const std::string& m) { return m == "close:1000"; }, kLimite));
  ASSERT_TRUE(relay.EsperaFim(0, kLimite));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(relay.Tentativas().size(), 1u);
}

TEST_F(ConexaoSala, CheiaAoVoltarSozinhoGuardaASala) {
  c->Tempos.depoisCheia = 1h;  // only a wake-up brings the next attempt
  c->Iniciar();
  c->EntrarNaSala(kCodigoA, true);
  ASSERT_TRUE(relay.EsperaLigacoes(1, kLimite));
  Diz(0, R"({"t":"cheia"})");
  EXPECT_EQ(reg.Cheias(), 0);  // nothing the user asked for is answered
  EXPECT_EQ(c->Codigo(), salaA.Codigo);
  EXPECT_TRUE(c->Cheia());
  ASSERT_TRUE(relay.EsperaFim(0, kLimite));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(relay.Tentativas().size(), 1u);

  // Asked again later, a welcome ends it.
  c->TentarAgora();
  ASSERT_TRUE(relay.EsperaLigacoes(2, kLimite));
  BoasVindas(1);
  EXPECT_FALSE(c->Cheia());
  EXPECT_EQ(c->Codigo(), salaA.Codigo);
}

// A second-protocol room: the keys derived on the connection's task, everything a member says
// sealed with its id, a counter and the time, and only what passes all three believed.
TEST_F(ConexaoSala, SalaV2SoAcreditaNoQueOMembroSelou) {
  const Sala v2 = NovaSala("K7QD-M2PX-9TZA-4HWR");
  const std::string n1 = "n1-0000000000000", m2 = "m2-0000000000000";
  const int64_t agora = quando("2024-05-01 14:07:09").UnixMs();
  auto sela = [&](const std::string& de, uint64_t n, int64_t em,
                  const std::vector<std::string>& pares) {
    return b64u(v2.Fecha(CabecalhoV2(de, n, em) + "\n" + MontaMsg(pares)));
  };
  c->Iniciar();
  auto antes = std::chrono::steady_clock::now();
  c->EntrarNaSala("k7qd-m2px-9tza-4hwr", true);
  EXPECT_LT(std::chrono::steady_clock::now() - antes, 100ms) << "the derivation held the caller";
  EXPECT_EQ(c->Codigo(), "K7QDM2PX9TZA4HWR");
  ASSERT_TRUE(relay.EsperaLigacoes(1, kLimite));
  EXPECT_TRUE(relay.Recurso(0).starts_with("/v2/sala/" + v2.Id + "?membro=" + kMeuId));
  auto meu = abre(v2, relay.Parametros(0)["perfil"]);
  ASSERT_TRUE(meu);
  EXPECT_EQ((*meu)["de"], kMeuId);
  EXPECT_EQ((*meu)["tipo"], "perfil");
  EXPECT_EQ((*meu)["nome"], "Eu");
  EXPECT_EQ((*meu)["em"], std::to_string(agora));

  // n1's own profile; m2's says it is n1's.
  json membros = json::array({
      {{"id", n1},
       {"estado", "online"},
       {"perfil", sela(n1, 5, agora, {"tipo", "perfil", "nome", "Nico"})}},
      {{"id", m2},
       {"estado", "online"},
       {"perfil", sela(n1, 6, agora, {"tipo", "perfil", "nome", "Nico"})}},
  });
  BoasVindas(0, json{{"t", "sala"}, {"membros", membros}}.dump());
  EXPECT_EQ(pessoa(*c, n1)->Nome, "Nico");
  EXPECT_EQ(pessoa(*c, m2)->Nome, "Alguém");

  auto volta = [&](const std::string& id, const std::string& de, uint64_t n, int64_t em,
                   const std::string& causa) {
    return json{{"t", "evento"},
                {"id", id},
                {"d", sela(de, n, em, {"tipo", "voltou", "seg", "5", "causa", causa})}}
        .dump();
  };
  const std::string valida = volta(n1, n1, 10, agora, "DNS");
  Diz(0, valida);
  EXPECT_EQ(pessoa(*c, n1)->UltimaQueda, "5s · DNS · às 14:07");
  const int64_t hora = 3600 * 1000;
  for (const std::string& falsa : {
           valida,                                        // the same again
           volta(n1, n1, 9, agora, "Operadora"),          // an older counter
           volta(m2, n1, 11, agora, "Operadora"),         // n1's, under m2
           volta(n1, m2, 12, agora, "Operadora"),         // m2's, under n1
           volta(n1, n1, 13, agora - hora, "Operadora"),  // an hour old
           volta(n1, n1, 14, agora + hora, "Operadora"),  // from an hour ahead
       }) {
    relay.Envia(0, falsa);
  }
  Diz(0, volta(n1, n1, 15, agora - 10 * 60 * 1000, "Repetidor"));  // ten minutes: still news
  EXPECT_EQ(pessoa(*c, n1)->UltimaQueda, "5s · Repetidor · às 14:07");
  EXPECT_EQ(pessoa(*c, m2)->UltimaQueda, "");

  // What this computer says goes out in its envelope, its counters rising.
  Queda q;
  q.Inicio = quando("2024-05-01 14:00:00");
  q.Fim = quando("2024-05-01 14:02:05");
  q.Causa = "Operadora";
  c->AvisaQueda(q);
  c->AvisaQueda(q);
  ASSERT_TRUE(ate([&] { return contaEventos(relay.Recebidas(0)) == 2; }));
  auto enviados = eventos(v2, relay.Recebidas(0));
  ASSERT_EQ(enviados.size(), 2u);
  EXPECT_EQ(enviados[0]["de"], kMeuId);
  EXPECT_EQ(enviados[0]["tipo"], "voltou");
  EXPECT_LT(std::stoull(enviados[0]["n"]), std::stoull(enviados[1]["n"]));
  EXPECT_GT(std::stoull(enviados[0]["n"]), std::stoull((*meu)["n"]));
}

// A relay naming more members than a room holds, or members and texts of no valid form: none of
// it is kept, and what is kept is cleaned.
TEST_F(ConexaoSala, OQueORelayDizEConferidoAntesDeGuardado) {
  const std::string perfilGrande(kMaxSelado + 1, 'A');
  json membros = json::array({
      {{"id", kMeuId}, {"estado", "online"}},                // this computer itself
      {{"id", "curto"}, {"estado", "online"}},               // too short
      {{"id", std::string(65, 'a')}, {"estado", "online"}},  // too long
      {{"id", "aaaaaaaaaaaaaaaa/x"}, {"estado", "online"}},  // not URL-safe
      {{"id", "e1-0000000000000"}, {"estado", "ONLINE"}},    // not a state word
      {{"id", "g1-0000000000000"}, {"estado", "online"}, {"perfil", perfilGrande}},
      {{"id", "a1-0000000000000"}, {"estado", "online"}},   // its profile below
      {{"id", "a1-0000000000000"}, {"estado", "offline"}},  // the same one again
      {{"id", "b1-0000000000000"}, {"estado", "online"}},
  });
  // A right-to-left override, a bell and an isolate around the name; markup in the version.
  membros[6]["perfil"] =
      perfilDe(salaA, "\xE2\x80\xAE\x07 ana\xE2\x81\xA6", false, "1.10.1<script>");
  EntraEBoasVindas(json{{"t", "sala"}, {"membros", membros}}.dump());
  auto lista = c->Pessoas();
  ASSERT_EQ(lista.size(), 2u);
  EXPECT_EQ(lista[0].Id, "b1-0000000000000");
  EXPECT_EQ(lista[1].Nome, "ana");
  EXPECT_EQ(lista[1].Versao, "");
  EXPECT_EQ(lista[1].Estado, "online");

  // A third fits; a thousand more do not, whatever they claim.
  Diz(0, json{{"t", "membro"}, {"id", "c1-0000000000000"}, {"estado", "online"}, {"novo", true}}
             .dump());
  for (int i = 0; i < 1000; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "f%031d", i);
    relay.Envia(0, json{{"t", "membro"}, {"id", id}, {"estado", "online"}, {"novo", true}}.dump());
  }
  // Events of no member form, and one whose cause and time are not what a member writes.
  relay.Envia(0, json{{"t", "evento"}, {"id", "curto"}, {"d", "x"}}.dump());
  Diz(0, json{{"t", "evento"},
              {"id", "c1-0000000000000"},
              {"d", selado(salaA, {"tipo", "voltou", "seg", "5", "causa",
                                   "\x1B[2J<b>Operadora</b>" + std::string(100, 'x'), "inicio",
                                   "2024-05-01 9x:07:09"})}}
             .dump());
  EXPECT_EQ(c->Pessoas().size(), 3u);
  auto c1 = pessoa(*c, "c1-0000000000000");
  ASSERT_TRUE(c1);
  EXPECT_EQ(c1->UltimaQueda, "5s · [2J<b>Operadora</b>" + std::string(21, 'x') + " · às 14:07");
  // Only the third member's arrival was told.
  EXPECT_EQ(reg.Alertas().size(), 1u);
}

TEST_F(ConexaoSala, ConexaoAtrasadaEFechadaSemUso) {
  // Each case: the relay holds the answer to a dial, the call comes meanwhile, then the answer.
  // The connection that finishes opening late is closed at once, without a single message.
  auto atrasada = [&](size_t k) {
    relay.Soltar();
    ASSERT_TRUE(relay.EsperaLigacoes(k + 1, kLimite));
    ASSERT_TRUE(relay.EsperaFim(k, kLimite));
    EXPECT_TRUE(relay.Recebidas(k).empty());
    EXPECT_FALSE(c->Conectado());
  };
  // Drops the open connection k and waits for the held dial that follows it (attempt n).
  auto segura = [&](size_t k, size_t n) {
    relay.Segurar(true);
    relay.Derruba(k);
    ASSERT_TRUE(relay.EsperaFim(k, kLimite));
    ASSERT_TRUE(relay.EsperaTentativas(n, kLimite));
  };

  // The room changed.
  relay.Segurar(true);
  c->Iniciar();
  c->EntrarNaSala(kCodigoA, true);
  ASSERT_TRUE(relay.EsperaTentativas(1, kLimite));
  c->EntrarNaSala(kCodigoB, true);
  atrasada(0);
  ASSERT_TRUE(relay.EsperaLigacoes(2, kLimite));
  EXPECT_TRUE(relay.Recurso(1).starts_with("/v1/sala/" + salaB.Id + "?"));
  BoasVindas(1);

  // Sair: nothing more until Acordar.
  segura(1, 3);
  c->Sair("saiu");
  atrasada(2);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(relay.Tentativas().size(), 3u);
  c->Acordar();
  ASSERT_TRUE(relay.EsperaLigacoes(4, kLimite));
  EXPECT_FALSE(PerfilDoEndereco(3, salaB)->contains("dormiu"));
  BoasVindas(3);

  // AvisaDormiu: the late one carried a profile without the mark; the next one has it.
  segura(3, 5);
  EXPECT_FALSE(PerfilDoEndereco(3, salaB)->contains("dormiu"));
  c->AvisaDormiu(quando("2024-05-01 02:00:00"), quando("2024-05-01 03:00:00"));
  atrasada(4);
  ASSERT_TRUE(relay.EsperaLigacoes(6, kLimite));
  EXPECT_EQ((*PerfilDoEndereco(5, salaB))["dormiu"], "1");
  BoasVindas(5);
  EXPECT_FALSE(relay.Fechada(5));
}

TEST_F(ConexaoSala, EnderecoEscapaOsValores) {
  // Ids made by the program and base64url texts come out unchanged.
  EXPECT_EQ(EnderecoSala("wss://r.example", salaA, kMeuId, "AZaz09-_"),
            "wss://r.example/v1/sala/" + salaA.Id + "?membro=" + kMeuId + "&perfil=AZaz09-_");

  // A hand-edited id cannot add parameters to the address.
  c.reset();
  c = NovaConexao("abc&perfil=x y#z", "Eu", kVersao);
  c->Tempos.unidade = 50ms;
  c->Iniciar();
  c->EntrarNaSala(kCodigoA, true);
  ASSERT_TRUE(relay.EsperaLigacoes(1, kLimite));
  EXPECT_NE(relay.Recurso(0).find("?membro=abc%26perfil%3Dx%20y%23z&perfil="), std::string::npos);
  auto p = relay.Parametros(0);
  EXPECT_EQ(p.size(), 2u);
  EXPECT_EQ(p["membro"], "abc&perfil=x y#z");
  EXPECT_TRUE(abre(salaA, p["perfil"]));
}

// ---------------------------------------------------------------------------------------------
// Pieces without a relay.

TEST(ConexaoPecas, LeMsgServidor) {
  auto m = LeMsgServidor(
      R"({"t":"sala","intervalo":1500,"extra":[1,{}],"membros":[{"id":"a","estado":"online",)"
      R"("perfil":"xyz"},null,{"id":"b","outro":1}],"novo":true,"ms":null,"d":"dd"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->t, "sala");
  EXPECT_EQ(m->intervalo, 1500);
  EXPECT_EQ(m->ms, 0);
  EXPECT_TRUE(m->novo);
  EXPECT_EQ(m->d, "dd");
  ASSERT_EQ(m->membros.size(), 3u);
  EXPECT_EQ(m->membros[0].perfil, "xyz");
  EXPECT_EQ(m->membros[1].id, "");
  EXPECT_EQ(m->membros[2].id, "b");

  for (const char* ruim :
       {"", "p", "null", "[]", R"("sala")", R"({"t":1})", R"({"novo":1})", R"({"ms":"500"})",
        R"({"ms":5e2})", R"({"ms":18446744073709551615})", R"({"membros":{}})",
        R"({"membros":[{"id":2}]})", R"({"membros":["a"]})", R"({"t":"sala")"}) {
    EXPECT_FALSE(LeMsgServidor(ruim)) << ruim;
  }
  auto grande = LeMsgServidor(R"({"t":"intervalo","ms":9223372036854775807})");
  ASSERT_TRUE(grande);
  EXPECT_EQ(grande->ms, INT64_MAX);
}

TEST(ConexaoPecas, JsonMsg) {
  EXPECT_EQ(jsonMsg({"t", "estado", "e", "saiu"}), R"({"e":"saiu","t":"estado"})");
  EXPECT_EQ(jsonMsg({"t", "sair", "sobra"}), R"({"t":"sair"})");
  EXPECT_EQ(jsonMsg({"t", "remover", "id", "a\"<b>\n"}),
            R"({"id":"a\"\u003cb\u003e\n","t":"remover"})");
  EXPECT_EQ(jsonMsg({}), "{}");
}

TEST(ConexaoPecas, OrigemDoServidor) {
  {
    teste::VariavelAmbiente sem("TARVEX_SERVIDOR", std::nullopt);
    EXPECT_EQ(OrigemServidor(), "wss://sala.tarvex.example");
    EXPECT_EQ(NovaConexao("id", "n", kVersao)->Servidor, "wss://sala.tarvex.example");
  }
  teste::VariavelAmbiente com("TARVEX_SERVIDOR", "ws://127.0.0.1:9");
  EXPECT_EQ(NovaConexao("id", "n", kVersao)->Servidor, "ws://127.0.0.1:9");
}

TEST(ConexaoPecas, EstadoInicialEFilaSemSala) {
  auto c = NovaConexao("id", "Eu", kVersao);
  EXPECT_FALSE(c->Conectado());
  EXPECT_FALSE(c->Entrando());
  EXPECT_EQ(c->Codigo(), "");
  EXPECT_EQ(c->intervalo, 20s);
  EXPECT_EQ(c->Versao, "1.10.1");
  // Without a room nothing can be sent, and nothing is lost.
  Queda q;
  q.Inicio = Instante::DeUnixSeg(1'700'000'000);
  q.Fim = q.Inicio.Mais(5s);
  c->AvisaQueda(q);
  c->AvisaQueda(q);
  EXPECT_EQ(c->fila.size(), 2u);
  // Without a connection the direct messages are dropped but act here.
  c->EntrarNaSala(kCodigoA, false);
  EXPECT_TRUE(c->Entrando());
  c->MudarNome("Outro");
  EXPECT_EQ(c->nome(), "Outro");
  c->Sair("saiu");
  EXPECT_TRUE(c->parar);
  EXPECT_EQ(c->fila.size(), 2u);
}

}  // namespace
}  // namespace tarvex
