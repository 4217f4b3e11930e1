#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace tarvex::teste {

// The HTTP client's and the updater's test servers on 127.0.0.1 (servidor_teste.py, run by the
// Linux python3, which Wine can start too): "claro" (HTTP), "seguro" (HTTPS by an authority this
// object makes the current user trust while it lives), "estranho" (HTTPS by an authority nobody
// trusts), "nome" (HTTPS for another host name). Stopped when the object goes. Starting them and
// trusting the authority are the platform's (servidor_teste_<platform>.cpp).
class ServidoresTeste {
 public:
  ServidoresTeste();
  ~ServidoresTeste();
  ServidoresTeste(const ServidoresTeste&) = delete;
  ServidoresTeste& operator=(const ServidoresTeste&) = delete;

  // Empty when they run and the authority is trusted; else what went wrong.
  const std::string& erro() const { return erro_; }
  // "http://127.0.0.1:PORT/" or "https://…", a base URL as the updater takes it.
  std::string Base(const std::string& servidor) const;
  // Requests that reached a server so far (the servers' own control paths not counted); also
  // "limite-respondido": answers the gate "limite" let go.
  int Pedidos(const std::string& servidor) const;
  // Lets go the handlers that wait at the gate of that name ("limite": "calado" and
  // "pela-metade"; "lento": "baixar/lento"), 10 s at most otherwise.
  void AbrePortao(const std::string& nome) const;
  // The public key (PEM) that signs the servers' manifests ("versao.json.sig" beside each).
  const std::string& ChavePublica() const { return chavePublica_; }

 private:
  struct Plataforma;
  // Waits for the servers in `pasta` (as this program sees it) to write their ports; their key.
  void LeOQueComecou(const std::filesystem::path& pasta);

  std::string pasta_;  // the servers' folder, a Linux path: the file "fim" there stops them
  std::unique_ptr<Plataforma> plataforma_;
  std::map<std::string, int> portas_;
  std::string erro_;
  std::string chavePublica_;
};

// The servers of this process, started at the first call. One for all: the system's chain engine
// reads the trusted authorities once per process.
ServidoresTeste& Servidores();

// n bytes of every value, in no simple repetition (the same as the servers' own).
std::string Carga(size_t n);

// A port of 127.0.0.1 nobody listens on: bound by the system, then let go.
int PortaFechada();

}  // namespace tarvex::teste
