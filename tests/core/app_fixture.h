/*
 * Lets tests drive an App by calling its handlers or its routes and then read what it did from
 * plain members. SetUp prepares the data folder, replaces the hooks with lambdas that record or
 * answer from the fixture, and installs a SalaFalsa as the room connection. Time and background
 * work stand still until the test moves relogio or runs an entry of tarefas, so waits can be
 * played out step by step.
 */
#pragma once

// An App with every collaborator faked: the shell, the room connection, the clock and the
// task runner; its data folder and ping history are the test's own.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "apoio/hora_local.h"
#include "apoio/pasta_temporaria.h"
#include "core/app.h"
#include "records/dados.h"
#include "records/textos.h"

namespace tarvex::teste {

// Commands are logged as text in chamadas, in call order, so a test can compare the whole
// sequence; the queries answer from the fields and leave no trace in the log.
struct SalaFalsa : SalaApp {
  std::vector<std::string> chamadas;  // "EntrarNaSala CODE quieto", "MudarNome x", ...
  std::vector<membroSala> membros;
  std::string codigo;
  bool conectado = false, entrando = false, cheia = false;

  void Iniciar() override { chamadas.push_back("Iniciar"); }
  void EntrarNaSala(const std::string& c, bool q) override {
    chamadas.push_back("EntrarNaSala " + c + (q ? " quieto" : ""));
    // Only the code follows a call: conectado, entrando and cheia change when the test sets them,
    // and Sair leaves the code in place.
    codigo = c;
  }
  void MudarNome(const std::string& n) override { chamadas.push_back("MudarNome " + n); }
  void MudarServidor(const std::string& o) override { chamadas.push_back("MudarServidor " + o); }
  void Remover(const std::string& id) override { chamadas.push_back("Remover " + id); }
  void Sair(const std::string& m) override { chamadas.push_back("Sair " + m); }
  void Acordar() override { chamadas.push_back("Acordar"); }
  void AvisaQueda(const Queda& q) override { chamadas.push_back("AvisaQueda " + q.Causa); }
  void AvisaDormiu(const Instante&, const Instante&) override { chamadas.push_back("AvisaDormiu"); }
  void TentarAgora() override { chamadas.push_back("TentarAgora"); }
  bool Conectado() override { return conectado; }
  bool Entrando() override { return entrando; }
  bool Cheia() override { return cheia; }
  std::string Codigo() override { return codigo; }
  std::vector<membroSala> Pessoas() override { return membros; }
};

struct Aviso {
  std::string titulo, texto;
  bool urgente;
};

inline const std::string kChave = "0123456789abcdef0123456789abcdef";

class AppTeste : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first, so the folder is ready before the App is given any state; a failure here ends
    // SetUp.
    ASSERT_FALSE(PrepararPasta(pasta_.caminho()).has_value());
    muda([](vivoApp& v) {
      v.cfg.Id = "ffffffffffffffffffffffffffffffff";
      v.cfg.Nome = "Ana";
    });
    // Port and token must agree with the default host and key of pede, or its requests would no
    // longer match this App.
    app.porta = 47321;
    app.token = kChave;
    app.hist = &hist_;
    // The function handed over is counted and dropped, never run.
    app.naUI = [this](std::function<void()>) { ++naUIs; };
    app.notificar = [this](const std::string& t, const std::string& x, bool u) {
      avisos.push_back({t, x, u});
    };
    app.tocarAlarme = [this] { ++alarmes; };
    app.chamarAtencao = [this](bool m) { atencao.push_back(m); };
    app.abrir = [this](const std::string& a) { abertos.push_back(a); };
    app.abrirInterface = [this](const std::string& a) { abertos.push_back("interface " + a); };
    app.vpnAtiva = [this] { return vpn; };
    app.estadoWifi = [this] { return wifi; };
    // Kept instead of run: a test calls tarefas[0]() at the moment it wants the delayed work to
    // happen, for example after the outage has already ended.
    app.tarefa = [this](std::function<void()> fn) { tarefas.push_back(std::move(fn)); };
    app.agora = [this] { return relogio; };
    // Returns at once, so a task that waits before checking again finishes immediately.
    app.dormir = [](Duracao) {};
    app.fimDoProcesso = [this] { ++fins; };
    // Gives back the same fake each time and ignores the events, so tests call the App's handlers
    // themselves.
    app.novaSala = [this](const std::string&, const std::string&, const std::string&, EventosSala) {
      return sala;
    };
    app.padroes();
    // Placed directly, without ligaConexao, so chamadas holds no entering or starting calls from
    // the setup.
    muda([this](vivoApp& v) { v.con = sala; });
  }

  // The application's shared state: a copy to look at, or a change made under its lock.
  vivoApp vivo() {
    // Each call makes a new copy: changing it does not touch the App, and two calls may see
    // different states.
    return app.vivo.com([](const vivoApp& v) { return v; });
  }
  template <class F>
  void muda(F&& fn) {
    app.vivo.com(std::forward<F>(fn));
  }

  // Calls the route handler directly, with no socket; pass another chave or host to try a request
  // that does not match.
  Resposta pede(const std::string& metodo, const std::string& caminho,
                const std::string& corpo = "", const std::string& chave = kChave,
                const std::string& host = "127.0.0.1:47321") {
    Pedido p;
    p.metodo = metodo;
    p.caminho = caminho;
    p.host = host;
    p.token = chave;
    p.corpo = corpo;
    return app.rotas()(p);
  }
  nlohmann::json estado() {
    // EXPECT does not stop the function, so a reply that is not JSON also makes parse throw.
    Resposta r = pede("GET", "/api/estado");
    EXPECT_EQ(r.status, 200);
    return nlohmann::json::parse(r.corpo);
  }
  nlohmann::json acao(const std::string& acao, const std::string& valor = "") {
    Resposta r =
        pede("POST", "/api/acao", nlohmann::json({{"acao", acao}, {"valor", valor}}).dump());
    EXPECT_EQ(r.status, 200);
    return nlohmann::json::parse(r.corpo);
  }

  PastaTemporaria pasta_;
  // Declared before app, which holds a pointer to it, so it is destroyed after app.
  historicoPing hist_;
  std::shared_ptr<SalaFalsa> sala = std::make_shared<SalaFalsa>();
  App app;
  Instante relogio = Em("2024-03-05 14:00:00");
  bool vpn = false;
  EstadoWifi wifi = EstadoWifi::Conectado;
  int naUIs = 0, alarmes = 0, fins = 0;
  std::vector<Aviso> avisos;
  std::vector<bool> atencao;
  std::vector<std::string> abertos;
  std::vector<std::function<void()>> tarefas;
};

}  // namespace tarvex::teste
