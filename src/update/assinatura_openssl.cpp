#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "update/assinatura.h"

namespace tarvex {

bool VerificaEcdsaP256(std::string_view ponto, std::string_view dados, std::string_view rs) {
  if (ponto.size() != 64 || rs.size() != 64) return false;
  // The key back in its DER form, which OpenSSL reads as it is.
  std::string spki(kPrefixoP256);
  spki += ponto;
  const auto* p = reinterpret_cast<const unsigned char*>(spki.data());
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> chave(
      d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())), EVP_PKEY_free);
  if (!chave) return false;  // not a point of the curve

  // The signature as DER again, from the checked r and s.
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(ECDSA_SIG_new(), ECDSA_SIG_free);
  BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(rs.data()), 32, nullptr);
  BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(rs.data()) + 32, 32, nullptr);
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return false;
  }
  unsigned char* der = nullptr;
  const int n = i2d_ECDSA_SIG(sig.get(), &der);
  if (n <= 0) return false;
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> derDono(
      der, [](unsigned char* d) { OPENSSL_free(d); });

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, chave.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), der, static_cast<size_t>(n),
                          reinterpret_cast<const unsigned char*>(dados.data()), dados.size()) == 1;
}

}  // namespace tarvex
