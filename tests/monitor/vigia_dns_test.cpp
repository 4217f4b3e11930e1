#include "monitor/vigia_dns.h"

#include <gtest/gtest.h>

#include <deque>
#include <thread>
#include <vector>

namespace tarvex {
namespace {

using std::chrono::seconds;

// Runs the loop on the test's own task: every wait returns at once and notes what the watchdog
// reported then; the script gives each turn's check result (nullopt: the internet is down).
struct Roteiro {
  std::deque<std::optional<bool>> turnos;
  struct Espera {
    Duracao d;
    int falhas;
    bool ruim;
  };
  std::vector<Espera> esperas;
  int testes = 0;

  void roda(vigiaDNS& v) {
    std::optional<bool> atual;
    v.testar = [&] {
      ++testes;
      return *atual;
    };
    v.esperar = [&](Duracao d) {
      esperas.push_back({d, v.falhasAgora(), v.ruim()});
      if (turnos.empty()) return true;
      atual = turnos.front();
      turnos.pop_front();
      return false;
    };
    v.roda([&] { return atual.has_value(); });
  }
};

TEST(VigiaDNS, DuasFalhasSeguidasFazemODNSRuim) {
  Sinal parar;
  vigiaDNS v({}, parar);
  Roteiro r;
  r.turnos = {false, false, false, true, false};
  r.roda(v);
  ASSERT_EQ(r.esperas.size(), 6u);
  const Duracao s10 = seconds(10), s1 = seconds(1);
  EXPECT_EQ(r.esperas[0].d, s10);  // the first check comes 10 s after start
  EXPECT_EQ(r.esperas[1].d, s1);   // one failure: suspicious, not bad
  EXPECT_FALSE(r.esperas[1].ruim);
  EXPECT_TRUE(r.esperas[2].ruim);
  EXPECT_EQ(r.esperas[2].d, s1);
  EXPECT_EQ(r.esperas[3].falhas, 3);
  EXPECT_EQ(r.esperas[4].falhas, 0);  // a success resets the count
  EXPECT_EQ(r.esperas[4].d, s10);
  EXPECT_EQ(r.esperas[5].falhas, 1);
  EXPECT_FALSE(r.esperas[5].ruim);
  EXPECT_EQ(r.testes, 5);
}

TEST(VigiaDNS, SemInternetNaoTestaEZeraAContagem) {
  Sinal parar;
  vigiaDNS v({}, parar);
  Roteiro r;
  r.turnos = {false, false, std::nullopt, std::nullopt, false};
  r.roda(v);
  ASSERT_EQ(r.esperas.size(), 6u);
  EXPECT_TRUE(r.esperas[2].ruim);
  EXPECT_EQ(r.esperas[3].falhas, 0);
  EXPECT_EQ(r.esperas[3].d, seconds(10));
  EXPECT_EQ(r.esperas[4].falhas, 0);
  EXPECT_EQ(r.esperas[5].falhas, 1);
  EXPECT_EQ(r.testes, 3);
}

TEST(VigiaDNS, OSinalDeParadaEncerraAEsperaPadrao) {
  Sinal parar;
  int testes = 0;
  vigiaDNS v(
      [&] {
        ++testes;
        return true;
      },
      parar);
  std::thread tarefa([&] { v.roda([] { return true; }); });
  parar.Dispara();
  tarefa.join();
  EXPECT_EQ(testes, 0);
  // Raised before the loop starts: it returns without a check.
  v.roda([] { return true; });
  EXPECT_EQ(testes, 0);
}

}  // namespace
}  // namespace tarvex
