/*
 * Signs a test's data through BCrypt, which deals in raw numbers, and builds the PEM and DER
 * around them by hand. The public point goes after a fixed prefix and into base64; a signature's
 * two 32-byte halves each become an INTEGER inside one SEQUENCE.
 */
#include <windows.h>
// after windows.h
#include <bcrypt.h>

#include <stdexcept>
#include <vector>

#include "apoio/assinador.h"
#include "update/assinatura.h"

namespace tarvex::teste {
namespace {

// Three bytes make four characters; missing bytes count as zero bits and show as '='. The single
// byte 0x4D gives v = 0x4D0000, indexes 19 and 16, so "TQ==".
std::string base64(std::string_view dados) {
  static constexpr char kAlfabeto[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string r;
  for (size_t i = 0; i < dados.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(dados[i]) << 16;
    if (i + 1 < dados.size()) v |= static_cast<uint8_t>(dados[i + 1]) << 8;
    if (i + 2 < dados.size()) v |= static_cast<uint8_t>(dados[i + 2]);
    r += kAlfabeto[(v >> 18) & 63];
    r += kAlfabeto[(v >> 12) & 63];
    r += i + 1 < dados.size() ? kAlfabeto[(v >> 6) & 63] : '=';
    r += i + 2 < dados.size() ? kAlfabeto[v & 63] : '=';
  }
  return r;
}

// One positive DER INTEGER of a 32-byte big-endian number.
std::string inteiroDer(std::string_view v) {
  // DER wants the shortest form: 00 05 becomes 05, but 00 80 keeps its zero, and a number that is
  // all zeros keeps one byte.
  while (v.size() > 1 && v[0] == 0 && !(static_cast<uint8_t>(v[1]) & 0x80))
    v.remove_prefix(1);
  // A set top bit would read as negative, so a zero goes in front: 32 bytes become 33.
  std::string r = (static_cast<uint8_t>(v[0]) & 0x80) ? std::string(1, '\0') : "";
  r += v;
  return std::string{'\x02', static_cast<char>(r.size())} + r;
}

}  // namespace

struct Assinador::Impl {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_KEY_HANDLE chave = nullptr;
  ~Impl() {
    // The constructor may throw midway, so either handle can still be null. The key goes before
    // its provider.
    if (chave) BCryptDestroyKey(chave);
    if (alg) BCryptCloseAlgorithmProvider(alg, 0);
  }
};

Assinador::Assinador() : impl_(std::make_unique<Impl>()) {
  if (BCryptOpenAlgorithmProvider(&impl_->alg, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0) != 0 ||
      BCryptGenerateKeyPair(impl_->alg, &impl_->chave, 256, 0) != 0 ||
      BCryptFinalizeKeyPair(impl_->chave, 0) != 0) {
    throw std::runtime_error("BCryptGenerateKeyPair");
  }
}

Assinador::Assinador(const std::string&) : Assinador() {
  // The delegated constructor has finished by now, so this throw still runs the destructor and
  // frees the key.
  throw std::runtime_error("só no Linux");
}

Assinador::~Assinador() = default;

std::string Assinador::PublicaPem() const {
  std::vector<unsigned char> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 64);
  ULONG n = 0;
  BCryptExportKey(impl_->chave, nullptr, BCRYPT_ECCPUBLIC_BLOB, blob.data(),
                  static_cast<ULONG>(blob.size()), &n, 0);
  std::string der(kPrefixoP256);
  der.append(reinterpret_cast<const char*>(blob.data()) + sizeof(BCRYPT_ECCKEY_BLOB), 64);
  return "-----BEGIN PUBLIC KEY-----\n" + base64(der) + "\n-----END PUBLIC KEY-----\n";
}

std::string Assinador::Assina(std::string_view dados) const {
  BCRYPT_ALG_HANDLE sha = nullptr;
  unsigned char resumo[32] = {}, rs[64] = {};
  ULONG n = 0;
  BCryptOpenAlgorithmProvider(&sha, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  BCryptHash(sha, nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(dados.data())),
             static_cast<ULONG>(dados.size()), resumo, sizeof resumo);
  BCryptCloseAlgorithmProvider(sha, 0);
  BCryptSignHash(impl_->chave, nullptr, resumo, sizeof resumo, rs, sizeof rs, &n, 0);
  const std::string_view crua(reinterpret_cast<const char*>(rs), sizeof rs);
  const std::string corpo = inteiroDer(crua.substr(0, 32)) + inteiroDer(crua.substr(32));
  // The body is at most 2 * (2 + 33) = 70 bytes, below 128, so one length byte is enough.
  return std::string{'\x30', static_cast<char>(corpo.size())} + corpo;
}

}  // namespace tarvex::teste
