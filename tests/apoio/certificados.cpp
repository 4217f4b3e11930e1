/*
 * Makes short-lived test certificates by running the openssl program, and reports success as a
 * bool. The server's certificate is signed with ca.pem and ca.key, so CriaAutoridade must first
 * have run in the same folder with the name "ca".
 */
#include "apoio/certificados.h"

#include <chrono>
#include <vector>

#include "apoio/pasta_temporaria.h"
#include "apoio/processo.h"

namespace tarvex::teste {
namespace {

bool roda(std::vector<std::string> argv) {
  Processo p(std::move(argv), true);
  // A run that gives no status from the 60 s wait counts as failed, like a bad exit.
  auto status = p.Espera(std::chrono::seconds(60));
  return status && SaiuBem(*status);
}

}  // namespace

// The option -nodes leaves the key unencrypted, so openssl asks for no passphrase. nome goes into
// both the subject and the file names.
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
               CaminhoDeFora(pasta / (nome + ".key")),
               "-out",
               CaminhoDeFora(pasta / (nome + ".pem"))});
}

bool CriaCertificadoServidor(const std::filesystem::path& pasta,
                             const std::string& nomeAlternativo) {
  // The signing command reads its extensions from this file, so it must be written first.
  // nomeAlternativo needs its type in front, as in DNS:localhost.
  EscreveArquivo(pasta / "ext.cnf", "subjectAltName=" + nomeAlternativo +
                                        "\nbasicConstraints=CA:FALSE\n"
                                        "extendedKeyUsage=serverAuth\n");
  return roda({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
               "-nodes", "-subj", "/CN=Tarvex Teste servidor", "-keyout",
               CaminhoDeFora(pasta / "srv.key"), "-out", CaminhoDeFora(pasta / "srv.csr")}) &&
         roda({"openssl", "x509", "-req", "-in", CaminhoDeFora(pasta / "srv.csr"), "-CA",
               CaminhoDeFora(pasta / "ca.pem"), "-CAkey", CaminhoDeFora(pasta / "ca.key"),
               "-CAcreateserial", "-days", "2", "-extfile", CaminhoDeFora(pasta / "ext.cnf"),
               "-out", CaminhoDeFora(pasta / "srv.pem")});
}

}  // namespace tarvex::teste
