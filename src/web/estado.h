#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/instante.h"
#include "monitor/monitor.h"
#include "records/amostra.h"
#include "records/queda.h"
#include "update/atualizacao.h"
#include "web/pedido.h"

namespace tarvex {

// The updater's state with why it is off (empty when it is on).
struct situacaoAtualizacao {
  estadoAtualizacao estado;
  std::string desligada;
};

// A member of the room as the state reply lists it.
struct pessoaFoto {
  std::string Id, Nome, Estado, UltimaQueda, Versao;
  bool AoVivo = false;
  bool Mudo = false;
  Instante Desde;
};

// A room alert after it was brought up to date with the members.
struct alertaFoto {
  Instante Caiu;
  std::string Nome;
  Instante Voltou;
};

// One known network and its devices' roles.
struct aparelhoFoto {
  std::string rede, papel;
  bool automatico = false;
  // The network's saved entry (router and repeater addresses), when it has one.
  std::optional<std::pair<std::string, std::string>> gatewayIpRep;
};

// Everything the state reply says, as values: what the application read at one moment.
struct fotoEstado {
  Instante agora;
  bool verificando = true;
  Status st;
  Instante desde;
  std::string causa, explica;
  std::vector<Amostra> pings;  // the last 60 s, oldest first
  int hojeN = 0;
  int64_t hojeSeg = 0, total = 0;
  std::optional<Queda> ultima;  // the outage that ended last, VPN ones left out
  bool ultimaHoje = false;      // it ended on today's local date
  // The table's outages (the newest 2000), shared while the list stays the same.
  std::shared_ptr<const std::vector<Queda>> quedas;
  std::vector<aparelhoFoto> aparelhos;
  std::vector<alertaFoto> alertas;
  std::vector<pessoaFoto> pessoas;
  std::string codigo;
  bool cheia = false, conectado = false, entrando = false;
  int maximoSala = 0;
  std::string servidor, servidorPadrao;
  bool servidorAmbiente = false;  // the relay comes from the environment, not the settings
  std::string nome, mensagem, pasta;
  bool janela = false, login = false, navegador = false, som = false;
  std::vector<std::string> alvos;  // what the monitor really pings
  bool wifiNegado = false;
  situacaoAtualizacao atualizacao;
};

// The update object of the pages.
nlohmann::json AtualizacaoJ(const situacaoAtualizacao& a);

// The state reply of a snapshot. It keeps the encoded outage table while the snapshot's table
// stays the same: encoding 2000 rows each second was most of the reply's time.
class RespostaEstado {
 public:
  Resposta Monta(const fotoEstado& f);

 private:
  std::mutex mu_;
  std::shared_ptr<const std::vector<Queda>> de_;
  std::shared_ptr<const std::string> json_;
};

}  // namespace tarvex
