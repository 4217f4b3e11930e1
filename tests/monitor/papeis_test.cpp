/*
 * Checks how a network gets the role repetidor or principal, and which device addresses follow
 * from that role. The tests climb from lowercase mapping, through the guess made from names alone,
 * to the role that puts a saved choice before that guess, and end with the addresses for the
 * network in use. Known names come from both the saved networks and the outage list. Tables of
 * cases drive the larger tests, where an empty string stands for no role or no address.
 */
#include "monitor/papeis.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "base/minusculas.h"
#include "records/queda.h"

namespace tarvex {
namespace {

// What the configuration keeps of one network, as the roles read it.
struct Rede {
  // The cases fill this by position, so the order Gateway, Papel, IPRep must hold: all three are
  // strings, and a swap would still compile.
  std::string Gateway, Papel, IPRep;
};
using Redes = std::map<std::string, Rede>;

TEST(Minusculas, MapeiaUnicodeEPreservaBytesInvalidos) {
  struct Caso {
    std::string entrada, esperado;
  } casos[] = {
      {"VIVO-EXT", "vivo-ext"},
      {"CAFÉ ÇÃO Ñ", "café ção ñ"},
      {"ΣΠΙΤΙ", "σπιτι"},
      {"ДОМ", "дом"},
      {"\xC4\xB0", "i"},             // U+0130 by its simple mapping
      {"\xE1\xBA\x9E", "\xC3\x9F"},  // capital sharp s shrinks to two bytes
      {"A\xFF"
       "B\xC3",
       "a\xFF"
       "b\xC3"},  // not UTF-8: kept byte by byte
      {"", ""},
  };
  for (const Caso& c : casos)
    EXPECT_EQ(Minusculas(c.entrada), c.esperado) << c.entrada;
}

TEST(PapelPeloNome, PeloNomeDasOutrasRedesEPelasMarcas) {
  struct Caso {
    std::string nome;
    std::vector<std::string> conhecidas;
    // Empty when the names give no hint. Prep stays empty although it ends in rep, while Sala rep
    // counts, so the mark has to stand apart from the letters before it.
    std::string papel;
  } casos[] = {
      {"Casa 2", {"Casa", "Casa 2"}, "repetidor"},
      {"Casa", {"Casa", "Casa 2"}, "principal"},
      {"CASA 2", {"casa"}, "repetidor"},  // case is ignored in both directions
      {"casa", {"CASA 2"}, "principal"},
      {"Vivo-EXT", {"Vivo-EXT"}, "repetidor"},
      {"Vivo", {"Vivo"}, ""},
      // The first related name in sorted order decides.
      {"Casa 2", {"Casa", "Casa 2", "Casa 2 ext"}, "repetidor"},
      // Empty names and the same name in another case relate to nothing.
      {"Casa", {"", "CASA"}, ""},
      {"Net_rpt", {}, "repetidor"},
      {"Sala rep", {}, "repetidor"},
      {"Meu Repetidor", {}, "repetidor"},
      {"TP extender", {}, "repetidor"},
      {"Prep", {}, ""},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(papelPeloNome(c.nome, c.conhecidas), c.papel) << c.nome;
  }
}

TEST(Papeis, RedesConhecidasSemRepetirEmOrdemDeBytes) {
  Redes redes{{"casa", {}}, {"Zeta", {}}};
  // Names are compared here by exact bytes, so Casa and casa both stay. The casa found in both
  // sources appears once, and the empty name is dropped. Capitals sort first: C is 0x43, Z is
  // 0x5A, c is 0x63.
  std::vector<Queda> quedas(3);
  quedas[0].Rede = "Casa";
  quedas[1].Rede = "casa";
  quedas[2].Rede = "";
  EXPECT_EQ(nomesRedes(redes, quedas), (std::vector<std::string>{"Casa", "Zeta", "casa"}));
}

TEST(Papeis, PapelDoUsuarioVenceOPalpite) {
  // By name alone Casa would be principal, because Casa 2 builds on it; the saved repetidor wins.
  // The bool in the result tells a guess from a saved role, and it stays true for Outra, where the
  // guess is empty.
  Redes redes{{"Casa", {"", "repetidor", ""}}, {"Casa 2", {}}};
  std::vector<std::string> conhecidas{"Casa", "Casa 2"};
  EXPECT_EQ(papelRede(redes, "Casa", conhecidas),
            (std::pair<std::string, bool>{"repetidor", false}));
  EXPECT_EQ(papelRede(redes, "Casa 2", conhecidas),
            (std::pair<std::string, bool>{"repetidor", true}));
  EXPECT_EQ(papelRede(redes, "Outra", conhecidas), (std::pair<std::string, bool>{"", true}));
}

TEST(Papeis, AparelhosDaRedeAtual) {
  const std::vector<Queda> semQuedas;
  struct Caso {
    const char* nome;
    Redes redes;
    std::string rede, gw;
    aparelhos esperado;
  } casos[] = {
      {"repetidor com modem conhecido",
       {{"Casa", {"192.168.0.1", "", ""}}, {"Casa 2", {"192.168.0.50", "", "192.168.0.2"}}},
       "Casa 2",
       "192.168.0.50",
       {"repetidor", "192.168.0.1", "192.168.0.2"}},
      {"modem visto com o mesmo gateway não se distingue",
       {{"Casa", {"192.168.0.1", "", ""}}, {"Casa 2", {"", "", "192.168.0.2"}}},
       "Casa 2",
       "192.168.0.1",
       {"repetidor", "", "192.168.0.2"}},
      {"só a primeira rede principal conta, mesmo sem gateway",
       {{"A", {"", "principal", ""}},
        {"B", {"10.0.0.1", "principal", ""}},
        {"R", {"", "repetidor", ""}}},
       "R",
       "10.0.0.9",
       {"repetidor", "", ""}},
      {"rede principal não leva endereços",
       {{"Casa", {"192.168.0.1", "", "192.168.0.2"}}, {"Casa 2", {"192.168.0.9", "", ""}}},
       "Casa",
       "192.168.0.1",
       {"principal", "", ""}},
      {"rede sem papel não leva endereços",
       {{"Vivo", {"192.168.0.1", "", "192.168.0.2"}}},
       "Vivo",
       "192.168.0.1",
       {"", "", ""}},
      {"sem nome de rede",
       {{"Casa", {"192.168.0.1", "repetidor", "1.2.3.4"}}},
       "",
       "192.168.0.1",
       {"", "", ""}},
  };
  for (const Caso& c : casos) {
    aparelhos ap = aparelhosDa(c.redes, semQuedas, c.rede, c.gw);
    EXPECT_EQ(ap.Papel, c.esperado.Papel) << c.nome;
    EXPECT_EQ(ap.IPModem, c.esperado.IPModem) << c.nome;
    EXPECT_EQ(ap.IPRep, c.esperado.IPRep) << c.nome;
  }
}

TEST(Papeis, RedesDasQuedasEntramNoPalpite) {
  // Casa is known only from the outage list and is still the main network for Casa 2.
  std::vector<Queda> quedas(1);
  quedas[0].Rede = "Casa";
  Redes redes{{"Casa 2", {"", "", "192.168.0.2"}}};
  aparelhos ap = aparelhosDa(redes, quedas, "Casa 2", "192.168.0.50");
  EXPECT_EQ(ap.Papel, "repetidor");
  EXPECT_EQ(ap.IPModem, "");  // no gateway saved for it
  EXPECT_EQ(ap.IPRep, "192.168.0.2");
}

}  // namespace
}  // namespace tarvex
