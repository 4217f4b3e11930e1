/*
 * Computes digests, HMAC, PBKDF2 and AES-256-CBC through OpenSSL. The plain digests go through
 * resumo and the cipher functions through aesCbc, which makes a new context for each call, so no
 * cipher state passes from one message to the next. Failures go two ways: a failed digest, HMAC or
 * PBKDF2 aborts the process, while a cipher refusal comes back as nullopt, or as an empty string
 * when encrypting.
 */
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "room/cripto.h"

namespace tarvex::cripto {

namespace {

const unsigned char* u8(std::string_view s) {
  // OpenSSL wants a valid pointer even for zero bytes.
  static const unsigned char vazio = 0;
  return s.empty() ? &vazio : reinterpret_cast<const unsigned char*>(s.data());
}

// N must be the digest length of md (32 for SHA-256, 20 for SHA-1), because OpenSSL writes that
// many bytes into the array.
template <size_t N>
std::array<uint8_t, N> resumo(const EVP_MD* md, std::string_view dados) {
  std::array<uint8_t, N> saida{};
  unsigned int n = 0;
  if (EVP_Digest(u8(dados), dados.size(), saida.data(), &n, md, nullptr) != 1 || n != N) {
    // Only a broken library gets here; a zero digest would silently weaken everything.
    std::fputs("tarvex: falha no resumo criptográfico\n", stderr);
    std::abort();
  }
  return saida;
}

// Lets the unique_ptr free the context on every early return of aesCbc.
struct LiberaCtx {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, LiberaCtx>;

// One pass of AES-256-CBC; nullopt on any library refusal (wrong length, bad padding).
std::optional<std::string> aesCbc(bool cifra, bool preenche, std::string_view chave,
                                  std::string_view iv, std::string_view entrada) {
  // OpenSSL gets bare pointers and reads 32 and 16 bytes from them, so the sizes have to be
  // checked before the init.
  if (chave.size() != 32 || iv.size() != 16) return std::nullopt;
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, u8(chave), u8(iv), cifra ? 1 : 0) !=
      1) {
    return std::nullopt;
  }
  // OpenSSL pads by default; the raw variant switches that off here, after the init and before any
  // data goes in.
  EVP_CIPHER_CTX_set_padding(ctx.get(), preenche ? 1 : 0);
  // Padding adds at most one block: 5 bytes encrypt to 16, and 32 bytes to 48.
  std::string saida(entrada.size() + 16, '\0');
  auto* p = reinterpret_cast<unsigned char*>(saida.data());
  int n1 = 0;
  int n2 = 0;
  if (EVP_CipherUpdate(ctx.get(), p, &n1, u8(entrada), static_cast<int>(entrada.size())) != 1) {
    return std::nullopt;
  }
  // The last block goes right after the n1 bytes already written: encrypting 20 bytes gives n1 =
  // 16 and n2 = 16. When decrypting with padding, wrong padding shows only here, and the plaintext
  // written so far is dropped with saida.
  if (EVP_CipherFinal_ex(ctx.get(), p + n1, &n2) != 1) return std::nullopt;
  saida.resize(static_cast<size_t>(n1 + n2));
  return saida;
}

}  // namespace

std::array<uint8_t, 32> Sha256(std::string_view dados) {
  return resumo<32>(EVP_sha256(), dados);
}

std::array<uint8_t, 20> Sha1(std::string_view dados) {
  return resumo<20>(EVP_sha1(), dados);
}

std::string Pbkdf2Sha256(std::string_view senha, std::string_view sal, uint32_t iteracoes,
                         size_t n) {
  std::string saida(n, '\0');
  if (PKCS5_PBKDF2_HMAC(senha.data(), static_cast<int>(senha.size()), u8(sal),
                        static_cast<int>(sal.size()), static_cast<int>(iteracoes), EVP_sha256(),
                        static_cast<int>(n), reinterpret_cast<unsigned char*>(saida.data())) != 1) {
    // Returning here would hand the caller the prefilled buffer as if it were a derived key.
    std::fputs("tarvex: falha no PBKDF2\n", stderr);
    std::abort();
  }
  return saida;
}

std::array<uint8_t, 32> HmacSha256(std::string_view chave, std::string_view dados) {
  std::array<uint8_t, 32> saida{};
  unsigned int n = 0;
  if (HMAC(EVP_sha256(), u8(chave), static_cast<int>(chave.size()), u8(dados), dados.size(),
           saida.data(), &n) == nullptr ||
      n != 32) {
    std::fputs("tarvex: falha no HMAC\n", stderr);
    std::abort();
  }
  return saida;
}

std::string CifraAesCbc(std::string_view chave, std::string_view iv, std::string_view claro) {
  // Empty only for a key or vector of the wrong size: real ciphertext has at least one block.
  return aesCbc(true, true, chave, iv, claro).value_or(std::string());
}

std::optional<std::string> DecifraAesCbc(std::string_view chave, std::string_view iv,
                                         std::string_view cifrado) {
  if (cifrado.empty() || cifrado.size() % 16 != 0) return std::nullopt;
  return aesCbc(false, true, chave, iv, cifrado);
}

std::optional<std::string> DecifraAesCbcCru(std::string_view chave, std::string_view iv,
                                            std::string_view cifrado) {
  // An empty text passes this check and the padding stays in the result, so a caller must rule out
  // an empty result before reading its last byte, as Sala::Abre does.
  if (cifrado.size() % 16 != 0) return std::nullopt;
  return aesCbc(false, false, chave, iv, cifrado);
}

}  // namespace tarvex::cripto
