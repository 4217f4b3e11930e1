// End to end: the program's own room connections (Conexao) meeting through the real relay.
#include <gtest/gtest.h>

#include <condition_variable>

#include "apoio_relay.h"
#include "base/versao.h"
#include "records/queda.h"
#include "room/conexao.h"
#include "room/sala.h"

namespace tarvex::relay::teste {
namespace {

constexpr std::string_view kCodigo = "K7QD-M2PX-9TZA";
constexpr Duracao kLimite = 15s;

template <class F>
bool ate(F pronto, Duracao limite = kLimite) {
  return Ate(pronto, limite, 10ms);
}

struct Alerta {
  std::string id, titulo, texto;
  bool queda = false;
};

// One computer: its connection and what its callbacks told.
struct Computador {
  Computador(const RelayTeste& relay, int n, std::string nome, Duracao unidade = 50ms)
      : nome(std::move(nome)) {
    char id[33];
    std::snprintf(id, sizeof id, "%032x", 0xC0FFEE00 + n);
    this->id = id;
    c = NovaConexao(this->id, this->nome, std::string(kVersao));
    c->Servidor = "ws://127.0.0.1:" + std::to_string(relay.porta);
    c->Tempos.unidade = unidade;
    c->Tempos.ocioso = 50ms;
    c->Tempos.folga = 2s;
    c->AoAlerta = [this](const std::string& i, const std::string& t, const std::string& x, bool q) {
      std::lock_guard g(mu);
      alertas.push_back({i, t, x, q});
    };
    c->AoCaiu = [this](const std::string& i, const std::string& nome) {
      std::lock_guard g(mu);
      caidas.push_back(i + "/" + nome);
    };
    c->AoSalaCheia = [this] {
      std::lock_guard g(mu);
      ++cheias;
    };
    c->Iniciar();
  }
  // The connection goes first: its task may still be calling back into the fields below.
  ~Computador() { c.reset(); }

  std::optional<Pessoa> pessoa(const Computador& outro) {
    for (auto& p : c->Pessoas()) {
      if (p.Id == outro.id) return p;
    }
    return std::nullopt;
  }
  std::string estadoDe(const Computador& outro) {
    auto p = pessoa(outro);
    return p ? p->Estado : "";
  }
  std::vector<Alerta> Alertas() {
    std::lock_guard g(mu);
    return alertas;
  }
  // Waits for an alert about `outro` with this title.
  std::optional<Alerta> EsperaAlerta(const Computador& outro, const std::string& titulo) {
    std::optional<Alerta> achado;
    ate([&] {
      for (const auto& a : Alertas()) {
        if (a.id == outro.id && a.titulo == titulo) achado = a;
      }
      return achado.has_value();
    });
    return achado;
  }
  void LimpaAlertas() {
    std::lock_guard g(mu);
    alertas.clear();
  }

  std::string id, nome;
  std::unique_ptr<Conexao> c;
  std::mutex mu;
  std::vector<Alerta> alertas;
  std::vector<std::string> caidas;
  int cheias = 0;
};

class SalaReal : public testing::Test {
 protected:
  void SetUp() override {
    ConfigRelay cfg = ConfigTeste();
    cfg.Intervalo = 500ms;  // the clients beat every half second
    cfg.Folga = 1s;
    relay_ = std::make_unique<RelayTeste>(cfg);
    ASSERT_TRUE(relay_->relay);
  }
  Computador& novo(std::string nome, Duracao unidade = 50ms) {
    computadores_.push_back(std::make_unique<Computador>(*relay_, ++feitos_, nome, unidade));
    return *computadores_.back();
  }
  // Everyone given joins the room and sees all the others online.
  void EntramTodos(const std::vector<Computador*>& quem, std::string_view codigo = kCodigo) {
    for (auto* x : quem)
      x->c->EntrarNaSala(codigo, true);
    for (auto* x : quem) {
      for (auto* y : quem) {
        if (x == y) continue;
        ASSERT_TRUE(ate([&] { return x->estadoDe(*y) == "online"; }))
            << x->nome << " não vê " << y->nome;
      }
    }
    for (auto* x : quem)
      x->LimpaAlertas();
  }

  // A computer whose connection retries only when told: its retry wait is a minute (set before
  // its task starts, as the waits must be).
  Computador& novoQueNaoVolta(std::string nome) { return novo(std::move(nome), 60s); }
  // Its connection dies without a word, and a wake-up left over from the join must not cut the
  // retry wait short.
  static void cortaSemVolta(Computador& x) {
    std::this_thread::sleep_for(800ms);
    x.c->acorda.Pendente();
    x.c->derruba(false);
  }

  std::unique_ptr<RelayTeste> relay_;
  std::vector<std::unique_ptr<Computador>> computadores_;
  int feitos_ = 0;
};

TEST_F(SalaReal, QuatroComputadoresEOQuintoRecusado) {
  Computador &ana = novo("Ana"), &bruno = novo("Bruno"), &carla = novo("Carla"),
             &davi = novo("Davi");
  EntramTodos({&ana, &bruno, &carla, &davi});
  // Names and versions went through the relay sealed, and came out whole.
  auto pessoas = ana.c->Pessoas();
  ASSERT_EQ(pessoas.size(), 3u);
  EXPECT_EQ(pessoas[0].Nome, "Bruno");
  EXPECT_EQ(pessoas[1].Nome, "Carla");
  EXPECT_EQ(pessoas[2].Nome, "Davi");
  EXPECT_EQ(pessoas[0].Versao, kVersao);

  Computador& eva = novo("Eva");
  eva.c->EntrarNaSala(kCodigo, false);
  ASSERT_TRUE(ate([&] {
    std::lock_guard g(eva.mu);
    return eva.cheias == 1;
  }));
  EXPECT_EQ(eva.c->Codigo(), "");
  EXPECT_FALSE(eva.c->Entrando());
  EXPECT_TRUE(eva.c->Pessoas().empty());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(ana.c->Pessoas().size(), 3u);
  EXPECT_TRUE(ana.Alertas().empty());
}

TEST_F(SalaReal, QuedaSemDespedidaAlertaEDepoisVolta) {
  Computador &ana = novoQueNaoVolta("Ana"), &bruno = novo("Bruno"), &carla = novo("Carla");
  EntramTodos({&ana, &bruno, &carla});
  // Ana's connection dies without a word.
  cortaSemVolta(ana);
  for (auto* x : {&bruno, &carla}) {
    auto a = x->EsperaAlerta(ana, "A internet de Ana caiu");
    ASSERT_TRUE(a) << x->nome;
    EXPECT_TRUE(a->queda);
    EXPECT_TRUE(a->texto.ends_with(". Você vai ser avisado quando voltar."));
    std::lock_guard g(x->mu);
    EXPECT_EQ(x->caidas, std::vector<std::string>{ana.id + "/Ana"});
  }
  EXPECT_EQ(bruno.estadoDe(ana), "offline");
  ana.c->TentarAgora();
  for (auto* x : {&bruno, &carla}) {
    auto a = x->EsperaAlerta(ana, "Ana voltou");
    ASSERT_TRUE(a) << x->nome;
    EXPECT_FALSE(a->queda);
    EXPECT_EQ(a->texto, "A internet de Ana voltou.");
  }
}

TEST_F(SalaReal, DespedidasNaoAlertam) {
  Computador &ana = novo("Ana"), &bruno = novo("Bruno");
  EntramTodos({&ana, &bruno});
  for (const char* motivo : {"saiu", "desligou", "dormindo"}) {
    SCOPED_TRACE(motivo);
    // Bruno may see her before her own welcome arrives; a goodbye goes only once it has.
    ASSERT_TRUE(ate([&] { return ana.c->Conectado(); }));
    ana.c->Sair(motivo);
    ASSERT_TRUE(ate([&] { return bruno.estadoDe(ana) == motivo; }));
    // Past the relay's silence limit: the reason stays, no "offline" follows.
    std::this_thread::sleep_for(1800ms);
    EXPECT_EQ(bruno.estadoDe(ana), motivo);
    ana.c->Acordar();
    ASSERT_TRUE(ate([&] { return bruno.estadoDe(ana) == "online"; }));
  }
  EXPECT_TRUE(bruno.Alertas().empty());
  EXPECT_TRUE(ana.Alertas().empty());
}

TEST_F(SalaReal, SonoComPerfilDormiu) {
  Computador &ana = novoQueNaoVolta("Ana"), &bruno = novo("Bruno");
  EntramTodos({&ana, &bruno});
  // The goodbye never left: the others saw a fall.
  cortaSemVolta(ana);
  ASSERT_TRUE(bruno.EsperaAlerta(ana, "A internet de Ana caiu"));
  // The monitor noticed the gap of the sleep: back with the sleep mark in the profile.
  auto inicio = *LeLocal("2024-05-01 02:00:00"), fim = *LeLocal("2024-05-01 07:30:00");
  ana.c->AvisaDormiu(inicio, fim);
  auto a = bruno.EsperaAlerta(ana, "Ana voltou");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->texto, "Não era queda de internet: o computador de Ana estava dormindo.");
  ASSERT_TRUE(ate([&] { return bruno.estadoDe(ana) == "online"; }));
  // The queued sleep event itself follows the welcome, and marks her as having slept.
  EXPECT_TRUE(ate([&] { return bruno.pessoa(ana)->Dormiu; }));
  EXPECT_EQ(bruno.Alertas().size(), 2u);  // the fall and the return, nothing more
}

TEST_F(SalaReal, EventosDaFilaChegamDepoisDeReconectar) {
  Computador &ana = novoQueNaoVolta("Ana"), &bruno = novo("Bruno");
  EntramTodos({&ana, &bruno});
  // A bare member beside them, to see each event as it passes the relay.
  const Sala sala = NovaSala(kCodigo);
  auto olho = Cliente::Abre(relay_->Endereco(sala.Id, MembroTeste(77)));
  ASSERT_TRUE(olho && olho->Espera("sala"));
  cortaSemVolta(ana);
  ASSERT_TRUE(ate([&] { return bruno.estadoDe(ana) == "offline"; }));
  ASSERT_TRUE(ate([&] { return !ana.c->Conectado(); }));
  // Two outages end while Ana is cut off: both wait in her queue.
  Queda q1{
      *LeLocal("2024-05-01 14:07:09"), *LeLocal("2024-05-01 14:09:14"), "Operadora", "", "", ""};
  Queda q2{*LeLocal("2024-05-01 15:30:00"),
           *LeLocal("2024-05-01 15:30:42"),
           "Wi-Fi/roteador",
           "",
           "",
           ""};
  ana.c->AvisaQueda(q1);
  ana.c->AvisaQueda(q2);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(bruno.pessoa(ana)->UltimaQueda, "");
  ana.c->TentarAgora();
  // Both went out once, in order, after the welcome.
  for (const char* inicio : {"2024-05-01 14:07:09", "2024-05-01 15:30:00"}) {
    auto m = olho->Espera("evento");
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)["id"], ana.id);
    auto claro = sala.Abre(deB64u((*m)["d"].get<std::string>()));
    ASSERT_TRUE(claro);
    EXPECT_EQ(LeMsg(*claro)["inicio"], inicio);
  }
  EXPECT_FALSE(olho->Espera("evento", 300ms));
  ASSERT_TRUE(ate([&] {
    return bruno.pessoa(ana)->UltimaQueda == "42s · Wi-Fi/roteador · às 15:30";
  })) << bruno.pessoa(ana)->UltimaQueda;
  {
    std::lock_guard g(ana.c->mu);
    EXPECT_TRUE(ana.c->fila.empty());
  }
}

// A v1 room and a v2 room side by side on one relay: each hears its own, sealed its own way, and
// the v2 room's full count is its own.
TEST_F(SalaReal, SalasV1EV2LadoALado) {
  constexpr std::string_view kCodigoV2 = "K7QD-M2PX-9TZA-4HWR";
  Computador &ana = novoQueNaoVolta("Ana"), &bruno = novo("Bruno"), &carla = novo("Carla"),
             &davi = novo("Davi");
  EntramTodos({&ana, &bruno});
  EntramTodos({&carla, &davi}, kCodigoV2);
  EXPECT_EQ(ana.c->Pessoas().size(), 1u);
  EXPECT_EQ(carla.c->Pessoas().size(), 1u);
  EXPECT_EQ(carla.pessoa(davi)->Nome, "Davi");
  EXPECT_FALSE(carla.pessoa(ana));

  // An outage's end reaches the v2 room's other member, in the v2 envelope.
  const Sala v2 = NovaSala(kCodigoV2);
  auto olho = Cliente::Abre("ws://127.0.0.1:" + std::to_string(relay_->porta) + "/v2/sala/" +
                            v2.Id + "?membro=" + std::string(MembroTeste(78)) + "&perfil=AAAA");
  ASSERT_TRUE(olho && olho->Espera("sala"));
  Queda q{
      *LeLocal("2024-05-01 14:07:09"), *LeLocal("2024-05-01 14:09:14"), "Operadora", "", "", ""};
  carla.c->AvisaQueda(q);
  ASSERT_TRUE(ate([&] { return davi.pessoa(carla)->UltimaQueda.starts_with("2min 05s"); }));
  auto m = olho->Espera("evento");
  ASSERT_TRUE(m);
  auto claro = v2.Abre(deB64u((*m)["d"].get<std::string>()));
  ASSERT_TRUE(claro);
  EXPECT_EQ(LeMsg(*claro)["de"], carla.id);
  EXPECT_EQ(bruno.pessoa(ana)->UltimaQueda, "");

  // The v1 room's outage stays there.
  cortaSemVolta(ana);
  ASSERT_TRUE(bruno.EsperaAlerta(ana, "A internet de Ana caiu"));
  for (auto* x : {&carla, &davi}) {
    for (const auto& a : x->Alertas())
      EXPECT_NE(a.id, ana.id) << x->nome << ": " << a.titulo;  // only the bare member's arrival
  }
}

TEST_F(SalaReal, RemoverMembroQueNaoVolta) {
  Computador &ana = novo("Ana"), &bruno = novo("Bruno"), &carla = novo("Carla"),
             &davi = novo("Davi");
  EntramTodos({&ana, &bruno, &carla, &davi});
  // Davi's computer is gone for good; the room stays full of his memory.
  davi.c->Sair("desligou");
  ASSERT_TRUE(ate([&] { return ana.estadoDe(davi) == "desligou"; }));
  computadores_.pop_back();  // davi
  Computador& eva = novo("Eva");
  eva.c->EntrarNaSala(kCodigo, false);
  ASSERT_TRUE(ate([&] {
    std::lock_guard g(eva.mu);
    return eva.cheias == 1;
  }));

  std::string idDavi = [&] {
    for (auto& p : ana.c->Pessoas())
      if (p.Nome == "Davi") return p.Id;
    return std::string();
  }();
  ana.c->Remover(idDavi);
  for (auto* x : {&ana, &bruno, &carla}) {
    ASSERT_TRUE(ate([&] { return x->c->Pessoas().size() == 2; })) << x->nome;
  }
  // Now there is room for Eva.
  eva.c->EntrarNaSala(kCodigo, false);
  ASSERT_TRUE(ate([&] { return ana.estadoDe(eva) == "online"; }));
  EXPECT_TRUE(ana.EsperaAlerta(eva, "Eva se conectou"));
  // Eva reads her welcome on her own connection, maybe after Ana has heard of her.
  EXPECT_TRUE(ate([&] { return eva.c->Pessoas().size() == 3u; })) << eva.c->Pessoas().size();
}

}  // namespace
}  // namespace tarvex::relay::teste
