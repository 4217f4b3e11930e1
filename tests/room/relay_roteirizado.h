#pragma once

#include <chrono>
#include <condition_variable>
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
#include "room/soquete.h"

namespace tarvex::teste {

// A room relay played by the test, on 127.0.0.1 and a port of its own. It upgrades every
// WebSocket request (unless told to refuse or to hold the answer), records what each client
// sends, answers "p" with "q" (unless told to stay silent), and sends whatever the test gives
// it. Every wait is bounded by the caller's limit.
class RelayRoteirizado {
 public:
  using Relogio = std::chrono::steady_clock;

  // A request head that arrived, upgraded or not.
  struct Tentativa {
    std::string recurso;  // path and query as requested
    Relogio::time_point quando;
  };

  RelayRoteirizado();
  ~RelayRoteirizado();
  RelayRoteirizado(const RelayRoteirizado&) = delete;
  RelayRoteirizado& operator=(const RelayRoteirizado&) = delete;

  // "ws://127.0.0.1:<port>", for TARVEX_SERVIDOR.
  std::string Origem() const;

  // Answers the upgrade with 503 and closes, while set.
  void Recusar(bool sim);
  // Holds the answer (101 or 503) to every request that arrives while set, until Soltar.
  void Segurar(bool sim);
  void Soltar() { Segurar(false); }
  // Whether "p" gets its "q" (default true). False plays a relay that went silent.
  void ResponderQ(bool sim);

  std::vector<Tentativa> Tentativas();
  bool EsperaTentativas(size_t n, Duracao limite);

  // Upgraded connections, numbered from 0 in order of arrival.
  size_t Ligacoes();
  bool EsperaLigacoes(size_t n, Duracao limite);
  std::string Recurso(size_t k);
  // The query's values, percent-decoded.
  std::map<std::string, std::string> Parametros(size_t k);

  // One text message (unmasked, as servers send).
  void Envia(size_t k, std::string_view texto);
  // Shuts the connection down: the client sees the end of the stream.
  void Derruba(size_t k);
  // What the client sent: each data message's text, "close:<code>" for a close frame.
  std::vector<std::string> Recebidas(size_t k);
  // The first received message (from the `desde`-th on) that satisfies `teste`.
  std::optional<std::string> EsperaRecebida(size_t k,
                                            const std::function<bool(const std::string&)>& teste,
                                            Duracao limite, size_t desde = 0);
  // Waits until the client closed connection k (or it failed).
  bool EsperaFim(size_t k, Duracao limite);
  bool Fechada(size_t k);
  Relogio::time_point QuandoFechou(size_t k);

 private:
  struct Ligacao;

  void aceita();
  void atende(Soquete fd);
  std::shared_ptr<Ligacao> ligacao(size_t k);
  template <class F>
  bool espera(Duracao limite, F pronto);

  Soquete escuta_ = kSemSoquete;
  int porta_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  bool fim_ = false;
  bool recusar_ = false;
  bool segurar_ = false;
  bool responderQ_ = true;
  std::vector<Tentativa> tentativas_;
  std::vector<std::shared_ptr<Ligacao>> ligacoes_;
  std::vector<Soquete> abertos_;  // every accepted socket, shut down at the end
  std::vector<std::thread> fios_;
  std::thread aceitador_;
};

}  // namespace tarvex::teste
