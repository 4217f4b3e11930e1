#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tarvex::teste {

// An ECDSA P-256 key of the test's own, signing update manifests as their publisher would
// (OpenSSL on Linux, BCrypt on Windows).
class Assinador {
 public:
  // A fresh key, gone with the object.
  Assinador();
  // The private key in this PEM file (Linux only: the keys a test build made).
  explicit Assinador(const std::string& arquivoPrivada);
  ~Assinador();
  Assinador(const Assinador&) = delete;
  Assinador& operator=(const Assinador&) = delete;

  // The public key as the program is built with it.
  std::string PublicaPem() const;
  // A detached signature of dados, DER, as `openssl dgst -sha256 -sign` writes it.
  std::string Assina(std::string_view dados) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvex::teste
