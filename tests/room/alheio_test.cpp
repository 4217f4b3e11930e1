/*
 * Checks what is let in from outside the program: names and other texts from members, the ids,
 * states, sealed texts and versions the relay passes on, and the server addresses and invitations
 * a user types. Free text is cleaned and cut, while fields of a fixed form are accepted whole or
 * refused. The cases are tables of input and expected result around pure calls, so they need no
 * connection and no order.
 */
#include "room/alheio.h"

#include <gtest/gtest.h>

#include "room/servidor.h"

namespace tarvex {
namespace {

TEST(TextoAlheio, SoOQueUmNomePrecisa) {
  // Some inputs are split into adjacent literals because a hex escape takes every hex digit after
  // it: "\x85" followed directly by "d" would be read as one escape. The maximum counts characters
  // left after cleaning, so "éééé" cut to 3 keeps six bytes.
  struct Caso {
    const char* nome;
    std::string entrada;
    size_t maximo;
    std::string saida;
  } casos[] = {
      {"comum", "Érica", 30, "Érica"},
      {"espacos por fora", "  ana  ", 30, "ana"},
      {"controles C0, DEL e C1",
       "a\x07\n\tb\x7F"
       "c\xC2\x85"
       "d",
       30, "abcd"},
      {"override da direita",
       "\xE2\x80\xAE"
       "gnp.exe",
       30, "gnp.exe"},
      {"marcas, embutidos e isolados",
       "\xE2\x80\x8F"
       "a\xE2\x80\xAA"
       "b\xE2\x81\xA6"
       "c\xE2\x81\xA9"
       "d\xD8\x9C",
       30, "abcd"},
      {"separadores de linha",
       "a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       30, "ab"},
      {"UTF-8 quebrado",
       "a\xC3"
       "b\xFF\xED\xA0\x80"
       "c",
       30, "abc"},
      {"corta em caracteres", "éééé", 3, "ééé"},
      {"o que é removido não conta",
       "\x07\x07"
       "abc",
       3, "abc"},
      // Markup stays text here: the page shows text, the notification escapes it.
      {"marcação", "<b>ana</b> & bia", 30, "<b>ana</b> & bia"},
      {"só lixo", "\x01\x02 ", 30, ""},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(TextoAlheio(c.entrada, c.maximo), c.saida) << c.nome;
  }
}

TEST(TextoAlheio, FormasDoQueORelayPassa) {
  EXPECT_TRUE(IdMembroValido("0123456789abcdef0123456789abcdef"));
  EXPECT_TRUE(IdMembroValido("abc-DEF_ghi.jkl~"));
  EXPECT_TRUE(IdMembroValido(std::string(kMaxIdMembro, 'a')));
  // Fifteen characters are one too few, as the 16-character id above passes. The others are long
  // enough and fail only for a character outside letters, digits and "-", ".", "_", "~".
  for (std::string id : {"", "0123456789abcde", "0123456789abcdef/", "0123456789abcdef%20",
                         "0123456789abcdef\"", "0123456789 abcdef"}) {
    EXPECT_FALSE(IdMembroValido(id)) << id;
  }
  EXPECT_FALSE(IdMembroValido(std::string(kMaxIdMembro + 1, 'a')));

  EXPECT_TRUE(EstadoValido("online"));
  EXPECT_TRUE(EstadoValido("desligou"));
  // Capitals, spaces and punctuation are refused rather than corrected, as are an empty state and
  // one past the maximum.
  for (std::string e : {std::string(), std::string("Online"), std::string("on line"),
                        std::string("saiu!"), std::string(kMaxEstado + 1, 'a')}) {
    EXPECT_FALSE(EstadoValido(e)) << e;
  }

  // An empty sealed text is valid. The alphabet is base64url without padding, so "=", "+" and "/"
  // are refused.
  EXPECT_TRUE(SeladoValido(""));
  EXPECT_TRUE(SeladoValido(std::string(kMaxSelado, '_')));
  EXPECT_FALSE(SeladoValido(std::string(kMaxSelado + 1, 'A')));
  EXPECT_FALSE(SeladoValido("AAAA="));
  EXPECT_FALSE(SeladoValido("AA+/"));

  EXPECT_EQ(VersaoAlheia("1.10.1"), "1.10.1");
  EXPECT_EQ(VersaoAlheia("2.0.0-rc1+git~1"), "2.0.0-rc1+git~1");
  // A version with a character out of place becomes empty as a whole; nothing is trimmed to rescue
  // "1.0".
  EXPECT_EQ(VersaoAlheia("1.0<b>"), "");
  EXPECT_EQ(VersaoAlheia(std::string(kMaxVersao + 1, '1')), "");
}

}  // namespace
}  // namespace tarvex

namespace tarvex {
namespace {

// Encrypted wss is accepted for any well-formed host, plain ws only for this same computer;
// another host over ws needs the user's confirmation. A path, a user name, a space, an empty host
// or a port above 65535 is refused outright.
TEST(ServidorDaSala, OQueODialogoAceita) {
  struct Caso {
    const char* origem;
    ServidorAceito aceito;
  } casos[] = {
      {"wss://sala.exemplo.com.br", ServidorAceito::Sim},
      {"wss://sala.exemplo.com.br:8443", ServidorAceito::Sim},
      {"ws://127.0.0.1:8765", ServidorAceito::Sim},
      {"ws://localhost:8765", ServidorAceito::Sim},
      {"ws://[::1]:8765", ServidorAceito::Sim},
      {"ws://192.168.0.10:8765", ServidorAceito::Confirmar},
      {"ws://relay.casa", ServidorAceito::Confirmar},
      {"wss://", ServidorAceito::Nao},
      {"https://sala.exemplo.com.br", ServidorAceito::Nao},
      {"wss://sala.exemplo.com.br/v1", ServidorAceito::Nao},
      {"wss://eu@sala.exemplo.com.br", ServidorAceito::Nao},
      {"wss://sala exemplo", ServidorAceito::Nao},
      {"wss://sala.exemplo.com.br:99999", ServidorAceito::Nao},
  };
  for (const auto& c : casos)
    EXPECT_EQ(ConfereServidor(c.origem), c.aceito) << c.origem;
}

TEST(ServidorDaSala, ConviteIdaEVolta) {
  // The default server is left out of the invitation, so the address appears only when the other
  // person needs it.
  EXPECT_EQ(TextoConvite("K7QDM2PX9TZA4HWR", ServidorPadrao()), "K7QD-M2PX-9TZA-4HWR");
  EXPECT_EQ(TextoConvite("K7QDM2PX9TZA4HWR", "wss://sala.exemplo.com.br"),
            "K7QD-M2PX-9TZA-4HWR em wss://sala.exemplo.com.br");
  // Reading undoes the writing and forgives typing: lower case, dashes, outer blanks and the final
  // slash all go.
  Convite c = LeConvite("  k7qd-m2px-9tza-4hwr em wss://sala.exemplo.com.br/ \n");
  EXPECT_EQ(c.codigo, "K7QDM2PX9TZA4HWR");
  EXPECT_EQ(c.servidor, "wss://sala.exemplo.com.br");
  // A 12-character code is read as well, and the empty server tells the caller that none was
  // named.
  c = LeConvite("K7QD-M2PX-9TZA");
  EXPECT_EQ(c.codigo, "K7QDM2PX9TZA");
  EXPECT_EQ(c.servidor, "");
}

}  // namespace
}  // namespace tarvex
