#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tarvex {

// One request as the local API's handlers see it, independent of the HTTP server.
struct Pedido {
  std::string metodo;
  std::string caminho;  // decoded path, without the query
  std::string host;     // the Host header as received, empty when absent
  std::string token;    // first "X-Token" header, empty when absent
  std::vector<std::pair<std::string, std::string>> parametros;  // query, in order
  std::string corpo;

  // The first value of a query parameter, empty when absent.
  std::string parametro(const std::string& nome) const {
    for (const auto& [k, v] : parametros) {
      if (k == nome) return v;
    }
    return "";
  }
};

struct Resposta {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> cabecalhos;
  std::string corpo;
  // The request carried the right key: the server keeps its connection before others.
  bool chaveCerta = false;

  // The value of a header, empty when absent (for tests and the server adapter).
  std::string cabecalho(const std::string& nome) const {
    for (const auto& [k, v] : cabecalhos) {
      if (k == nome) return v;
    }
    return "";
  }
};

// One route of the local API, or all of them.
using Manipulador = std::function<Resposta(const Pedido&)>;

}  // namespace tarvex
