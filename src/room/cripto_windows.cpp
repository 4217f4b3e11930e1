#include <windows.h>
// after windows.h
#include <bcrypt.h>

#include <cstdio>
#include <cstdlib>

#include "base/alca_windows.h"
#include "room/cripto.h"

namespace tarvex::cripto {

namespace {

[[noreturn]] void quebrou(const char* oque) {
  // Only a broken system library gets here; a zero digest would silently weaken everything.
  std::fprintf(stderr, "tarvex: falha em %s\n", oque);
  std::abort();
}

PUCHAR u8(std::string_view s) {
  // BCrypt only reads these buffers; it wants a valid pointer even for zero bytes.
  static UCHAR vazio = 0;
  return s.empty() ? &vazio : reinterpret_cast<PUCHAR>(const_cast<char*>(s.data()));
}

// Algorithm handles are opened once and shared by every task: BCrypt allows that.
BCRYPT_ALG_HANDLE abre(const wchar_t* algoritmo, ULONG opcoes) {
  BCRYPT_ALG_HANDLE h = nullptr;
  if (BCryptOpenAlgorithmProvider(&h, algoritmo, nullptr, opcoes) != 0) quebrou("BCrypt");
  return h;
}

BCRYPT_ALG_HANDLE sha256() {
  static BCRYPT_ALG_HANDLE h = abre(BCRYPT_SHA256_ALGORITHM, 0);
  return h;
}

BCRYPT_ALG_HANDLE sha1() {
  static BCRYPT_ALG_HANDLE h = abre(BCRYPT_SHA1_ALGORITHM, 0);
  return h;
}

BCRYPT_ALG_HANDLE hmacSha256() {
  static BCRYPT_ALG_HANDLE h = abre(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
  return h;
}

BCRYPT_ALG_HANDLE aesCbc() {
  static BCRYPT_ALG_HANDLE h = [] {
    BCRYPT_ALG_HANDLE a = abre(BCRYPT_AES_ALGORITHM, 0);
    auto* modo = reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_CBC));
    if (BCryptSetProperty(a, BCRYPT_CHAINING_MODE, modo, sizeof(BCRYPT_CHAIN_MODE_CBC), 0) != 0) {
      quebrou("BCrypt AES-CBC");
    }
    return a;
  }();
  return h;
}

template <size_t N>
std::array<uint8_t, N> resumo(BCRYPT_ALG_HANDLE alg, std::optional<std::string_view> chave,
                              std::string_view dados) {
  std::array<uint8_t, N> saida{};
  AlcaResumo h;
  // A plain digest takes no key at all; an HMAC key may be empty but is still given.
  if (BCryptCreateHash(alg, h.Preenche(), nullptr, 0, chave ? u8(*chave) : nullptr,
                       chave ? static_cast<ULONG>(chave->size()) : 0, 0) != 0) {
    quebrou("resumo criptográfico");
  }
  bool ok = BCryptHashData(h.h(), u8(dados), static_cast<ULONG>(dados.size()), 0) == 0 &&
            BCryptFinishHash(h.h(), saida.data(), N, 0) == 0;
  h.Fecha();
  if (!ok) quebrou("resumo criptográfico");
  return saida;
}

// One pass of AES-256-CBC over whole blocks; the padding is ours, the same on every platform.
std::optional<std::string> aes(bool cifra, std::string_view chave, std::string_view iv,
                               std::string_view entrada) {
  if (chave.size() != 32 || iv.size() != 16 || entrada.size() % 16 != 0) return std::nullopt;
  if (entrada.empty()) return std::string();
  AlcaChaveCripto dono;
  if (BCryptGenerateSymmetricKey(aesCbc(), dono.Preenche(), nullptr, 0, u8(chave), 32, 0) != 0) {
    return std::nullopt;
  }
  // BCrypt may write the last block back into the vector (Wine does not): a copy per call.
  std::string vetor(iv);
  std::string saida(entrada.size(), '\0');
  const BCRYPT_KEY_HANDLE k = dono.h();
  ULONG n = 0;
  auto* destino = reinterpret_cast<PUCHAR>(saida.data());
  auto tam = static_cast<ULONG>(entrada.size());
  NTSTATUS r =
      cifra ? BCryptEncrypt(k, u8(entrada), tam, nullptr, u8(vetor), 16, destino, tam, &n, 0)
            : BCryptDecrypt(k, u8(entrada), tam, nullptr, u8(vetor), 16, destino, tam, &n, 0);
  if (r != 0 || n != tam) return std::nullopt;
  return saida;
}

}  // namespace

std::array<uint8_t, 32> Sha256(std::string_view dados) {
  return resumo<32>(sha256(), std::nullopt, dados);
}

std::array<uint8_t, 20> Sha1(std::string_view dados) {
  return resumo<20>(sha1(), std::nullopt, dados);
}

std::array<uint8_t, 32> HmacSha256(std::string_view chave, std::string_view dados) {
  return resumo<32>(hmacSha256(), chave, dados);
}

std::string Pbkdf2Sha256(std::string_view senha, std::string_view sal, uint32_t iteracoes,
                         size_t n) {
  std::string saida(n, '\0');
  if (BCryptDeriveKeyPBKDF2(hmacSha256(), u8(senha), static_cast<ULONG>(senha.size()), u8(sal),
                            static_cast<ULONG>(sal.size()), iteracoes,
                            reinterpret_cast<PUCHAR>(saida.data()), static_cast<ULONG>(n),
                            0) != 0) {
    quebrou("BCrypt PBKDF2");
  }
  return saida;
}

std::string CifraAesCbc(std::string_view chave, std::string_view iv, std::string_view claro) {
  std::string preenchido(claro);
  size_t n = 16 - claro.size() % 16;
  preenchido.append(n, static_cast<char>(n));
  // Empty only for a key or vector of the wrong size: real ciphertext has at least one block.
  return aes(true, chave, iv, preenchido).value_or(std::string());
}

std::optional<std::string> DecifraAesCbc(std::string_view chave, std::string_view iv,
                                         std::string_view cifrado) {
  if (cifrado.empty()) return std::nullopt;
  auto claro = aes(false, chave, iv, cifrado);
  if (!claro) return std::nullopt;
  auto n = static_cast<uint8_t>(claro->back());
  if (n < 1 || n > 16) return std::nullopt;
  for (size_t i = claro->size() - n; i < claro->size(); ++i) {
    if (static_cast<uint8_t>((*claro)[i]) != n) return std::nullopt;
  }
  claro->resize(claro->size() - n);
  return claro;
}

std::optional<std::string> DecifraAesCbcCru(std::string_view chave, std::string_view iv,
                                            std::string_view cifrado) {
  return aes(false, chave, iv, cifrado);
}

}  // namespace tarvex::cripto
