#include "records/textos.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "apoio/pasta_temporaria.h"
#include "records/queda.h"

namespace tarvex {
namespace {

constexpr int64_t kSeg = 1'000'000'000;

TEST(FmtDur, Redacao) {
  struct Caso {
    double segundos;
    const char* esperado;
  };
  const Caso casos[] = {
      {0, "0s"},
      {59.4, "59s"},
      {59.5, "1min 00s"},
      {60, "1min 00s"},
      {125, "2min 05s"},
      {3599, "59min 59s"},
      {3599.5, "1h 00min"},
      {3725, "1h 02min"},
      {3659, "1h 00min"},  // leftover seconds are dropped, not rounded
      {25 * 3600 + 61, "25h 01min"},
      {-1, "0s"},
      {-0.4, "0s"},
      {std::nan(""), "0s"},
  };
  for (const Caso& c : casos)
    EXPECT_EQ(FmtDur(c.segundos), c.esperado) << c.segundos;
}

TEST(Queda, Segundos) {
  auto queda = [](Instante inicio, Instante fim) { return Queda{inicio, fim, "", "", "", ""}; };
  Instante t = Instante::DeUnixSeg(1'709'658'429);
  EXPECT_EQ(queda(t, t.Mais(std::chrono::milliseconds(2500))).Segundos(), 3);
  EXPECT_EQ(queda(t, t.Mais(std::chrono::milliseconds(2499))).Segundos(), 2);
  EXPECT_EQ(queda(t, t).Segundos(), 0);
  EXPECT_EQ(queda(t, t.Mais(std::chrono::seconds(-30))).Segundos(), 0);
  // Ten seconds on the monotonic clock while the wall clock was set back an hour.
  Instante a = Instante::Com(1'700'000'000 * kSeg, 500 * kSeg);
  Instante b = Instante::Com((1'700'000'000 - 3600) * kSeg, 510 * kSeg);
  EXPECT_EQ(queda(a, b).Segundos(), 10);
  // A value read from a file has no monotonic reading: the wall clock decides.
  EXPECT_EQ(queda(a.SoParede(), b).Segundos(), 0);
  EXPECT_EQ(queda(b.SoParede(), a).Segundos(), 3600);
}

TEST(Limpo, TrocaSeparadoresEDepoisAparaEspacosUnicode) {
  struct Caso {
    const char* entrada;
    const char* esperado;
  };
  const Caso casos[] = {
      {"Casa;5G", "Casa,5G"},
      {"a|b", "a,b"},
      {"linha1\r\nlinha2", "linha1,,linha2"},
      {"rede\n", "rede,"},  // replaced before trimming, so the comma stays
      {" \t\v\f rede \t", "rede"},
      {"\xC2\xA0rede\xE3\x80\x80", "rede"},                      // U+00A0, U+3000
      {"\xE2\x80\x83\xC2\x85 x \xE2\x80\xAF\xE2\x81\x9F", "x"},  // U+2003, U+0085, U+202F, U+205F
      {"a\xC2\xA0"
       "b",
       "a\xC2\xA0"
       "b"},                                                         // inside, white space stays
      {"\xE2\x80\x8Bzw\xE2\x80\x8B", "\xE2\x80\x8Bzw\xE2\x80\x8B"},  // U+200B is not white space
      {"A\xC3\xA7\xC3\xA3o \xE2\x82\xAC", "A\xC3\xA7\xC3\xA3o \xE2\x82\xAC"},
      {" \xC2\xA0 ", ""},
      {"", ""},
  };
  for (const Caso& c : casos)
    EXPECT_EQ(Limpo(c.entrada), c.esperado) << c.entrada;
}

// A network name is anyone's bytes: a sequence cut short or broken is never white space, stays
// as it is, and the bytes around it are trimmed as usual.
TEST(Limpo, GuardaSequenciasCortadasEInvalidasComoEstao) {
  using namespace std::string_literals;
  struct Caso {
    std::string entrada;
    std::string esperado;
  };
  const Caso casos[] = {
      // Alone: the first of U+2000..200A without its last byte, as a fuzzed iw name crashed on.
      {"\xE2\x80", "\xE2\x80"},
      {"\xE2", "\xE2"},
      {"\xC2", "\xC2"},
      {"\xE1\x9A", "\xE1\x9A"},
      {"\xE2\x81", "\xE2\x81"},
      {"\xE3\x80", "\xE3\x80"},
      {"\x80\xA0", "\x80\xA0"},
      // At the end, after white space or a name.
      {" \xE2\x80", "\xE2\x80"},
      {"\xC2\xA0\xE2\x80", "\xE2\x80"},
      {"rede\xE2\x80", "rede\xE2\x80"},
      {"rede \xE2\x80", "rede \xE2\x80"},
      {"rede\xC2\xA0\xC2", "rede\xC2\xA0\xC2"},
      {"\xE2\x80\x80\xE2\x80", "\xE2\x80"},  // a whole U+2000 goes, the cut one stays
      // Followed by a byte that cannot continue it: neither is taken for white space.
      {"\xE2\x80 rede", "\xE2\x80 rede"},
      {"\xE2\x80;rede", "\xE2\x80,rede"},
      {"\xE2\x80\n", "\xE2\x80,"},
      {"\xE2\x80\0x"s, "\xE2\x80\0x"s},
      {"\xE1\x9A\x20", "\xE1\x9A"},
      {"\xC2 rede", "\xC2 rede"},
      // In the middle.
      {" a\xE2\x80"
       "b ",
       "a\xE2\x80"
       "b"},
      {"\xE3\x80\x80\xE2\x80x\xE2\x80\x83", "\xE2\x80x"},
  };
  for (const Caso& c : casos)
    EXPECT_EQ(Limpo(c.entrada), c.esperado) << testing::PrintToString(c.entrada);

  // Every cut of a text full of multi-byte white space: what remains is a slice of the text.
  const std::string texto = "\xE2\x80\x83\xC2\xA0 Caf\xC3\xA9\xE1\x9A\x80\xE2\x81\x9F\xE3\x80\x80";
  for (size_t n = 0; n <= texto.size(); ++n) {
    std::string limpo;
    ASSERT_NO_THROW(limpo = Limpo(texto.substr(0, n))) << n;
    EXPECT_NE(texto.substr(0, n).find(limpo), std::string::npos) << n;
  }
}

TEST(CampoCsv, ProtegeCelulasDeFormulaEDeCsvDesfaz) {
  struct Caso {
    const char* valor;
    const char* celula;
    const char* lido;  // deCsv of the cell
  };
  const Caso casos[] = {
      {"=1+1", "'=1+1", "=1+1"},
      {"  -3 ", "'-3", "-3"},
      {"+55 11", "'+55 11", "+55 11"},
      {"@casa", "'@casa", "@casa"},
      {"\t=x", "'=x", "=x"},  // the tab is trimmed, the = is guarded
      {"Casa;5G", "Casa,5G", "Casa,5G"},
      {"Casa\n5G", "Casa,5G", "Casa,5G"},
      {"Wi-Fi/roteador", "Wi-Fi/roteador", "Wi-Fi/roteador"},
      {"'abc", "'abc", "'abc"},
      {"", "", ""},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(campoCsv(c.valor), c.celula) << c.valor;
    EXPECT_EQ(deCsv(campoCsv(c.valor)), c.lido) << c.valor;
  }
  struct Leitura {
    const char* celula;
    const char* valor;
  };
  const Leitura leituras[] = {
      {"'", "'"},     {"'abc", "'abc"}, {"'+55", "+55"}, {"'\tx", "\tx"},
      {"''=", "''="}, {"'-", "-"},      {"=x", "=x"},    {"", ""},
  };
  for (const Leitura& l : leituras)
    EXPECT_EQ(deCsv(l.celula), l.valor) << l.celula;
}

TEST(LeStampDePlanilha, FormasQueUmaPlanilhaDevolve) {
  struct Caso {
    const char* texto;
    const char* stamp;  // nullptr: not a date
    bool semSegundos;
  };
  const Caso casos[] = {
      {"05/03/2024 14:07", "2024-03-05 14:07:00", true},
      {"05/03/2024 14:07:09", "2024-03-05 14:07:09", false},
      {"5/3/2024 8:07", "2024-03-05 08:07:00", true},
      {"29/02/2024 23:59:59", "2024-02-29 23:59:59", false},
      {"29/02/2023 10:00", nullptr, false},
      {"05/13/2024 10:00", nullptr, false},  // month first is not this locale's
      {"05/03/24 10:00", nullptr, false},
      {"05/03/2024 24:00", nullptr, false},
      {"05/03/2024 10:0", nullptr, false},
      {"05/03/2024 10:00:", nullptr, false},
      {"05/03/2024 10:00 ", nullptr, false},
      {"005/03/2024 10:00", nullptr, false},
      {"2024-03-05 14:07:09", nullptr, false},
      {"", nullptr, false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.texto);
    bool sem = false;
    auto t = LeStampDePlanilha(c.texto, &sem);
    ASSERT_EQ(t.has_value(), c.stamp != nullptr);
    if (!t) continue;
    EXPECT_EQ(Stamp(*t), c.stamp);
    EXPECT_EQ(sem, c.semSegundos);
  }
}

TEST(Stamp, FormataAHoraLocalComZerosAEsquerda) {
  // 2024-03-05 17:07:09 UTC, -03:00 in the test zone; milliseconds are dropped.
  EXPECT_EQ(Stamp(Instante::DeUnixMs(1'709'658'429'999)), "2024-03-05 14:07:09");
  EXPECT_EQ(Stamp(Instante::Com(1'709'658'429 * kSeg, 42)), "2024-03-05 14:07:09");
  EXPECT_EQ(Stamp(Instante::DeUnixSeg(1'704'078'000)), "2024-01-01 00:00:00");
}

#ifndef _WIN32  // Wine's zone for America/Sao_Paulo has no daylight-saving history
TEST(LeStamp, LeAHoraLocal) {
  auto t = LeStamp("2024-03-05 14:07:09");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->UnixSeg(), 1'709'658'429);
  EXPECT_FALSE(t->TemMonotonico());
  ASSERT_TRUE(LeStamp("2024-02-29 23:59:59").has_value());
  // Daylight saving time of 2018: -02:00 in November.
  auto verao = LeStamp("2018-11-04 01:00:00");
  ASSERT_TRUE(verao.has_value());
  EXPECT_EQ(verao->UnixSeg(), 1'541'300'400);
}
#endif

#ifndef _WIN32  // Wine's zone for America/Sao_Paulo has no daylight-saving history
TEST(LeStamp, IdaEVoltaAtravesDeAnosEMudancasDeHorarioDeVerao) {
  // Irregular steps over 2010-2024 hit every hour of the day and the clock changes: at
  // midnight, at 01:00 UTC, by half an hour, and a whole day skipped (Apia, 2011-12-30). In an
  // hour that repeats when the clocks go back, the reading may pick the other one.
  for (const char* zona :
       {"America/Sao_Paulo", "Europe/Lisbon", "Australia/Lord_Howe", "Pacific/Apia"}) {
    teste::FusoHorario fuso(zona);
    for (int64_t s = 1'262'304'000; s < 1'735'689'600; s += 3'607 * 11 + 13) {
      std::string texto = Stamp(Instante::DeUnixSeg(s));
      auto lido = LeStamp(texto);
      ASSERT_TRUE(lido.has_value()) << zona << " " << texto;
      ASSERT_EQ(Stamp(*lido), texto) << zona;
      int64_t diferenca = std::llabs(lido->UnixSeg() - s);
      ASSERT_TRUE(diferenca == 0 || diferenca == 3600 || diferenca == 1800) << zona << " " << texto;
    }
  }
}
#endif

#ifndef _WIN32  // the zone of a Windows process is the system's, not TZ
TEST(LeStamp, SegueUmaMudancaDeFuso) {
  const char* texto = "2024-03-05 14:07:09";
  EXPECT_EQ(LeStamp(texto)->UnixSeg(), 1'709'658'429);
  {
    teste::FusoHorario fuso("Europe/Lisbon");
    EXPECT_EQ(LeStamp(texto)->UnixSeg(), 1'709'647'629);
    EXPECT_EQ(LeStamp("2024-03-05 14:07:10")->UnixSeg(), 1'709'647'630);
  }
  EXPECT_EQ(LeStamp("2024-03-05 14:07:10")->UnixSeg(), 1'709'658'430);
}
#endif

TEST(LeStamp, RecusaTextosMalFormados) {
  const char* ruins[] = {
      "",
      "2024-03-05 14:07",
      "2024-03-05 14:07:0",
      "2024-03-05 14:07:090",
      " 2024-03-05 14:07:09",
      "2024-03-05 14:07:09 ",
      "2024-03-05T14:07:09",
      "2024/03/05 14:07:09",
      "2024-3-05 14:07:09 ",
      "20a4-03-05 14:07:09",
      "2024-03-05 14:07:0x",
      "+024-03-05 14:07:09",
      "2024-13-05 14:07:09",
      "2024-00-05 14:07:09",
      "2024-03-00 14:07:09",
      "2024-02-30 10:00:00",
      "2023-02-29 10:00:00",
      "2100-02-29 10:00:00",
      "2024-04-31 10:00:00",
      "2024-03-05 24:00:00",
      "2024-03-05 23:60:00",
      "2024-03-05 23:59:60",
  };
  for (const char* texto : ruins)
    EXPECT_FALSE(LeStamp(texto).has_value()) << texto;
}

}  // namespace
}  // namespace tarvex
