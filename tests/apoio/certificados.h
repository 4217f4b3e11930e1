#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tarvex::teste {

// A certificate authority of the test's own, made with the openssl tool: nome.pem and nome.key
// in pasta.
bool CriaAutoridade(const std::filesystem::path& pasta, const std::string& nome);

// A server certificate srv.pem (key srv.key) in pasta, signed by the authority "ca" made there,
// for one subject alternative name ("DNS:localhost", "IP:127.0.0.1").
bool CriaCertificadoServidor(const std::filesystem::path& pasta,
                             const std::string& nomeAlternativo);

// Sets (or, given nullopt, removes) an environment variable for a scope, putting back what was
// there.
class VariavelAmbiente {
 public:
  VariavelAmbiente(const char* nome, const std::optional<std::string>& valor);
  ~VariavelAmbiente();
  VariavelAmbiente(const VariavelAmbiente&) = delete;
  VariavelAmbiente& operator=(const VariavelAmbiente&) = delete;

 private:
  const char* nome_;
  std::optional<std::string> anterior_;
};

// For a scope, the system's TLS clients trust the authority of the PEM file `pem` and no test
// authority trusted before: SSL_CERT_FILE on Linux, the user's root store on Windows.
class AutoridadeConfiavel {
 public:
  explicit AutoridadeConfiavel(const std::filesystem::path& pem);
  ~AutoridadeConfiavel();
  AutoridadeConfiavel(const AutoridadeConfiavel&) = delete;
  AutoridadeConfiavel& operator=(const AutoridadeConfiavel&) = delete;
  bool ok() const;

 private:
  struct Estado;
  std::unique_ptr<Estado> estado_;
};

}  // namespace tarvex::teste
