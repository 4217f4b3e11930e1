#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "apoio/espera.h"
#include "apoio/processo.h"
#include "relay/config.h"
#include "relay/servidor.h"
#include "room/ws.h"

namespace tarvex::relay::teste {

using namespace std::chrono_literals;
using nlohmann::json;

// A room id and member ids that pass the relay's checks.
std::string SalaTeste(int n);
std::string MembroTeste(int n);

// The defaults, but with the per-source limits out of the way: every test client comes from
// 127.0.0.1. The tests of those limits set them.
ConfigRelay ConfigTeste();

// A relay on a free loopback port (four network threads unless told), with its log lines kept
// for inspection.
struct RelayTeste {
  explicit RelayTeste(ConfigRelay cfg = ConfigTeste());
  ~RelayTeste();
  std::string Endereco(std::string_view sala, std::string_view membro,
                       std::string_view perfil = "AAAA") const;
  std::vector<std::string> Linhas();

  std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::string>> linhas = std::make_shared<std::vector<std::string>>();
  std::unique_ptr<Relay> relay;
  uint16_t porta = 0;
};

// A member's connection through the program's own WebSocket client, read by a task of its own
// so that a test can wait for a message with a deadline.
class Cliente {
 public:
  static std::unique_ptr<Cliente> Abre(const std::string& endereco);
  ~Cliente();
  Erro Envia(std::string_view texto);
  Erro EnviaJson(const json& j) { return Envia(j.dump()); }
  // The next message, or nullopt after `limite` or once the connection has ended.
  std::optional<std::string> Proxima(Duracao limite = 5s);
  // The next JSON message with "t" == tipo, skipping others (and "q").
  std::optional<json> Espera(std::string_view tipo, Duracao limite = 5s);
  // True when nothing arrives within `limite`.
  bool Quieto(Duracao limite = 300ms);
  // True once the relay has ended the connection (within `limite`).
  bool Encerrada(Duracao limite = 5s);
  void Fecha();  // at once, without a close frame or a goodbye
  void FechaEducado();

 private:
  explicit Cliente(std::unique_ptr<WS> ws);
  std::unique_ptr<WS> ws_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> chegadas_;
  bool fim_ = false;
  std::thread leitor_;
};

using tarvex::teste::Ate;
// A child process with its standard output read line by line.
using tarvex::teste::Processo;
using tarvex::teste::Python;

}  // namespace tarvex::relay::teste
