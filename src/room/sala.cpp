/*
 * Turns a room code into an id and two keys, seals and opens messages with them, and converts
 * bodies between key-value pairs and text. Codes are normalized first, so different spellings
 * reach the same room, and the normalized length selects the derivation. Fecha encrypts and then
 * computes the tag; Abre checks the tag and only then decrypts. Both need derived keys, which a
 * 16-character code does not have until NovaSala has run.
 */
#include "room/sala.h"

#include "base/hex.h"
#include "room/cripto.h"

namespace tarvex {

namespace {

// These stop the build when a label gains or loses a character or its final bar; a letter swapped
// for another still compiles.
static_assert(kRotuloApp.size() == 20 && kRotuloApp.back() == '|');
static_assert(kRotuloId.size() == 7 && kRotuloId.back() == '|');
static_assert(kRotuloCifra.size() == 6 && kRotuloCifra.back() == '|');
static_assert(kRotuloMac.size() == 4 && kRotuloMac.back() == '|');

constexpr size_t kBloco = 16;
constexpr size_t kTamTag = 16;

bool doAlfabeto(char c) {
  return kAlfabetoCodigo.find(c) != std::string_view::npos;
}

std::string_view comoTexto(const std::array<uint8_t, 32>& a) {
  return cripto::Bytes(a);
}

int valorHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int valorB64u(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// nullopt when a "%" is not followed by two hex digits: the caller then keeps the raw text.
std::optional<std::string> desescapa(std::string_view bruto) {
  std::string saida;
  saida.reserve(bruto.size());
  for (size_t i = 0; i < bruto.size(); ++i) {
    if (bruto[i] != '%') {
      saida += bruto[i];
      continue;
    }
    // Two characters must follow the "%": in "a%4" it sits at 1, and 1 + 2 reaches the size 3, so
    // the text is refused.
    if (i + 2 >= bruto.size()) return std::nullopt;
    int alto = valorHex(bruto[i + 1]);
    int baixo = valorHex(bruto[i + 2]);
    if (alto < 0 || baixo < 0) return std::nullopt;
    saida += static_cast<char>(alto * 16 + baixo);
    i += 2;
  }
  return saida;
}

// HKDF-SHA-256 (RFC 5869) without salt, one block of output: what WebCrypto's HKDF gives for
// 256 bits with an empty salt.
std::array<uint8_t, 32> hkdf(std::string_view chave, std::string_view info) {
  // Extract step: HKDF defines a missing salt as a hash length of zero bytes, here 32.
  auto prk = cripto::HmacSha256(std::string(32, '\0'), chave);
  std::string t(info);
  // Expand step: the first block is the HMAC of the info followed by the counter byte 1, and its
  // 32 bytes are all that is needed.
  t += '\x01';
  return cripto::HmacSha256(cripto::Bytes(prk), t);
}

}  // namespace

std::string NovoCodigo() {
  std::string codigo = cripto::Aleatorio(kTamCodigoV2);
  // 256 is a multiple of 32, so the low five bits pick every character equally often.
  for (char& c : codigo)
    c = kAlfabetoCodigo[static_cast<unsigned char>(c) % 32];
  return codigo;
}

std::string NormalizaCodigo(std::string_view texto) {
  // Upper-casing code point by code point can only land in the (ASCII) alphabet from a-z or from
  // U+017F, the long s, whose capital is "S"; every other character is dropped anyway. Bytes
  // below 0x80 are always characters of their own in UTF-8, and 0xC5 can only start one.
  std::string saida;
  for (size_t i = 0; i < texto.size(); ++i) {
    char c = texto[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '\xC5' && i + 1 < texto.size() && texto[i + 1] == '\xBF') {
      c = 'S';
      ++i;
    }
    if (doAlfabeto(c)) saida += c;
  }
  return saida;
}

int VersaoCodigo(std::string_view texto) {
  size_t n = NormalizaCodigo(texto).size();
  return n == kTamCodigoV1 ? 1 : n == kTamCodigoV2 ? 2 : 0;
}

bool CodigoValido(std::string_view texto) {
  return VersaoCodigo(texto) != 0;
}

std::string CodigoBonito(std::string_view texto) {
  std::string n = NormalizaCodigo(texto);
  if (VersaoCodigo(n) == 0) return n;
  std::string bonito = n.substr(0, 4);
  for (size_t i = 4; i < n.size(); i += 4)
    bonito += "-" + n.substr(i, 4);
  return bonito;
}

std::array<uint8_t, 32> hashSala(std::string_view texto) {
  std::string dados(kRotuloApp);
  dados += texto;
  return cripto::Sha256(dados);
}

Sala NovaSala(std::string_view codigo) {
  Sala s;
  s.Codigo = NormalizaCodigo(codigo);
  // A code of any length but 16 is derived as version 1 rather than refused, so validity is the
  // caller's to check, with CodigoValido.
  s.Versao = s.Codigo.size() == kTamCodigoV2 ? 2 : 1;
  s.Derivada = true;
  std::array<uint8_t, 32> id;
  if (s.Versao == 2) {
    // The slow step runs once. Each label then draws its own value from the master key, so the id
    // that the relay sees does not give the keys away.
    std::string mestra = cripto::Pbkdf2Sha256(s.Codigo, kSalV2, kIteracoesV2, 32);
    id = hkdf(mestra, kInfoIdV2);
    s.chaveCifra = hkdf(mestra, kInfoCifraV2);
    s.chaveMac = hkdf(mestra, kInfoMacV2);
  } else {
    id = hashSala(std::string(kRotuloId) + s.Codigo);
    s.chaveCifra = hashSala(std::string(kRotuloCifra) + s.Codigo);
    s.chaveMac = hashSala(std::string(kRotuloMac) + s.Codigo);
  }
  // Only the first 16 of the 32 bytes are kept, which makes 32 hex characters.
  s.Id = Hex(std::string_view(reinterpret_cast<const char*>(id.data()), 16));
  return s;
}

Sala SalaSemChaves(std::string_view codigo) {
  Sala s;
  s.Codigo = NormalizaCodigo(codigo);
  if (s.Codigo.size() != kTamCodigoV2) return NovaSala(s.Codigo);
  // Id stays empty and Derivada false; the room must be replaced by NovaSala's before it seals or
  // opens anything.
  s.Versao = 2;
  return s;
}

std::string Sala::Fecha(std::string_view claro) const {
  // A new vector for each message makes equal plaintexts seal to different bytes.
  return FechaComVetor(cripto::Aleatorio(kBloco), claro);
}

std::string Sala::FechaComVetor(std::string_view iv, std::string_view claro) const {
  std::string selado(iv);
  // At this point selado holds just the vector, so it serves as the vector argument; the
  // ciphertext is complete before it is appended. The vector must be 16 bytes, or the cipher
  // returns nothing.
  selado += cripto::CifraAesCbc(comoTexto(chaveCifra), selado, claro);
  // The tag covers the vector too: in CBC, a changed vector would change the first plaintext
  // block.
  auto tag = cripto::HmacSha256(comoTexto(chaveMac), selado);
  selado.append(reinterpret_cast<const char*>(tag.data()), kTamTag);
  return selado;
}

std::optional<std::string> Sala::Abre(std::string_view selado) const {
  // The least is vector, one block and tag, 48 bytes, which is what a 5-byte text seals to; a
  // 16-byte text gives 64. The size test comes first so that the subtraction cannot wrap.
  if (selado.size() < 3 * kBloco || (selado.size() - 2 * kBloco) % kBloco != 0) return std::nullopt;
  std::string_view corpo = selado.substr(0, selado.size() - kTamTag);
  std::string_view tag = selado.substr(selado.size() - kTamTag);
  // Authenticate first: nothing from another room or altered on the way reaches the cipher.
  auto esperado = cripto::HmacSha256(comoTexto(chaveMac), corpo);
  if (!cripto::IguaisTempoConstante(comoTexto(esperado).substr(0, kTamTag), tag)) {
    return std::nullopt;
  }
  auto claro = cripto::DecifraAesCbcCru(comoTexto(chaveCifra), corpo.substr(0, kBloco),
                                        corpo.substr(kBloco));
  if (!claro || claro->empty()) return std::nullopt;
  // Only the count byte is checked; the tag already vouches for the rest.
  auto p = static_cast<unsigned char>(claro->back());
  // The plaintext has at least 16 bytes here, so a count within this range cannot take the new
  // size below zero.
  if (p < 1 || p > kBloco) return std::nullopt;
  claro->resize(claro->size() - p);
  return claro;
}

std::string b64u(std::string_view bytes) {
  std::string t = cripto::Base64(bytes);
  while (!t.empty() && t.back() == '=')
    t.pop_back();
  for (char& c : t) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return t;
}

std::string deB64u(std::string_view texto) {
  while (!texto.empty() && texto.back() == '=')
    texto.remove_suffix(1);
  // Each character carries 6 bits, so one left over after groups of four cannot make a byte.
  if (texto.size() % 4 == 1) return {};
  std::string saida;
  saida.reserve(texto.size() * 3 / 4);
  uint32_t acumulado = 0;
  int bits = 0;
  for (char c : texto) {
    int v = valorB64u(c);
    if (v < 0) return {};
    acumulado = (acumulado << 6) | static_cast<uint32_t>(v);
    bits += 6;
    // A byte is written as soon as 8 bits are pending: "QUI" (16, 20, 8) yields "A" at 12 bits,
    // then "B" at 10, and the 2 bits left are dropped unchecked. Bits already used fall off the
    // top of acumulado.
    if (bits >= 8) {
      bits -= 8;
      saida += static_cast<char>((acumulado >> bits) & 0xFF);
    }
  }
  return saida;
}

std::string escapa(std::string_view valor) {
  static constexpr char kDigitos[] = "0123456789ABCDEF";
  std::string saida;
  saida.reserve(valor.size());
  // Reading bytes as unsigned keeps b >> 4 within 0 to 15 for those above 0x7F.
  for (unsigned char b : valor) {
    bool livre = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                 b == '-' || b == '.' || b == '_' || b == '~';
    if (livre) {
      saida += static_cast<char>(b);
    } else {
      saida += '%';
      saida += kDigitos[b >> 4];
      saida += kDigitos[b & 15];
    }
  }
  return saida;
}

std::string MontaMsg(const std::vector<std::string>& pares) {
  std::string corpo;
  for (size_t i = 0; i + 1 < pares.size(); i += 2) {
    if (i > 0) corpo += '\n';
    corpo += pares[i];
    // Only the value is escaped, where a line break becomes %0A; a key goes out as it is and must
    // contain neither "=" nor a line break.
    corpo += '=';
    corpo += escapa(pares[i + 1]);
  }
  return corpo;
}

std::map<std::string, std::string> LeMsg(std::string_view corpo) {
  std::map<std::string, std::string> mapa;
  size_t inicio = 0;
  // When inicio equals the size, the last line is empty and is skipped; fim + 1 then passes the
  // size and ends the loop.
  while (inicio <= corpo.size()) {
    size_t fim = corpo.find('\n', inicio);
    if (fim == std::string_view::npos) fim = corpo.size();
    std::string_view linha = corpo.substr(inicio, fim - inicio);
    inicio = fim + 1;
    // The first "=" splits the line, so "a=b=c" gives "a" the value "b=c".
    size_t igual = linha.find('=');
    if (igual == std::string_view::npos || igual == 0) continue;
    std::string_view bruto = linha.substr(igual + 1);
    // A value with a broken escape is kept as written: "x=50%" reads as "50%".
    mapa[std::string(linha.substr(0, igual))] = desescapa(bruto).value_or(std::string(bruto));
  }
  return mapa;
}

}  // namespace tarvex
