#include <windows.h>
// after windows.h
#include <stdlib.h>
#include <wincrypt.h>

#include "apoio/certificados.h"
#include "apoio/pasta_temporaria.h"

namespace tarvex::teste {

VariavelAmbiente::VariavelAmbiente(const char* nome, const std::optional<std::string>& valor)
    : nome_(nome) {
  if (const char* v = ::getenv(nome)) anterior_ = v;
  // An empty value removes the variable.
  ::_putenv_s(nome, valor ? valor->c_str() : "");
}

VariavelAmbiente::~VariavelAmbiente() {
  ::_putenv_s(nome_, anterior_ ? anterior_->c_str() : "");
}

struct AutoridadeConfiavel::Estado {
  PCCERT_CONTEXT cert = nullptr;
};

namespace {

// The registry store itself: under Wine, what is added through the system store "Root" stays in
// that handle's memory and is gone when it closes.
HCERTSTORE raizDoUsuario() {
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER,
                       L"Root");
}

}  // namespace

// Into the user's root store (Wine asks no confirmation, as Windows would), and out again.
AutoridadeConfiavel::AutoridadeConfiavel(const std::filesystem::path& pem)
    : estado_(std::make_unique<Estado>()) {
  std::string texto = LeArquivo(pem);
  DWORD n = 0;
  if (texto.empty() ||
      !CryptStringToBinaryA(texto.data(), static_cast<DWORD>(texto.size()),
                            CRYPT_STRING_BASE64HEADER, nullptr, &n, nullptr, nullptr)) {
    return;
  }
  std::string der(n, '\0');
  if (!CryptStringToBinaryA(texto.data(), static_cast<DWORD>(texto.size()),
                            CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()), &n,
                            nullptr, nullptr)) {
    return;
  }
  HCERTSTORE raiz = raizDoUsuario();
  if (raiz == nullptr) return;
  CertAddEncodedCertificateToStore(raiz, X509_ASN_ENCODING,
                                   reinterpret_cast<const BYTE*>(der.data()), n,
                                   CERT_STORE_ADD_REPLACE_EXISTING, &estado_->cert);
  CertCloseStore(raiz, 0);
}

AutoridadeConfiavel::~AutoridadeConfiavel() {
  if (estado_->cert == nullptr) return;
  HCERTSTORE raiz = raizDoUsuario();
  if (raiz != nullptr) {
    if (PCCERT_CONTEXT achado = CertFindCertificateInStore(
            raiz, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, estado_->cert, nullptr)) {
      CertDeleteCertificateFromStore(achado);  // frees achado
    }
    CertCloseStore(raiz, 0);
  }
  CertFreeCertificateContext(estado_->cert);
}

bool AutoridadeConfiavel::ok() const {
  return estado_->cert != nullptr;
}

}  // namespace tarvex::teste
