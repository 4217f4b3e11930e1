/*
 * Holds the cripto functions to published test vectors for the digests, the HMAC and AES-256 in
 * CBC mode, and then to the inputs they must refuse. The hexadecimal vectors pass through bytes()
 * into binary strings, and the NIST constants feed both AES tests. DecifraAesCbc checks and strips
 * the padding while DecifraAesCbcCru hands back the decrypted blocks as they are, so the same
 * ciphertext separates the two.
 */
#include "room/cripto.h"

#include <gtest/gtest.h>

#include "base/hex.h"

namespace tarvex::cripto {
namespace {

std::string bytes(std::string_view hex) {
  return DeHex(hex).value();
}

TEST(Cripto, ResumosConhecidos) {
  EXPECT_EQ(Hex(Bytes(Sha256("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Hex(Bytes(Sha256(""))),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Hex(Bytes(Sha1("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // RFC 4231, test case 2.
  EXPECT_EQ(Hex(Bytes(HmacSha256("Jefe", "what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Cripto, Base64ConhecidoEAceiteDoWebSocket) {
  EXPECT_EQ(Base64(""), "");
  EXPECT_EQ(Base64("f"), "Zg==");
  EXPECT_EQ(Base64("fo"), "Zm8=");
  EXPECT_EQ(Base64("foo"), "Zm9v");
  EXPECT_EQ(Base64("foobar"), "Zm9vYmFy");
  // The bits 111110 111111 1111(00) are the values 62, 63 and 60, so this one input reaches both
  // "+" and "/".
  EXPECT_EQ(Base64(bytes("fbff")), "+/8=");
  // The handshake example of RFC 6455 puts SHA-1 and Base64 together.
  EXPECT_EQ(Base64(Bytes(Sha1("dGhlIHNhbXBsZSBub25jZQ==258EAFA5-E914-47DA-95CA-C5AB0DC85B11"))),
            "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// NIST SP 800-38A, F.2.5 (CBC-AES256.Encrypt), first two blocks.
const std::string kChaveNist =
    bytes("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const std::string kIvNist = bytes("000102030405060708090a0b0c0d0e0f");
const std::string kClaroNist =
    bytes("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
const std::string kCifradoNist =
    bytes("f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d");

TEST(Cripto, AesCbcConhecido) {
  std::string c = CifraAesCbc(kChaveNist, kIvNist, kClaroNist);
  // Two blocks of the vector, then a whole block of padding.
  ASSERT_EQ(c.size(), 48u);
  EXPECT_EQ(c.substr(0, 32), kCifradoNist);
  EXPECT_EQ(DecifraAesCbc(kChaveNist, kIvNist, c), kClaroNist);
  EXPECT_EQ(DecifraAesCbcCru(kChaveNist, kIvNist, kCifradoNist), kClaroNist);
  // The raw form leaves the padding in: a 32-byte message gets sixteen more bytes, each holding
  // 0x10.
  EXPECT_EQ(DecifraAesCbcCru(kChaveNist, kIvNist, c)->substr(32), std::string(16, '\x10'));
}

TEST(Cripto, AesCbcRecusaEntradaErrada) {
  // The NIST blocks decrypt to no valid padding.
  EXPECT_FALSE(DecifraAesCbc(kChaveNist, kIvNist, kCifradoNist));
  EXPECT_FALSE(DecifraAesCbc(kChaveNist, kIvNist, ""));
  // Twenty bytes is not a whole number of 16-byte blocks.
  EXPECT_FALSE(DecifraAesCbc(kChaveNist, kIvNist, kCifradoNist.substr(0, 20)));
  EXPECT_FALSE(DecifraAesCbcCru(kChaveNist, kIvNist, kCifradoNist.substr(0, 20)));
  EXPECT_FALSE(DecifraAesCbc(kChaveNist.substr(0, 16), kIvNist, kCifradoNist));
  EXPECT_FALSE(DecifraAesCbcCru(kChaveNist, kIvNist.substr(0, 8), kCifradoNist));
  // Failure is an empty string, which no success can be: padding makes even "x" sixteen bytes
  // long.
  EXPECT_EQ(CifraAesCbc(kChaveNist.substr(0, 31), kIvNist, "x"), "");
}

TEST(Cripto, AleatorioEComparacao) {
  EXPECT_EQ(Aleatorio(0), "");
  std::string a = Aleatorio(16);
  EXPECT_EQ(a.size(), 16u);
  EXPECT_NE(a, Aleatorio(16));

  EXPECT_TRUE(IguaisTempoConstante("", ""));
  EXPECT_TRUE(IguaisTempoConstante(a, a));
  std::string b = a;
  // Only the lowest bit of the last byte differs, so a comparison that stops short would miss it.
  b.back() ^= 1;
  EXPECT_FALSE(IguaisTempoConstante(a, b));
  EXPECT_FALSE(IguaisTempoConstante(a, a.substr(0, 15)));
}

}  // namespace
}  // namespace tarvex::cripto
