#include "base/instante.h"

#include <gtest/gtest.h>

#include "apoio/pasta_temporaria.h"

namespace tarvex {
namespace {

constexpr int64_t kSeg = 1'000'000'000;

TEST(Instante, TempoZero) {
  Instante zero;
  EXPECT_TRUE(zero.EZero());
  EXPECT_EQ(ms(zero), 0);
  EXPECT_EQ(zero.Menos(Instante()).count(), 0);
  // Like a time of the distant past: any real time is after it.
  Instante agora = Instante::Agora();
  EXPECT_TRUE(zero.Antes(agora));
  EXPECT_TRUE(agora.Depois(zero));
  EXPECT_TRUE(zero.Mais(std::chrono::seconds(5)).EZero());
}

TEST(Instante, DiferencaUsaALeituraMonotonicaNumSaltoDoRelogio) {
  // Ten seconds pass on the monotonic clock while the wall clock is set back an hour.
  Instante antes = Instante::Com(1'700'000'000 * kSeg, 500 * kSeg);
  Instante depois = Instante::Com((1'700'000'000 - 3600) * kSeg, 510 * kSeg);
  EXPECT_EQ(depois.Menos(antes), std::chrono::seconds(10));
  EXPECT_TRUE(depois.Depois(antes));
}

TEST(Instante, DiferencaVoltaAoRelogioDeParedeSemLeituraMonotonicaDeUmLado) {
  Instante corrente = Instante::Com(1'700'000'100 * kSeg, 5 * kSeg);
  auto lido = LeLocal(FormataLocal(Instante::DeUnixSeg(1'700'000'000), "%Y-%m-%d %H:%M:%S"));
  ASSERT_TRUE(lido.has_value());
  EXPECT_FALSE(lido->TemMonotonico());
  EXPECT_EQ(corrente.Menos(*lido), std::chrono::seconds(100));
  EXPECT_EQ(corrente.SoParede().Menos(corrente.Mais(std::chrono::seconds(-3))),
            std::chrono::seconds(3));
}

TEST(Instante, MaisMoveAsDuasLeituras) {
  Instante t = Instante::Com(10 * kSeg, 20 * kSeg);
  Instante u = t.Mais(std::chrono::milliseconds(1500));
  EXPECT_EQ(u.UnixMs(), 11'500);
  EXPECT_EQ(u.Menos(t), std::chrono::milliseconds(1500));
}

TEST(Instante, SegundosUnixArredondamParaBaixoAntesDe1970) {
  Instante t = Instante::DeUnixNs(-1);  // 1969-12-31 23:59:59.999999999 UTC
  EXPECT_EQ(t.UnixSeg(), -1);
  EXPECT_EQ(t.UnixMs(), -1);
  EXPECT_EQ(Instante::DeUnixMs(1'234).UnixSeg(), 1);
}

TEST(Instante, RelogioCorrenteAvanca) {
  Instante a = Instante::Agora();
  Instante b = Instante::Agora();
  EXPECT_TRUE(a.TemMonotonico());
  EXPECT_GE(b.Menos(a).count(), 0);
}

#ifndef _WIN32  // the zone of a Windows process is the system's, not TZ
TEST(HoraLocal, FormataELeNoFusoLocal) {
  teste::FusoHorario fuso("America/Sao_Paulo");
  // 2024-03-01 12:00:00 -03:00
  Instante t = Instante::DeUnixSeg(1'709'305'200);
  EXPECT_EQ(FormataLocal(t, "%Y-%m-%d %H:%M:%S"), "2024-03-01 12:00:00");
  EXPECT_EQ(FormataLocal(t, "%d/%m %H:%M"), "01/03 12:00");
  EXPECT_EQ(t.Local().diaSemana, 5);  // a Friday
  auto lido = LeLocal("2024-03-01 12:00:00");
  ASSERT_TRUE(lido);
  EXPECT_EQ(lido->UnixSeg(), 1'709'305'200);
}
#endif

#ifndef _WIN32  // the zone of a Windows process is the system's, not TZ
TEST(HoraLocal, LeAtravesDasMudancasDeHorarioDeVerao) {
  teste::FusoHorario fuso("Europe/Lisbon");
  // Summer time (+01:00) and winter time (+00:00) on either side of the change.
  EXPECT_EQ(LeLocal("2024-07-01 12:00:00")->UnixSeg(), 1'719'831'600);
  EXPECT_EQ(LeLocal("2024-01-01 12:00:00")->UnixSeg(), 1'704'110'400);
  // The same local hour read twice gives the same answer (no stale cached offset).
  EXPECT_EQ(LeLocal("2024-03-31 00:30:00")->UnixSeg(), 1'711'845'000);
  EXPECT_EQ(LeLocal("2024-03-31 03:30:00")->UnixSeg(), 1'711'852'200);
}
#endif

TEST(HoraLocal, RecusaTextosMalFormados) {
  for (const char* texto :
       {"", "2024-03-01", "2024-03-01 12:00", "2024-03-01 12:00:00 ", " 2024-03-01 12:00:00",
        "2024/03/01 12:00:00", "2024-13-01 12:00:00", "2024-02-30 12:00:00", "2023-02-29 12:00:00",
        "2024-03-01 24:00:00", "2024-03-01 12:60:00", "2024-03-01 12:00:60", "2024-03-01T12:00:00",
        "2024-0a-01 12:00:00",
        "\xEF\xBB\xBF"
        "2024-03-01 12:00"}) {
    EXPECT_FALSE(LeLocal(texto).has_value()) << texto;
  }
  EXPECT_TRUE(LeLocal("2024-02-29 23:59:59").has_value());
}

}  // namespace
}  // namespace tarvex
