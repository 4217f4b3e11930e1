/*
 * Checks a P-256 signature through Windows CNG: the data is hashed with SHA-256, then the raw r
 * and s are verified against that digest with the imported key. Each BCrypt call returns 0 on
 * success and the chained conditions stop at the first failure, so a true result needs them all to
 * succeed.
 */
#include <windows.h>
// after windows.h
#include <bcrypt.h>

#include <cstring>
#include <vector>

#include "base/alca_windows.h"
#include "update/assinatura.h"

namespace tarvex {

bool VerificaEcdsaP256(std::string_view ponto, std::string_view dados, std::string_view rs) {
  if (ponto.size() != 64 || rs.size() != 64) return false;
  AlcaAlgoritmo sha, ecdsa;
  AlcaChaveCripto chave;  // after its provider: it goes first
  unsigned char resumo[32] = {};
  bool ok =
      BCryptOpenAlgorithmProvider(sha.Preenche(), BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0 &&
      BCryptHash(sha.h(), nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(dados.data())),
                 static_cast<ULONG>(dados.size()), resumo, sizeof resumo) == 0;
  if (ok) {
    // An 8-byte header giving the coordinate length, 32, then X and Y: 72 bytes. The size check
    // above keeps the 64-byte copy inside ponto.
    std::vector<unsigned char> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 64);
    BCRYPT_ECCKEY_BLOB cabeca{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
    std::memcpy(blob.data(), &cabeca, sizeof cabeca);
    std::memcpy(blob.data() + sizeof cabeca, ponto.data(), 64);
    ok = BCryptOpenAlgorithmProvider(ecdsa.Preenche(), BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0) ==
             0 &&
         BCryptImportKeyPair(ecdsa.h(), nullptr, BCRYPT_ECCPUBLIC_BLOB, chave.Preenche(),
                             blob.data(), static_cast<ULONG>(blob.size()), 0) == 0 &&
         BCryptVerifySignature(chave.h(), nullptr, resumo, sizeof resumo,
                               reinterpret_cast<PUCHAR>(const_cast<char*>(rs.data())), 64, 0) == 0;
  }
  return ok;
}

}  // namespace tarvex
