#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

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
  // Binds and starts serving; false when no port could be taken.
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

}  // namespace tarvex::teste
