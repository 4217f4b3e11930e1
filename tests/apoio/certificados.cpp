#include "apoio/certificados.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <vector>

#include "apoio/pasta_temporaria.h"
#include "apoio/processo.h"

namespace tarvex::teste {
namespace {

bool roda(std::vector<std::string> argv) {
  Processo p(std::move(argv), true);
  auto status = p.Espera(std::chrono::seconds(60));
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

}  // namespace

bool CriaAutoridade(const std::filesystem::path& pasta, const std::string& nome) {
  return roda({"openssl",
               "req",
               "-x509",
               "-newkey",
               "ec",
               "-pkeyopt",
               "ec_paramgen_curve:prime256v1",
               "-nodes",
               "-days",
               "2",
               "-subj",
               "/CN=Tarvex Teste " + nome,
               "-addext",
               "basicConstraints=critical,CA:TRUE",
               "-addext",
               "keyUsage=critical,keyCertSign,cRLSign",
               "-keyout",
               (pasta / (nome + ".key")).string(),
               "-out",
               (pasta / (nome + ".pem")).string()});
}

bool CriaCertificadoServidor(const std::filesystem::path& pasta,
                             const std::string& nomeAlternativo) {
  EscreveArquivo(pasta / "ext.cnf", "subjectAltName=" + nomeAlternativo +
                                        "\nbasicConstraints=CA:FALSE\n"
                                        "extendedKeyUsage=serverAuth\n");
  return roda({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
               "-nodes", "-subj", "/CN=Tarvex Teste servidor", "-keyout",
               (pasta / "srv.key").string(), "-out", (pasta / "srv.csr").string()}) &&
         roda({"openssl", "x509", "-req", "-in", (pasta / "srv.csr").string(), "-CA",
               (pasta / "ca.pem").string(), "-CAkey", (pasta / "ca.key").string(),
               "-CAcreateserial", "-days", "2", "-extfile", (pasta / "ext.cnf").string(), "-out",
               (pasta / "srv.pem").string()});
}

VariavelAmbiente::VariavelAmbiente(const char* nome, const std::string& valor) : nome_(nome) {
  if (const char* v = ::getenv(nome)) anterior_ = v;
  ::setenv(nome, valor.c_str(), 1);
}

VariavelAmbiente::~VariavelAmbiente() {
  if (anterior_) {
    ::setenv(nome_, anterior_->c_str(), 1);
  } else {
    ::unsetenv(nome_);
  }
}

}  // namespace tarvex::teste
