#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "apoio/assinador.h"

namespace tarvex::teste {

// An HTTP server of the test's own on 127.0.0.1 (a port the system picks), serving on a thread
// of its own until the object goes. Routes are added to rotas() before Inicia.
class ServidorHttp {
 public:
  ServidorHttp();
  // HTTPS with this certificate and key (PEM files).
  ServidorHttp(const std::string& certificado, const std::string& chave);
  ~ServidorHttp();
  ServidorHttp(const ServidorHttp&) = delete;
  ServidorHttp& operator=(const ServidorHttp&) = delete;

  httplib::Server& rotas() { return *servidor_; }
  // Binds and waits (5 s at most) until it serves: a server stopped before its loop began would
  // never stop. False when no port could be taken.
  bool Inicia();
  int Porta() const { return porta_; }
  // "http://127.0.0.1:PORT/" (https for the HTTPS server), a base URL as the updater takes it.
  std::string Base() const;

 private:
  std::unique_ptr<httplib::Server> servidor_;
  bool seguro_ = false;
  int porta_ = 0;
  std::thread tarefa_;
};

// An update service's routes: "versao.json" offering 1.10.2 with this platform's package
// ("linux", "windows") at caminho ("baixar/..."), signed by editor ("versao.json.sig"), and the
// package's bytes there.
void OfereceAtualizacao(ServidorHttp& servico, const Assinador& editor,
                        const std::string& plataforma, const std::string& caminho,
                        const std::string& sha256, const std::string& pacote);

// A port of 127.0.0.1 nobody listens on: bound by the system, then let go.
int PortaFechada();

// A gate a server's handler waits at (10 s at most) until the test opens it.
class Portao {
 public:
  void Abre();
  void Espera();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool aberto_ = false;
};

// Opens the gate when the test leaves, so that the server's destruction never waits 10 s.
struct AbreNoFim {
  std::shared_ptr<Portao> p;
  ~AbreNoFim() { p->Abre(); }
};

}  // namespace tarvex::teste
