/*
 * Signs a test's data with an ECDSA P-256 key through OpenSSL. A constructor generates the key or
 * reads it from a PEM file and throws when it gets none, so the other methods start with a key.
 */
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <stdexcept>

#include "apoio/assinador.h"

namespace tarvex::teste {

struct Assinador::Impl {
  EVP_PKEY* chave = nullptr;
  ~Impl() { EVP_PKEY_free(chave); }
};

Assinador::Assinador() : impl_(std::make_unique<Impl>()) {
  impl_->chave = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (!impl_->chave) throw std::runtime_error("EVP_PKEY_Q_keygen");
}

Assinador::Assinador(const std::string& arquivoPrivada) : impl_(std::make_unique<Impl>()) {
  std::FILE* f = std::fopen(arquivoPrivada.c_str(), "r");
  if (f) {
    impl_->chave = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
  }
  if (!impl_->chave) throw std::runtime_error("não li a chave " + arquivoPrivada);
}

Assinador::~Assinador() = default;

std::string Assinador::PublicaPem() const {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(b, impl_->chave);
  char* dados = nullptr;
  const long n = BIO_get_mem_data(b, &dados);
  // Copied before BIO_free, since dados points into the BIO's own memory.
  std::string r(dados, static_cast<size_t>(n));
  BIO_free(b);
  return r;
}

std::string Assinador::Assina(std::string_view dados) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t n = 0;
  std::string r;
  // The first EVP_DigestSign has no buffer and only gives the largest size; the second sets n to
  // the real one, since DER signatures vary in length. A failure in this condition returns an
  // empty string.
  if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, impl_->chave) == 1 &&
      EVP_DigestSign(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(dados.data()),
                     dados.size()) == 1) {
    r.resize(n);
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(r.data()), &n,
                   reinterpret_cast<const unsigned char*>(dados.data()), dados.size());
    r.resize(n);
  }
  EVP_MD_CTX_free(ctx);
  return r;
}

}  // namespace tarvex::teste
