/*
 * Follows a room code from what is typed to a message opened at the other end. NormalizaCodigo
 * cleans the code, NovaSala derives the id and two keys from it, Fecha seals a body, b64u and
 * deB64u carry it as text, and Abre returns the body or nothing. MontaMsg and LeMsg build and read
 * that body. Fixed vectors pin the derivation and the sealed bytes, while round trips and altered
 * input check the rest. A sealed message is a 16-byte vector, the padded ciphertext and a 16-byte
 * tag.
 */
#include "room/sala.h"

#include <gtest/gtest.h>

#include <set>

#include "base/hex.h"
#include "room/cripto.h"

namespace tarvex {
namespace {

using cripto::Bytes;

TEST(Codigo, NovoTemDezesseisDoAlfabetoEUsaTodoEle) {
  std::set<char> vistos;
  for (int i = 0; i < 500; ++i) {
    std::string c = NovoCodigo();
    ASSERT_EQ(c.size(), 16u);  // new rooms are of the second protocol
    ASSERT_EQ(VersaoCodigo(c), 2);
    ASSERT_EQ(NormalizaCodigo(c), c);
    vistos.insert(c.begin(), c.end());
  }
  // 8000 draws: a wrong modulus or a slice of the alphabet would leave characters out.
  EXPECT_EQ(vistos.size(), 32u);
  EXPECT_NE(NovoCodigo(), NovoCodigo());
}

TEST(Codigo, NormalizaValidaEMostra) {
  struct Caso {
    std::string_view digitado, normal, bonito;
  };
  // Columns are the typed text, its normal form and the form shown. Dashes appear only when 12 or
  // 16 characters remain: "K7QD-M2PX-9TZA-B" cleans to 13 and stays ungrouped. A stray \xC5 before
  // "K" goes without taking the "K" with it.
  const Caso casos[] = {
      {"K7QD-M2PX-9TZA", "K7QDM2PX9TZA", "K7QD-M2PX-9TZA"},
      {"k7qd-m2px-9tza", "K7QDM2PX9TZA", "K7QD-M2PX-9TZA"},
      {"  K7QD M2PX 9TZA  ", "K7QDM2PX9TZA", "K7QD-M2PX-9TZA"},
      {"k7qd.m2px/9tza\n", "K7QDM2PX9TZA", "K7QD-M2PX-9TZA"},
      // Look-alikes are dropped, not mapped: the code becomes too short.
      {"K7QD-M2PX-9TZO", "K7QDM2PX9TZ", "K7QDM2PX9TZ"},
      {"0K7QD1M2PXI9TZ", "K7QDM2PX9TZ", "K7QDM2PX9TZ"},
      // Accented letters go; the long s upper-cases to S.
      {"\xC3\xA9K7QD-M2PX-9TZ\xC5\xBF", "K7QDM2PX9TZS", "K7QD-M2PX-9TZS"},
      {"\xC5K7QD-M2PX-9TZA\xBF", "K7QDM2PX9TZA", "K7QD-M2PX-9TZA"},
      {"K7QD-M2PX-9TZA-B", "K7QDM2PX9TZAB", "K7QDM2PX9TZAB"},
      {"", "", ""},
      // Sixteen: a second-protocol room, in four groups.
      {"k7qd-m2px-9tza-4hwr", "K7QDM2PX9TZA4HWR", "K7QD-M2PX-9TZA-4HWR"},
      {"K7QD M2PX 9TZA 4HW", "K7QDM2PX9TZA4HW", "K7QDM2PX9TZA4HW"},
      {"K7QD-M2PX-9TZA-4HWR-X", "K7QDM2PX9TZA4HWRX", "K7QDM2PX9TZA4HWRX"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.digitado);
    EXPECT_EQ(NormalizaCodigo(c.digitado), c.normal);
    EXPECT_EQ(CodigoBonito(c.digitado), c.bonito);
    // Twelve characters mean version 1 and sixteen version 2; other lengths give 0, which is not
    // valid.
    const int versao = c.normal.size() == 12 ? 1 : c.normal.size() == 16 ? 2 : 0;
    EXPECT_EQ(VersaoCodigo(c.digitado), versao);
    EXPECT_EQ(CodigoValido(c.digitado), versao != 0);
  }
}

// Pinned for good: every computer ever to share a room derives exactly these.
TEST(Sala, VetorFixoDaDerivacao) {
  for (std::string_view codigo : {"K7QDM2PX9TZA", "k7qd-m2px-9tza"}) {
    Sala s = NovaSala(codigo);
    EXPECT_EQ(s.Codigo, "K7QDM2PX9TZA");
    EXPECT_EQ(s.Id, "89bcc2ce967df2b6a9cdb8de6d8bcc90");
    EXPECT_EQ(Hex(Bytes(s.chaveCifra)),
              "3437796c7fb36d6f5821ecf7a5c657d7077a96a16d7eb9000d8868113c83c7c8");
    EXPECT_EQ(Hex(Bytes(s.chaveMac)),
              "f35b8bcadf8fa2c14f5a66a02f4f51f5fd5a4feb091c299dedf306877a8f268e");
  }
  // With an empty code only the prefix is hashed, which pins the prefix itself.
  EXPECT_EQ(Hex(Bytes(hashSala(""))), Hex(Bytes(cripto::Sha256("tarvex-sala-v1-2026|"))));
}

// The second protocol's vectors (docs/sala-v2.md), computed with Python's hashlib, hmac and the
// cryptography package: every implementation must give these bytes.
TEST(Sala, VetoresDaVersaoDois) {
  Sala s = NovaSala("k7qd-m2px-9tza-4hwr");
  EXPECT_EQ(s.Codigo, "K7QDM2PX9TZA4HWR");
  EXPECT_EQ(s.Versao, 2);
  // Checked apart from the id and keys, so a failure shows whether the stretching or a later step
  // went wrong.
  EXPECT_EQ(Hex(cripto::Pbkdf2Sha256(s.Codigo, kSalV2, kIteracoesV2, 32)),
            "2d2d30926bedc0657d6a63e2e18a9bc3bfeb99c7f69cccb79ce81cbf1f37e0c1");
  EXPECT_EQ(s.Id, "1fef0a16f3939c07df9d61942c8f45ed");
  EXPECT_EQ(Hex(Bytes(s.chaveCifra)),
            "aa64026e103be859c9b99939e6a84258146e4df4fbeedcd126dde81ef58d0fac");
  EXPECT_EQ(Hex(Bytes(s.chaveMac)),
            "3979647d5dcc99d78a4bd768c62dbe1990faaf5e819c9c53d8bfd362d42907cd");

  const std::string corpo =
      "de=0123456789abcdef0123456789abcdef\nn=1767225600000\nem=1767225600000\ntipo=voltou\n"
      "seg=125\ncausa=Operadora\ninicio=2026-01-01%2000%3A00%3A00";
  const std::string selado =
      "AAECAwQFBgcICQoLDA0OD-6cJoBmM96UhZD00JGBtYh6s_P3YxgG2-pOilGaw8VXOHHhhKsTVTLsXWMIovgF_rG879"
      "MG6cfuOvtEA3v1VNfH5E76n74zz8G_3LBOQPvqE5daO8u4ejRSz7FlGkMSv0PFFTgnlZmyGJ0QnxSjOHDoWHC6ZhtV"
      "3YDsG5wZAn59ddpf953aROPZWQrggQ_0Pk_tbvd9lFaj_2xBTSI_oY4";
  std::string iv;
  // The bytes 00 to 0f. Fecha takes a new vector on each call, so a fixed result needs
  // FechaComVetor.
  for (char i = 0; i < 16; ++i)
    iv += i;
  EXPECT_EQ(b64u(s.FechaComVetor(iv, corpo)), selado);
  EXPECT_EQ(s.Abre(deB64u(selado)), corpo);
  // The first protocol's room of the same twelve characters is another room.
  EXPECT_NE(NovaSala("K7QDM2PX9TZA").Id, NovaSala("K7QDM2PX9TZA4HWR").Id);
  // Known by its code before the derivation.
  Sala semChaves = SalaSemChaves("K7QD-M2PX-9TZA-4HWR");
  EXPECT_FALSE(semChaves.Derivada);
  EXPECT_EQ(semChaves.Versao, 2);
  EXPECT_TRUE(SalaSemChaves("K7QD-M2PX-9TZA").Derivada);
}

// Sealed elsewhere (Python's own AES and HMAC) with the vector 00 01 .. 0f.
TEST(Sala, AbreMensagemSeladaPorOutraImplementacao) {
  const std::string texto =
      "AAECAwQFBgcICQoLDA0OD_g_TD-6vs-Ox6YmHa9TZNzzVd8BrWLSOXsmqsvu_yAWqIwjNlBrEpeiZV5d2BQ8V1jwSo5G"
      "K-08bVESqUkaZog";
  std::string selado = deB64u(texto);
  // The 34-byte body pads to 48; with 16 for the vector and 16 for the tag that makes 80.
  ASSERT_EQ(selado.size(), 80u);
  EXPECT_EQ(b64u(selado), texto);
  EXPECT_EQ(NovaSala("K7QD-M2PX-9TZA").Abre(selado), "tipo=voltou\ncausa=Wi-Fi%2Froteador");
}

TEST(Sala, TamanhosIdaEVolta) {
  Sala s = NovaSala("K7QD-M2PX-9TZA");
  struct Caso {
    std::string claro;
    size_t tamanho;
  };
  // Size is 32 plus the body padded to the next multiple of 16, with at least one byte added: 15
  // bytes give 16 + 32 = 48, but 16 bytes take a whole extra block and give 64.
  const Caso casos[] = {
      {"", 48},
      {std::string(15, 'x'), 48},
      {std::string(16, 'x'), 64},
      {std::string(17, 'x'), 64},
      {"nome=Jo%C3%A3o\ntipo=perfil", 64},
      {std::string("\0\xff\n", 3), 48},
      {std::string(1000, 'y'), 1040},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.claro.size());
    std::string selado = s.Fecha(c.claro);
    EXPECT_EQ(selado.size(), c.tamanho);
    EXPECT_EQ(s.Abre(selado), c.claro);
    EXPECT_EQ(s.Abre(deB64u(b64u(selado))), c.claro);
    // A fresh vector every time.
    EXPECT_NE(s.Fecha(c.claro), selado);
  }
}

TEST(Sala, RecusaQualquerBitTrocado) {
  Sala s = NovaSala("K7QD-M2PX-9TZA");
  const std::string selado = s.Fecha("tipo=caiu\ncausa=Operadora");
  ASSERT_EQ(selado.size(), 64u);
  // Walks all 512 bits, through vector, ciphertext and tag; bit 130 is bit 2 of byte 16, the first
  // of the ciphertext.
  for (size_t bit = 0; bit < selado.size() * 8; ++bit) {
    std::string m = selado;
    m[bit / 8] = static_cast<char>(m[bit / 8] ^ (1 << (bit % 8)));
    ASSERT_FALSE(s.Abre(m)) << "bit " << bit;
  }
}

TEST(Sala, RecusaOutraSalaECortesDeTamanho) {
  Sala s = NovaSala("K7QD-M2PX-9TZA");
  const std::string selado = s.Fecha(std::string(40, 'z'));  // 80 bytes
  EXPECT_FALSE(NovaSala("K7QD-M2PX-9TZB").Abre(selado));
  EXPECT_FALSE(NovaSala("").Abre(selado));
  // Cuts from either end. 48 and 64 still have the size of a sealed message, so the tag must
  // refuse them, not the length.
  for (size_t n : {0, 1, 16, 47, 48, 56, 63, 64, 79}) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(s.Abre(selado.substr(0, n)));
    EXPECT_FALSE(s.Abre(selado.substr(selado.size() - n)));
  }
  EXPECT_FALSE(s.Abre(selado + std::string(16, '\0')));
  EXPECT_FALSE(s.Abre(std::string(48, '\0')));
}

// A message with a valid tag but whatever padding its sender chose.
std::string selaSemPreencher(const Sala& s, const std::string& bloco) {
  std::string iv(16, '\x42');
  // CBC of one block alone is the first block of the padded ciphertext.
  std::string m = iv + cripto::CifraAesCbc(Bytes(s.chaveCifra), iv, bloco).substr(0, 16);
  // The tag is the first 16 bytes of the HMAC over vector and ciphertext, so Abre gets past it and
  // the padding alone decides. bloco must be 16 bytes long.
  return m + std::string(Bytes(cripto::HmacSha256(Bytes(s.chaveMac), m)).substr(0, 16));
}

TEST(Sala, SoOUltimoByteDoPreenchimentoConta) {
  Sala s = NovaSala("K7QD-M2PX-9TZA");
  struct Caso {
    std::string bloco;
    std::optional<std::string> claro;
  };
  // The last byte tells how many to drop: 0x0d drops 13 of 16 and leaves "abc", though the twelve
  // before it are zeros and not 0x0d. 0x10 empties the block. Zero, or more than 16, is refused.
  const Caso casos[] = {
      {"abc" + std::string(12, '\0') + "\x0d", "abc"},
      {"abcdefghijklmno\x01", "abcdefghijklmno"},
      {std::string(15, 'q') + "\x10", ""},
      {std::string(15, 'q') + '\0', std::nullopt},
      {std::string(15, 'q') + "\x11", std::nullopt},
      {std::string(15, 'q') + "\xff", std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(Hex(c.bloco));
    EXPECT_EQ(s.Abre(selaSemPreencher(s, c.bloco)), c.claro);
  }
}

TEST(Base64Url, FormaDeTexto) {
  EXPECT_EQ(b64u(""), "");
  EXPECT_EQ(b64u("f"), "Zg");
  EXPECT_EQ(b64u("fo"), "Zm8");
  EXPECT_EQ(b64u("foo"), "Zm9v");
  // These 24 bits are the values 62, 63, 62, 63, the two places where this alphabet differs from
  // plain Base64.
  EXPECT_EQ(b64u(*DeHex("fbffbf")), "-_-_");
  EXPECT_EQ(deB64u("-_-_"), *DeHex("fbffbf"));
  EXPECT_EQ(deB64u("Zm8"), "fo");
  EXPECT_EQ(deB64u("Zm8="), "fo");
  EXPECT_EQ(deB64u("Zg=="), "f");
  EXPECT_EQ(deB64u("Zg==="), "f");
  for (size_t n = 0; n < 40; ++n) {
    std::string b = cripto::Aleatorio(n);
    EXPECT_EQ(deB64u(b64u(b)), b);
  }
}

TEST(Base64Url, TextoInvalidoDaVazio) {
  // Besides foreign characters, "Z" and "Zm9vY" leave one character over, six bits that cannot
  // fill a byte, and "=" is taken only at the end.
  for (std::string_view t :
       {"+/8", "Zm 9v", "Zm9v\n", "Z", "Zm9vY", "Zm=9", "=Zm9", "Zm9\xc3\xa9"}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(deB64u(t), "");
  }
  Sala s = NovaSala("K7QD-M2PX-9TZA");
  std::string texto = b64u(s.Fecha("oi"));
  // The URL alphabet has no "+", so this always spoils the text; decoding gives an empty string,
  // which Abre refuses.
  texto[10] = '+';
  EXPECT_FALSE(s.Abre(deB64u(texto)));
}

TEST(Corpo, Escapa) {
  EXPECT_EQ(escapa("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(escapa("a b=c\nd"), "a%20b%3Dc%0Ad");
  EXPECT_EQ(escapa("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(escapa("100%+/"), "100%25%2B%2F");
  EXPECT_EQ(escapa(std::string("\0\xff", 2)), "%00%FF");
  EXPECT_EQ(escapa(""), "");
}

TEST(Corpo, MontaMsg) {
  EXPECT_EQ(MontaMsg({"tipo", "voltou", "causa", "Wi-Fi/roteador"}),
            "tipo=voltou\ncausa=Wi-Fi%2Froteador");
  // A last name without a value is dropped.
  EXPECT_EQ(MontaMsg({"tipo", "caiu", "sobra"}), "tipo=caiu");
  EXPECT_EQ(MontaMsg({"sobra"}), "");
  EXPECT_EQ(MontaMsg({}), "");
  EXPECT_EQ(MontaMsg({"vazio", ""}), "vazio=");
}

TEST(Corpo, LeMsg) {
  using Mapa = std::map<std::string, std::string>;
  // A line with no "=" or with an empty key is skipped. The first "=" ends the key, later ones
  // belong to the value, and "+" is not read as a space.
  EXPECT_EQ(LeMsg("a=1\nb\n=x\nc=%zz\nd=1+1=2"), (Mapa{{"a", "1"}, {"c", "%zz"}, {"d", "1+1=2"}}));
  EXPECT_EQ(LeMsg(""), Mapa{});
  EXPECT_EQ(LeMsg("\n\n"), Mapa{});
  // Lower-case hex is read; a "%" without two hex digits keeps the whole value raw.
  EXPECT_EQ(LeMsg("a=%4a%4B\nb=%41%4\nc=x%\nd=%C3%A9"),
            (Mapa{{"a", "JK"}, {"b", "%41%4"}, {"c", "x%"}, {"d", "\xC3\xA9"}}));
  // A carriage return stays in the value; a repeated key keeps the last.
  EXPECT_EQ(LeMsg("a=1\r\na=2\nb=3\r"), (Mapa{{"a", "2"}, {"b", "3\r"}}));

  // The values hold the very characters that separate pairs: "a=b\nc=d" travels as "a%3Db%0Ac%3Dd"
  // and so stays one value.
  const std::vector<std::string> pares = {
      "nome", "Sala da Jo\xC3\xA3o", "obs", "a=b\nc=d", "pct", "100%", "vazio", ""};
  EXPECT_EQ(LeMsg(MontaMsg(pares)),
            (Mapa{{"nome", pares[1]}, {"obs", pares[3]}, {"pct", pares[5]}, {"vazio", ""}}));
}

}  // namespace
}  // namespace tarvex
