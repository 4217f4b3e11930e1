/*
 * Runs a relay inside the test process on a loopback port and drives it with WebSocket clients.
 * Each client's own thread moves incoming messages into a queue, and the test thread takes them
 * out with a time limit; one mutex and condition variable guard the queue and the end flag. The
 * relay's log lines are collected under a separate lock.
 */
#include "apoio_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "room/tcp.h"

extern char** environ;

namespace tarvex::relay::teste {

std::string SalaTeste(int n) {
  // 32 hex digits plus the terminator: 10 gives thirty zeros and then "0a".
  char b[33];
  std::snprintf(b, sizeof b, "%032x", n);
  return b;
}

std::string MembroTeste(int n) {
  char b[40];
  std::snprintf(b, sizeof b, "membro-%012d", n);
  return b;
}

ConfigRelay ConfigTeste() {
  ConfigRelay c;
  // Tests share the loopback address, so the per-source caps are set out of reach; a test of one
  // cap lowers it again.
  c.ConexoesPorFonte = 1'000'000;
  c.SalasPorFonte = 1'000'000;
  c.PedidosPorFonte = 1'000'000;
  return c;
}

RelayTeste::RelayTeste(ConfigRelay cfg) {
  cfg.Host = "127.0.0.1";
  // Port 0 lets the system pick a free one, read back once the relay has started. After a failed
  // start relay stays null, which callers check.
  cfg.Porta = 0;
  // Several threads whatever the machine, so connections move between them.
  if (cfg.Fios == 0) cfg.Fios = 4;
  // The callback holds its own copies of the two pointers, not this object.
  cfg.Registro = [mu = mu, linhas = linhas](std::string_view l) {
    std::lock_guard g(*mu);
    linhas->emplace_back(l);
  };
  auto r = Relay::Inicia(std::move(cfg));
  if (r) {
    relay = std::move(r.valor());
    porta = relay->Porta();
  }
}

RelayTeste::~RelayTeste() {
  if (relay) relay->Para();
}

std::string RelayTeste::Endereco(std::string_view sala, std::string_view membro,
                                 std::string_view perfil) const {
  return "ws://127.0.0.1:" + std::to_string(porta) + "/v1/sala/" + std::string(sala) +
         "?membro=" + std::string(membro) + "&perfil=" + std::string(perfil);
}

std::vector<std::string> RelayTeste::Linhas() {
  std::lock_guard g(*mu);
  return *linhas;
}

// ---------------------------------------------------------------------------------------------

std::unique_ptr<Cliente> Cliente::Abre(const std::string& endereco) {
  auto ws = DialWS(endereco, 5s);
  if (!ws) return nullptr;
  return std::unique_ptr<Cliente>(new Cliente(std::move(ws.valor())));
}

Cliente::Cliente(std::unique_ptr<WS> ws) : ws_(std::move(ws)) {
  leitor_ = std::thread([this] {
    for (;;) {
      // Read without the lock, so a waiting reader never blocks the test thread.
      auto m = ws_->Le();
      std::lock_guard g(mu_);
      if (!m) {
        fim_ = true;
        cv_.notify_all();
        return;
      }
      chegadas_.push_back(std::move(m.valor()));
      cv_.notify_all();
    }
  });
}

Cliente::~Cliente() {
  // Closing comes first: it ends the pending read, without which join would wait on.
  ws_->Fechar();
  leitor_.join();
}

Erro Cliente::Envia(std::string_view texto) {
  return ws_->EnviaTexto(texto);
}

std::optional<std::string> Cliente::Proxima(Duracao limite) {
  std::unique_lock l(mu_);
  cv_.wait_for(l, limite, [&] { return !chegadas_.empty() || fim_; });
  // Messages queued before the connection ended are still handed out; nullopt means timeout or end
  // with nothing left.
  if (chegadas_.empty()) return std::nullopt;
  std::string m = std::move(chegadas_.front());
  chegadas_.pop_front();
  return m;
}

std::optional<json> Cliente::Espera(std::string_view tipo, Duracao limite) {
  auto prazo = std::chrono::steady_clock::now() + limite;
  while (std::chrono::steady_clock::now() < prazo) {
    // Messages of other types are dropped but use up the same limit: one arriving after 2 s of 5
    // leaves 3.
    auto m = Proxima(prazo - std::chrono::steady_clock::now());
    if (!m) return std::nullopt;
    json j = json::parse(*m, nullptr, false);
    if (j.is_object() && j.value("t", "") == tipo) return j;
  }
  return std::nullopt;
}

bool Cliente::Quieto(Duracao limite) {
  return !Proxima(limite).has_value();
}

bool Cliente::Encerrada(Duracao limite) {
  std::unique_lock l(mu_);
  return cv_.wait_for(l, limite, [&] { return fim_; });
}

void Cliente::Fecha() {
  ws_->Fechar();
}

void Cliente::FechaEducado() {
  ws_->FechaEducado();
}

// ---------------------------------------------------------------------------------------------

}  // namespace tarvex::relay::teste
