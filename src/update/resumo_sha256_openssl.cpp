/*
 * Computes SHA-256 in an OpenSSL context that the constructor starts, Adiciona feeds in call order
 * and Hex finishes.
 */
#include <openssl/evp.h>

#include "base/hex.h"
#include "update/resumo_sha256.h"

namespace tarvex {

struct ResumoSha256::Estado {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Estado() { EVP_MD_CTX_free(ctx); }
};

ResumoSha256::ResumoSha256() : estado_(std::make_unique<Estado>()) {
  EVP_DigestInit_ex(estado_->ctx, EVP_sha256(), nullptr);
}

// Defined here because unique_ptr needs the complete Estado to delete it.
ResumoSha256::~ResumoSha256() = default;

void ResumoSha256::Adiciona(std::string_view dados) {
  EVP_DigestUpdate(estado_->ctx, dados.data(), dados.size());
}

std::string ResumoSha256::Hex() {
  unsigned char saida[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // Sets n to 32, the digest's length in bytes.
  EVP_DigestFinal_ex(estado_->ctx, saida, &n);
  return tarvex::Hex(std::string_view(reinterpret_cast<const char*>(saida), n));
}

}  // namespace tarvex
