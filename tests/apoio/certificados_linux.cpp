/*
 * Scoped changes to the process environment, each undone by the matching destructor. Trust in an
 * authority is one such change, held in Estado, so destroying the AutoridadeConfiavel puts the
 * earlier SSL_CERT_FILE back.
 */
#include <stdlib.h>

#include "apoio/certificados.h"

namespace tarvex::teste {

VariavelAmbiente::VariavelAmbiente(const char* nome, const std::optional<std::string>& valor)
    : nome_(nome) {
  // Copied before the change, because setenv may invalidate the pointer getenv returned.
  if (const char* v = ::getenv(nome)) anterior_ = v;
  if (valor) {
    ::setenv(nome, valor->c_str(), 1);
  } else {
    ::unsetenv(nome);
  }
}

VariavelAmbiente::~VariavelAmbiente() {
  if (anterior_) {
    ::setenv(nome_, anterior_->c_str(), 1);
  } else {
    ::unsetenv(nome_);
  }
}

struct AutoridadeConfiavel::Estado {
  VariavelAmbiente variavel;
};

// OpenSSL reads the file named here for each new connection's trust store.
AutoridadeConfiavel::AutoridadeConfiavel(const std::filesystem::path& pem)
    : estado_(new Estado{{"SSL_CERT_FILE", pem.string()}}) {}

AutoridadeConfiavel::~AutoridadeConfiavel() = default;

bool AutoridadeConfiavel::ok() const {
  return true;
}

}  // namespace tarvex::teste
