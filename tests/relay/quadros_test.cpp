// The relay's reader of the frames members send, byte by byte against the rules.
#include "relay/quadros.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvex::relay {
namespace {

// A client frame: masked with a fixed key, the length in the form asked for (0: shortest).
std::string quadro(uint8_t b0, std::string_view carga, int forma = 0, bool mascara = true) {
  std::string q(1, static_cast<char>(b0));
  size_t n = carga.size();
  uint8_t m = mascara ? 0x80 : 0;
  // Up to 125 bytes fit in the second byte itself, up to 65535 take a 16-bit length, and more
  // takes 64 bits. Passing 16 or 64 for a small payload builds the overlong lengths that the
  // reader must refuse.
  if (forma == 0) forma = n <= 125 ? 7 : n <= 0xFFFF ? 16 : 64;
  if (forma == 7) {
    q += static_cast<char>(m | n);
  } else if (forma == 16) {
    // 126 and 127 in the low seven bits are markers, not lengths: the real length follows in two
    // or eight bytes, highest byte first.
    q += static_cast<char>(m | 126);
    q += static_cast<char>(n >> 8);
    q += static_cast<char>(n);
  } else {
    q += static_cast<char>(m | 127);
    // The length is widened to 64 bits before shifting, so the first shift, by 56, is defined even
    // where size_t has 32 bits.
    for (int i = 7; i >= 0; --i)
      q += static_cast<char>(static_cast<uint64_t>(n) >> (8 * i));
  }
  const char chave[4] = {0x12, 0x34, 0x56, 0x78};
  if (mascara) q.append(chave, 4);
  // Masking is a XOR with the key repeated every four bytes, counted from the start of the payload
  // and not of the frame.
  for (size_t i = 0; i < n; ++i)
    q += mascara ? static_cast<char>(carga[i] ^ chave[i % 4]) : carga[i];
  return q;
}

// Reads every frame of `bytes` as a session would, giving back what each amounted to.
std::vector<Quadro> le(std::string bytes, size_t limite = 65536,
                       std::vector<std::string>* cargas = nullptr) {
  // One reader serves the whole sequence, since a fragmented message leaves state behind from one
  // call to the next.
  LeitorQuadros l(limite);
  std::vector<Quadro> r;
  size_t pos = 0;
  while (pos < bytes.size()) {
    Quadro q = l.Proximo(bytes.data() + pos, bytes.size() - pos);
    r.push_back(q);
    // The payload is copied while the input is still alive; tests compare these copies, not the
    // carga of the returned frames.
    if (cargas) cargas->emplace_back(q.carga);
    // Both results end the reading, so an error is always the last element, which the broken-rule
    // cases rely on when they look at r.back().
    if (q.tipo == Quadro::Falta || q.tipo == Quadro::Erro) break;
    pos += q.consumidos;
  }
  return r;
}

// Eight frames give eight results. Controls may come between the pieces of a message without
// disturbing it: the pong at index 3 falls inside the text begun at index 2.
TEST(LeitorQuadros, MensagensInteirasEmPedacosEControles) {
  std::vector<std::string> cargas;
  auto r = le(quadro(0x81, "ola") + quadro(0x89, "pi") + quadro(0x01, "em ") + quadro(0x8A, "") +
                  quadro(0x00, "tres ") + quadro(0x80, "partes") +
                  quadro(0x82, std::string(300, 'b')) + quadro(0x81, std::string(60000, 'x')),
              65536, &cargas);
  std::vector<Quadro::Tipo> tipos;
  for (auto& q : r)
    tipos.push_back(q.tipo);
  EXPECT_EQ(tipos, (std::vector<Quadro::Tipo>{Quadro::Texto, Quadro::Ping, Quadro::Parte,
                                              Quadro::Pong, Quadro::Parte, Quadro::Texto,
                                              Quadro::Binario, Quadro::Texto}));
  EXPECT_EQ(cargas[0], "ola");
  EXPECT_EQ(cargas[1], "pi");
  // The closing frame has opcode 0, yet it is reported as Texto, the type of the first piece, and
  // carries all three pieces joined.
  EXPECT_EQ(cargas[5], "em tres partes");
  EXPECT_EQ(cargas[6], std::string(300, 'b'));
  EXPECT_EQ(cargas[7], std::string(60000, 'x'));
}

TEST(LeitorQuadros, FaltaDizQuantoAindaPrecisa) {
  std::string q = quadro(0x81, std::string(300, 'a'));  // 2 + 2 + 4 header bytes
  // Pairs of bytes present and bytes still needed. With 0 or 1 the reader asks only for the first
  // two; those reveal an 8-byte header, so 2 present leaves 6. With the header whole it asks for
  // the payload: 8 leaves 300, and 307 of 308 leaves 1.
  for (auto [tem, faltam] :
       std::vector<std::pair<size_t, size_t>>{{0, 2}, {1, 1}, {2, 6}, {7, 1}, {8, 300}, {307, 1}}) {
    LeitorQuadros l(65536);
    std::string parte = q.substr(0, tem);
    Quadro r = l.Proximo(parte.data(), parte.size());
    EXPECT_EQ(r.tipo, Quadro::Falta) << tem;
    EXPECT_EQ(r.faltam, faltam) << tem;
  }
}

TEST(LeitorQuadros, RegrasQuebradasFechamComOCodigoCerto) {
  struct Caso {
    const char* nome;
    std::string bytes;
    uint16_t codigo;
  };
  // Exactly the default limit of le, so a single extra byte, in the same frame or in a later
  // piece, goes over it.
  std::string textoQuaseNoLimite(65536, 'a');
  const std::vector<Caso> casos = {
      {"sem máscara", quadro(0x81, "x", 0, false), kFechaProtocolo},
      {"bit reservado", quadro(0xC1, "x"), kFechaProtocolo},
      {"opcode desconhecido", quadro(0x83, "x"), kFechaProtocolo},
      {"controle fragmentado", quadro(0x09, "x"), kFechaProtocolo},
      {"ping longo", quadro(0x89, std::string(126, 'p')), kFechaProtocolo},
      {"tamanho de 16 bits curto", quadro(0x81, "x", 16), kFechaProtocolo},
      {"tamanho de 64 bits curto", quadro(0x81, std::string(200, 'x'), 64), kFechaProtocolo},
      {"continuação sem começo", quadro(0x80, "x"), kFechaProtocolo},
      {"texto novo no meio de outro", quadro(0x01, "a") + quadro(0x81, "b"), kFechaProtocolo},
      {"UTF-8 inválido", quadro(0x81, "\xff\xfe"), kFechaTextoInvalido},
      {"surrogate", quadro(0x81, "\xed\xa0\x80"), kFechaTextoInvalido},
      {"forma longa de '/'", quadro(0x81, "\xc0\xaf"), kFechaTextoInvalido},
      {"UTF-8 cortado entre pedaços e nunca completo", quadro(0x01, "\xc3") + quadro(0x80, "a"),
       kFechaTextoInvalido},
      {"grande demais", quadro(0x81, textoQuaseNoLimite + "a"), kFechaGrandeDemais},
      {"grande demais em pedaços", quadro(0x01, textoQuaseNoLimite) + quadro(0x80, "z"),
       kFechaGrandeDemais},
      {"fechamento de um byte", quadro(0x88, "\x03"), kFechaProtocolo},
      {"código de fechamento reservado", quadro(0x88, "\x03\xed"), kFechaProtocolo},
      {"motivo em UTF-8 inválido", quadro(0x88, "\x03\xe8\xff"), kFechaTextoInvalido},
  };
  for (const auto& c : casos) {
    // In the cases of two frames the first is accepted as a piece and only the second breaks the
    // rule, hence the check on the last result.
    auto r = le(c.bytes);
    ASSERT_FALSE(r.empty()) << c.nome;
    EXPECT_EQ(r.back().tipo, Quadro::Erro) << c.nome;
    EXPECT_EQ(r.back().codigo, c.codigo) << c.nome;
  }
}

// The 14 bytes kept are 2 fixed, 8 of 64-bit length and 4 of key. The declared length alone must
// bring the refusal; answering Falta would make the caller gather the payload first.
TEST(LeitorQuadros, GrandeDemaisRecusadoAntesDaCarga) {
  // Only the header of a 1 MiB frame has arrived: refused already, nothing held for it.
  std::string cab = quadro(0x82, std::string(1 << 20, 'x')).substr(0, 14);
  LeitorQuadros l(65536);
  Quadro q = l.Proximo(cab.data(), cab.size());
  EXPECT_EQ(q.tipo, Quadro::Erro);
  EXPECT_EQ(q.codigo, kFechaGrandeDemais);
}

TEST(LeitorQuadros, FechamentoTrazOCodigo) {
  // The first two payload bytes are the code, highest first: 0x03E8 is 1000. A close with no
  // payload is valid too and reports code 0.
  auto r = le(quadro(0x88, "\x03\xe8tchau") + quadro(0x88, ""));
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].tipo, Quadro::Fechamento);
  EXPECT_EQ(r[0].codigo, kFechaNormal);
  EXPECT_EQ(r[1].tipo, Quadro::Fechamento);
  EXPECT_EQ(r[1].codigo, 0);
}

// The two bytes of "é" fall in different frames. Validity has to be judged across the pieces:
// checking each alone would refuse the first for ending in a lone 0xC3.
TEST(LeitorQuadros, TextoEmPedacosComUtf8Dividido) {
  std::vector<std::string> cargas;
  auto r = le(quadro(0x01, "a\xc3") + quadro(0x80, "\xa9z"), 65536, &cargas);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].tipo, Quadro::Texto);
  EXPECT_EQ(cargas[1], "a\xc3\xa9z");
}

// Headers the relay writes: the return value is how many bytes of the array were filled. The
// second byte is the bare length or marker, without the mask bit that client frames carry. 125 and
// 126 sit on either side of the first change of form.
TEST(CabecalhoQuadro, FormaMaisCurta) {
  std::array<uint8_t, 10> cab{};
  EXPECT_EQ(CabecalhoQuadro(1, 125, cab), 2u);
  EXPECT_EQ(cab[0], 0x81);
  EXPECT_EQ(cab[1], 125);
  EXPECT_EQ(CabecalhoQuadro(1, 126, cab), 4u);
  EXPECT_EQ(cab[1], 126);
  EXPECT_EQ((cab[2] << 8) | cab[3], 126);
  // Opcode 10 with the final bit 0x80 gives 0x8A. 70000 is beyond 65535, so the length takes eight
  // bytes after the first two.
  EXPECT_EQ(CabecalhoQuadro(10, 70000, cab), 10u);
  EXPECT_EQ(cab[0], 0x8A);
  EXPECT_EQ(cab[1], 127);
  uint64_t n = 0;
  for (int i = 2; i < 10; ++i)
    n = (n << 8) | cab[i];
  EXPECT_EQ(n, 70000u);
}

}  // namespace
}  // namespace tarvex::relay
