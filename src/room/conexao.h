#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/instante.h"
#include "base/sinal.h"
#include "records/queda.h"
#include "room/sala.h"
#include "room/servidor.h"
#include "room/ws.h"

namespace tarvex {

// Another member of the room, as this computer last heard of it.
struct Pessoa {
  std::string Id;
  std::string Nome;    // from its sealed profile, at most 30 characters; "Alguém" without one
  std::string Estado;  // "online", "offline", or the reason it gave when it left
  std::string Versao;
  std::string UltimaQueda;  // "2min 05s · Operadora · às 14:07", from its last "voltou" event
  Instante Desde;           // this computer's clock: last change of Estado, or the welcome
  bool AoVivo = false;      // a change of state was seen while connected
  bool Dormiu = false;      // it said it had been asleep; cleared when it is seen "online"
};

// One message of the relay. Missing keys read as empty, zero or false.
struct msgServidor {
  struct Membro {
    std::string id, estado, perfil;
  };
  std::string t, id, estado, perfil, d;
  bool novo = false;
  int64_t intervalo = 0;  // ms, in the welcome
  int64_t ms = 0;         // ms, in an "intervalo" message
  std::vector<Membro> membros;
};

// The relay's JSON as a msgServidor; nullopt for anything that is not an object of that shape
// (a listed key of the wrong type, a number that is not a whole one). null reads as missing.
std::optional<msgServidor> LeMsgServidor(std::string_view texto);

// Keys and values alternately (an odd last key is ignored) into a compact JSON object with text
// members, keys in byte order.
std::string jsonMsg(const std::vector<std::string>& pares);

// The address of a room on the relay: origem + "/v1/sala/" (or "/v2/sala/" for a v2 room) + id
// + "?membro=" + membro + "&perfil=" + perfil, each of the three values percent-escaped (room
// ids, member ids made by the program and base64url texts come out unchanged; a hand-edited id
// cannot add parameters).
std::string EnderecoSala(std::string_view origem, const Sala& sala, std::string_view membro,
                         std::string_view perfil);

// The room connection: keeps this computer in its room through the relay, tells the others its
// name, version, outages and sleeps (sealed with the room's keys) and turns what the relay says
// into members and alerts.
//
// Public operations may be called from any task. The callbacks run with `mu` released, on the
// connection task for what the relay says and on the caller's task for EntrarNaSala and Remover;
// they must return promptly. Install them, and adjust `Servidor` and `Tempos`, before Iniciar.
//
// The program has one, started once and never destroyed; destroying one (tests, tools) stops
// its task and closes its connection.
struct Conexao {
  using Relogio = std::function<Instante()>;

  // The connection's waits; the defaults are the real ones, tests shorten them.
  struct Esperas {
    Duracao unidade = std::chrono::seconds(1);  // retry waits: 1, 2, 4, 4, ... units
    // While stopped or without a room: every change wakes the task, this is only a safety net.
    Duracao ocioso = std::chrono::seconds(30);
    Duracao folga = std::chrono::seconds(3);  // silence beyond intervalo that drops a connection
    Duracao passo = std::chrono::milliseconds(250);         // the heartbeat task's tick
    Duracao dial = std::chrono::seconds(8);                 // DialWS's limit
    Duracao depoisSair = std::chrono::milliseconds(150);    // after {"t":"sair"}
    Duracao depoisEstado = std::chrono::milliseconds(200);  // after {"t":"estado"}
    // After a "cheia" on a quiet rejoin: the room stays saved, asked again this much later.
    Duracao depoisCheia = std::chrono::minutes(5);
  };

  static constexpr Duracao kIntervalo = std::chrono::seconds(20);
  static constexpr int64_t kIntervaloMinimoMs = 500;

  Conexao() = default;
  Conexao(const Conexao&) = delete;
  Conexao& operator=(const Conexao&) = delete;
  ~Conexao();

  // ---- public operations ----

  // Starts the connection task. Only the first call counts.
  void Iniciar();
  // Joins the room of `codigo`, or leaves the current one when it is empty. A join the user asked
  // for (quieto false) sets `entrando`, which holds queued events back until the welcome.
  void EntrarNaSala(std::string_view codigo, bool quieto);
  // A new display name; sent to the room when connected, else carried by the next address.
  void MudarNome(std::string nome);
  // Goodbye ("saiu", "desligou", "dormindo") and no more connecting until Acordar. Blocks about
  // 300 ms when in the room.
  void Sair(std::string_view motivo);
  void Acordar();
  // Makes a waiting attempt happen now.
  void TentarAgora();
  // Another relay (an origin from OrigemServidor): the connection moves to it at once.
  void MudarServidor(std::string origem);
  // Takes a member off the room (at the relay when connected) and forgets it here.
  void Remover(std::string_view id);
  // Queues the end-of-outage event of a closed outage.
  void AvisaQueda(const Queda& q);
  // Queues the sleep event and reconnects at once with "dormiu" in the profile.
  void AvisaDormiu(const Instante& inicio, const Instante& fim);
  bool Conectado();
  bool Entrando();
  // The relay said the room was full when this computer came back by itself; the code stays.
  bool Cheia();
  std::string Codigo();
  // Copies of the members, by lower-case name.
  std::vector<Pessoa> Pessoas();

  // ---- callbacks (do nothing until replaced) ----

  std::function<void()> AoMudar = [] {};
  // Member id, title, text, and true only for the alert that a member's internet fell.
  std::function<void(const std::string&, const std::string&, const std::string&, bool)> AoAlerta =
      [](const std::string&, const std::string&, const std::string&, bool) {};
  std::function<void()> AoSalaCheia = [] {};
  std::function<void(const std::string& id, const std::string& nome)> AoCaiu =
      [](const std::string&, const std::string&) {};

  // The relay's origin ("wss://..." or "ws://..."), from OrigemServidor; under mu once the
  // task runs (MudarServidor).
  std::string Servidor;
  Esperas Tempos;
  // The most other members ever held: the room's capacity less this computer. Members the relay
  // names beyond it are not kept.
  size_t maxOutros = 3;
  // The clock of what users see: Desde, the times in alert texts. Liveness uses the running clock.
  Relogio Agora = [] { return Instante::Agora(); };

  // ---- state, under mu unless told ----

  std::mutex mu;
  std::string MeuId;
  std::string MeuNome;
  std::string Versao;
  std::shared_ptr<const Sala> sala;  // replaced as a whole; compared by identity
  std::shared_ptr<WS> ws;
  bool parar = false;
  bool conectado = false;
  bool entrando = false;
  bool cheia = false;  // a quiet rejoin was refused as full; cleared by a welcome or a new room
  Duracao intervalo = kIntervalo;
  Instante ultimoRecebido;
  std::map<std::string, Pessoa> pessoas;
  std::deque<std::string> fila;  // event bodies, oldest first, sealed only when sent
  Despertador acorda;            // its own lock
  bool dormiuPendente = false;
  // Bumped by every change that makes a connection being opened useless (room changed, Sair,
  // AvisaDormiu, the end): an attempt that finishes under another generation is closed unused.
  uint64_t geracao = 0;
  bool enviando = false;  // a task is sending the queue; others leave new bodies to it
  // Event bodies written to the current connection that the relay is not yet known to have
  // read: a "q" answering a "p" sent after them proves it. A connection that ends by itself
  // first (one the relay had already dropped, unnoticed here) gives them back to the front of
  // `fila`, so they are sent again on the next one.
  std::deque<std::string> semConfirmacao;
  // The last end-of-outage body, sent again whenever another member comes online: a relay
  // that restarted forgot the room, and the first member back told its outage to nobody.
  std::string ultimaQueda;
  uint64_t pEnviados = 0, qRecebidos = 0, confirmaEm = 0;  // per connection
  // The counter of this computer's last sealed v2 message (see ProximoContador).
  uint64_t ultimoContador = 0;
  // Per sender, the highest counter accepted in a v2 room: profiles (which the relay hands out
  // again in every welcome, so the same one is accepted again) and events (each once).
  struct Contadores {
    uint64_t perfil = 0, evento = 0;
  };
  std::map<std::string, Contadores> contadores;
  // The last room derived, so that joining the same code again costs nothing.
  std::shared_ptr<const Sala> derivada;

  // ---- internals ----

  // The connection task, until the object is destroyed.
  void laco();
  // The heartbeat of one connection, until `pare` is raised or the connection is found dead.
  void bate(const std::shared_ptr<WS>& conexao, const Sinal& pare);
  // One relay message, with the room its connection was opened for. The connection task also
  // gives the generation the connection was opened under, so that what a superseded connection
  // still delivers (after AvisaDormiu or Sair) changes nothing.
  void recebe(const std::shared_ptr<const Sala>& daConexao, std::string_view texto,
              std::optional<uint64_t> daGeracao = std::nullopt);
  void sinaliza();
  // Waits for d or a wake-up (consumed), whichever comes first.
  void dorme(Duracao d);
  // One text on the current connection; a failed write closes it. False when not sent.
  bool envia(std::string_view texto);
  void enfileira(std::string corpo);
  // Sends the queue when there is a room, the welcome has come and no join is pending.
  void enviaFila();
  std::string perfil();
  // The text form of a body sealed for s: in a v2 room, behind this computer's envelope.
  std::string sela(const Sala& s, std::string_view corpo);
  std::string nome();
  // Closes the current connection (and forgets it at once), politely or not.
  void derruba(bool educado);
  // Fills p's name and version from a sealed profile; true when the profile says "dormiu".
  // Called under mu.
  bool lePerfil(const Sala& s, Pessoa& p, std::string_view selado);
  bool perfilAceito(const Sala& s, const Pessoa& p,
                    const std::map<std::string, std::string>& corpo);
  void esqueceContadores();

 private:
  bool enviaEm(const std::shared_ptr<WS>& conexao, std::string_view texto);
  // Under mu: the message's connection still speaks for the current room.
  bool vale(const std::shared_ptr<const Sala>& daConexao, std::optional<uint64_t> daGeracao) const;
  void boasVindas(const std::shared_ptr<const Sala>& s, std::optional<uint64_t> g,
                  const msgServidor& m, const Instante& agora);
  void membro(const std::shared_ptr<const Sala>& s, std::optional<uint64_t> g, const msgServidor& m,
              const Instante& agora);
  void evento(const std::shared_ptr<const Sala>& s, std::optional<uint64_t> g, const msgServidor& m,
              const Instante& agora);

  Sinal fim_;  // the end of the object
  std::once_flag inicio_;
  std::jthread tarefa_;
};

// A connection with no room, not connected, `intervalo` 20 s, an empty member map and queue,
// do-nothing callbacks and the relay of OrigemServidor.
std::unique_ptr<Conexao> NovaConexao(std::string meuId, std::string meuNome, std::string versao);

}  // namespace tarvex
