#pragma once

#include <memory>

#include "web/pedido.h"

namespace tarvex {

// The loopback HTTP server: the listener is opened first and served later, so start-up can
// report a busy range before anything else starts.
class ServidorWeb {
 public:
  ServidorWeb();
  ~ServidorWeb();
  ServidorWeb(const ServidorWeb&) = delete;
  ServidorWeb& operator=(const ServidorWeb&) = delete;

  // Listens on 127.0.0.1 at the first port of [primeira, ultima] that is free, else at a port
  // the system picks (the range held by other programs, or reserved); 0 when none.
  int Abre(int primeira = 47321, int ultima = 47340);
  // Serves h on the listener on the calling task until Para; 10 s to read a request's headers.
  void Serve(Manipulador h);
  void Para();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvex
