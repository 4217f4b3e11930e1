#include <windows.h>
// after windows.h
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/alca_windows.h"
#include "base/hex.h"
#include "update/resumo_sha256.h"

namespace tarvex {

struct ResumoSha256::Estado {
  AlcaAlgoritmo alg;
  AlcaResumo hash;  // declared after alg: it goes first
};

ResumoSha256::ResumoSha256() : estado_(std::make_unique<Estado>()) {
  if (BCryptOpenAlgorithmProvider(estado_->alg.Preenche(), BCRYPT_SHA256_ALGORITHM, nullptr, 0) !=
          0 ||
      BCryptCreateHash(estado_->alg.h(), estado_->hash.Preenche(), nullptr, 0, nullptr, 0, 0) !=
          0) {
    // A download checked against no digest would be accepted blindly: stop instead.
    std::fputs("tarvex: falha no resumo SHA-256\n", stderr);
    std::abort();
  }
}

ResumoSha256::~ResumoSha256() = default;

void ResumoSha256::Adiciona(std::string_view dados) {
  // ULONG-sized pieces: a file's chunk may be larger than BCrypt takes at once.
  while (!dados.empty()) {
    size_t n = std::min<size_t>(dados.size(), 1u << 30);
    BCryptHashData(estado_->hash.h(), reinterpret_cast<PUCHAR>(const_cast<char*>(dados.data())),
                   static_cast<ULONG>(n), 0);
    dados.remove_prefix(n);
  }
}

std::string ResumoSha256::Hex() {
  unsigned char saida[32] = {};
  BCryptFinishHash(estado_->hash.h(), saida, sizeof saida, 0);
  return tarvex::Hex(std::string_view(reinterpret_cast<const char*>(saida), sizeof saida));
}

}  // namespace tarvex
