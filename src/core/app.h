#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/guardado.h"
#include "base/instante.h"
#include "base/resultado.h"
#include "base/sinal.h"
#include "base/versao.h"
#include "core/config.h"
#include "core/limite_avisos.h"
#include "core/sala_app.h"
#include "monitor/monitor.h"
#include "monitor/papeis.h"
#include "records/amostra.h"
#include "records/historico.h"
#include "records/queda.h"
#include "records/resumo.h"
#include "update/atualizacao.h"
#include "web/estado.h"
#include "web/pedido.h"
#include "web/qualidade.h"

namespace tarvex {

// The update service's base URL, replaced at start-up by "TARVEX_ATUALIZAR". (The relay's
// origin, "TARVEX_SERVIDOR", is read by the room connection itself.)
std::string& baseAtualizacao();
// The public keys (PEM) that sign the update manifests, built into the program; replaced by
// tests. None: the program does not update itself.
std::string& chavesAtualizacao();
// Why the program does not update itself, for the page; empty when it does: a package build
// (the package manager updates it), no update service configured or no key to check it by.
std::string atualizacaoDesligada();

// The program-wide ping history.
historicoPing& histPing();

// One room alert: a member whose internet fell.
struct alerta {
  std::string Id;
  std::string Nome;
  Instante Caiu;
  Instante Voltou;  // the zero time while the member is still out
};

// The interface address: the key travels in the fragment, never in a request line. It stays in
// this process: what reaches a browser or a window carries a one-time ticket in its place
// (EnderecoDeEntrada, src/shell).
std::string enderecoJanela(int porta, const std::string& chave);

// How long a one-time ticket for the page lives, and how many may wait at once.
inline constexpr std::chrono::seconds kVidaFicha{60};
inline constexpr size_t kMaximoFichas = 16;

// The one-line explanation of an outage cause, or empty.
std::string explica(const std::string& causa);

// What the application's tasks share: the configuration, the monitor's live status, the outage
// list, the room alerts and the update state. It lives in a Guardado (App::vivo): every task
// reaches it under its lock, for short copies and changes only.
struct vivoApp {
  Config cfg;
  std::shared_ptr<SalaApp> con;  // set once by ligaConexao
  Status st;
  bool temStatus = false;
  Instante foraDesde;
  std::string foraCausa;
  std::vector<Queda> quedas;  // newest first
  std::string mensagem;
  std::vector<alerta> alertas;  // oldest first, at most one per member and kMaxAlertas in all
  // A member whose line flaps goes down and back about twice a minute at most (each fall is a
  // lost connection and a reconnect): four balloons a minute tell all of it, and two alarms a
  // minute are as much as anyone wants to hear. The room as a whole gets what its members would.
  static constexpr size_t kAvisosPorMinuto = 4, kAlarmesPorMinuto = 2;
  static constexpr size_t kMaxAlertas = 2 * (kMaximoSala - 1);
  LimiteAvisos avisosSala{kAvisosPorMinuto, kAvisosPorMinuto*(kMaximoSala - 1)};
  LimiteAvisos alarmesSala{kAlarmesPorMinuto, kAlarmesPorMinuto*(kMaximoSala - 1)};
  bool ultimoOnline = true;
  estadoAtualizacao atu;
  EstadoTela tela;  // as the system last told it
  // The room was told "dormindo" by the system's sleep and waits for a wake-up; a wake that the
  // system does not tell (Modern Standby) comes from the monitor or the display instead.
  bool salaDormindo = false;
  // One-time tickets the page trades for the key, oldest first, each with its deadline.
  std::deque<std::pair<std::string, Instante>> fichas;
  std::deque<Amostra> pings;       // the last 60 s, oldest first
  std::vector<resumoDia> resumos;  // every daily summary, oldest first
  diaLocal diaVisto;               // the local date of the last update

  // What the state endpoint and the devices record derive from the whole outage list, kept
  // with the list it was made from (count and newest outage): the list only changes by a new
  // outage at the front, or wholly at start-up.
  struct chaveQuedas {
    size_t quantas = 0;
    int64_t inicio = 0, fim = 0;
    bool operator==(const chaveQuedas&) const = default;
  };
  chaveQuedas chaveAtual() const;
  struct {
    std::optional<chaveQuedas> chave;
    std::shared_ptr<const std::vector<Queda>> recentes;  // the newest 2000 outages
  } tabelaQuedas;
  // The counts the state reply gives, kept while the outages and today's date stay the same:
  // walking 100,000 outages on each request was most of its time.
  struct {
    std::optional<chaveQuedas> chave;
    int ano = 0, mes = 0, dia = 0;
    int64_t total = 0;
    int hojeN = 0;
    int64_t hojeSeg = 0;
    std::optional<size_t> ultima;  // index of the outage that ended last
  } contasQuedas;
  struct {
    std::optional<chaveQuedas> chave;
    std::vector<std::string> nomes;  // the outages' networks, sorted, without duplicates
  } redesQuedas;

  // ---- Network roles.
  std::vector<std::string> nomesRedes();
  std::pair<std::string, bool> papelRede(const std::string& nome,
                                         const std::vector<std::string>& conhecidas) const;
};

// The application object: the shared state, the collaborators, the wiring and the lifetimes.
struct App {
  App() = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Guardado<vivoApp> vivo;
  // A copy of the settings.
  Config ajustes() const;
  // con, read under the lock: the room's calls then run without it.
  std::shared_ptr<SalaApp> conexao();

  // Fixed before the server starts; read without the lock.
  int porta = 0;
  std::string token;
  // The highest version this computer has run (never installed below); fixed before the server
  // starts. Empty: only the running version counts.
  std::string versaoMaxima;
  std::unique_ptr<Monitor> mon;  // set once by ligaMonitor
  Despertador acordaResumos;
  Sinal paraResumos;  // raised by tests
  std::once_flag encerrando;

  // Collaborators, replaced by tests. Defaults: the shell, the probes and the process.
  historicoPing* hist = &histPing();
  std::function<void(std::function<void()>)> naUI;
  std::function<void(const std::string&, const std::string&, bool)> notificar;
  std::function<void()> tocarAlarme;
  std::function<void(const std::string&)> abrir;
  // Opens the interface address in the browser without exposing its key (abrirEndereco).
  std::function<void(const std::string&)> abrirInterface;
  std::function<void(bool)> chamarAtencao;
  std::function<bool()> vpnAtiva;
  // What the system lets the program read of the Wi-Fi now (the page says how to allow it).
  std::function<EstadoWifi()> estadoWifi;
  // Runs fn on a task of its own (the delayed VPN notice, "encerrar" from a request).
  std::function<void(std::function<void()>)> tarefa;
  // The connection made by ligaConexao.
  std::function<std::shared_ptr<SalaApp>(const std::string&, const std::string&, const std::string&,
                                         EventosSala)>
      novaSala;
  // The last steps of the shutdown path: removes the tray icon and ends the process.
  std::function<void()> fimDoProcesso;
  std::function<Instante()> agora;
  std::function<void(Duracao)> dormir;
  // The running program's file as found (links not resolved yet); empty when unknown.
  std::function<std::string()> arquivoPrograma;
  // Starts a program without waiting for it (the updated copy).
  std::function<Erro(const std::string&, const std::vector<std::string>&)> iniciarProcesso;

  // Installs the shell, probe and process defaults in every collaborator left empty.
  void padroes();

  // ---- Start-up and shutdown.
  void carregaHistorico();
  void salvaConfig();
  // Wires m (a monitor with the system's probes when null) and starts its loop.
  void ligaMonitor(std::unique_ptr<Monitor> m = nullptr);
  void ligaConexao();
  // The one shutdown path; only the first call does anything.
  void encerrar(const std::string& motivo);

  // ---- The monitor's handlers.
  void aoAtualizar(const Status& s);
  void aoCair(const Instante& t, const std::string& causa);
  void aoVoltar(const Queda& q, MotivoFecho motivo = MotivoFecho::Volta);
  void aoDormir(const Instante& antes, const Instante& depois);
  void aoRede(const std::string& rede, const std::string& gw);

  // ---- The system's sleep: the room hears "dormindo", and the connection comes back on waking.
  void aoSuspender();
  void aoRetomar();
  void aoTela(bool apagada);

  // ---- The room's handlers.
  void aoAlerta(const std::string& id, const std::string& titulo, const std::string& texto,
                bool caiu);
  void aoCaiu(const std::string& id, const std::string& nome);
  void aoSalaCheia();

  // ---- Network roles: the devices record of a network for the monitor.
  aparelhos aparelhosDa(const std::string& rede, const std::string& gw);

  // ---- The daily summaries: each complete day once, when its date is over or its outage ends.
  void resumePendentes();
  void resumeDeTemposEmTempos();
  // Today so far, from the ping history in memory and the outages (the open one up to agora).
  resumoDia resumoDeHoje(const Instante& agora);

  // ---- The updater.
  void procuraAtualizacao();
  [[noreturn]] void procuraDeTemposEmTempos();
  void atualizar();
  Erro baixa(const std::string& arquivo, const std::string& sha256, int64_t tamanho,
             const std::string& destino);

  // ---- The page's way in: a ticket (32 hexadecimal digits) good once, within kVidaFicha.
  std::string novaFicha();
  // Whether t is a live ticket; it is spent either way.
  bool trocaFicha(const std::string& t);

  // ---- The local API (src/web), wired to this application's parts: the handler owns them.
  Manipulador rotas();
  // What the state reply says now. Reading it hands out the pending message and brings the
  // alerts up to date with the room's members.
  fotoEstado foto();
  fotoQualidade fotoDaQualidade();
  situacaoAtualizacao situacaoDaAtualizacao();
  nlohmann::json estadoAtualizacaoJSON();
};

// Installs a package: download next to the running program, swap the files, start the new
// program and shut this one down. An error comes back with the files as they were; success
// ends in the shutdown path.
Erro instalarAtualizacao(App& app, const std::string& arquivo, const std::string& sha256,
                         int64_t tamanho);

// The published application object; null until start-up has built everything.
extern std::atomic<App*> appPublicado;
// The browser preference of the published application; false before it exists.
bool preferirNavegador();

}  // namespace tarvex
