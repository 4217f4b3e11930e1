// SHA-256 through BCrypt's algorithm provider.
#include <windows.h>
// after windows.h
#include <bcrypt.h>

#include <algorithm>

#include "base/hex.h"
#include "update/resumo_sha256.h"

namespace tarvex {

struct ResumoSha256::Estado {
  BCRYPT_ALG_HANDLE algoritmo = nullptr;
  BCRYPT_HASH_HANDLE resumo = nullptr;
  ~Estado() {
    if (resumo) BCryptDestroyHash(resumo);
    if (algoritmo) BCryptCloseAlgorithmProvider(algoritmo, 0);
  }
};

ResumoSha256::ResumoSha256() : estado_(std::make_unique<Estado>()) {
  if (BCryptOpenAlgorithmProvider(&estado_->algoritmo, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0) {
    BCryptCreateHash(estado_->algoritmo, &estado_->resumo, nullptr, 0, nullptr, 0, 0);
  }
}

ResumoSha256::~ResumoSha256() = default;

void ResumoSha256::Adiciona(std::string_view dados) {
  // Pieces are at most a few MB; BCrypt takes a ULONG length.
  while (estado_->resumo && !dados.empty()) {
    ULONG n = static_cast<ULONG>(std::min<size_t>(dados.size(), 1u << 30));
    BCryptHashData(estado_->resumo, reinterpret_cast<PUCHAR>(const_cast<char*>(dados.data())), n,
                   0);
    dados.remove_prefix(n);
  }
}

std::string ResumoSha256::Hex() {
  unsigned char saida[32] = {};
  // No provider gives an empty text: it can match no digest.
  if (!estado_->resumo || BCryptFinishHash(estado_->resumo, saida, sizeof(saida), 0) != 0) {
    return "";
  }
  return tarvex::Hex(std::string_view(reinterpret_cast<const char*>(saida), sizeof(saida)));
}

}  // namespace tarvex
