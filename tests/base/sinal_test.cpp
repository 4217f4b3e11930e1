/*
 * Exercises Sinal, which stays raised once fired, and Despertador, whose wake-up is used up by the
 * wait it ends. Long waits of 60s paired with a 10s bound tell a real wake-up from a timeout
 * without depending on exact timing.
 */
#include "base/sinal.h"

#include <gtest/gtest.h>

#include <thread>

namespace tarvex {
namespace {

using namespace std::chrono_literals;

TEST(Sinal, LevantarEncerraTodaEsperaDeUmaVez) {
  Sinal parar;
  std::atomic<int> acordados = 0;
  std::vector<std::jthread> esperas;
  for (int i = 0; i < 3; ++i) {
    esperas.emplace_back([&] {
      if (parar.Espera(60s)) ++acordados;
    });
  }
  // Gives the threads time to be inside Espera; one that arrives late still passes, since the
  // signal stays raised.
  std::this_thread::sleep_for(20ms);
  auto antes = std::chrono::steady_clock::now();
  parar.Dispara();
  // The count is read only after the joins, when each thread has finished its increment.
  esperas.clear();  // joins
  EXPECT_EQ(acordados, 3);
  EXPECT_LT(std::chrono::steady_clock::now() - antes, 10s);
  // Once raised it stays raised.
  EXPECT_TRUE(parar.Disparado());
  EXPECT_TRUE(parar.Espera(60s));
}

TEST(Sinal, EsperaSemSinalEsgotaOPrazo) {
  Sinal parar;
  EXPECT_FALSE(parar.Espera(5ms));
  EXPECT_FALSE(parar.Disparado());
}

TEST(Despertador, GuardaNoMaximoUmDespertarPendente) {
  Despertador d;
  Sinal parar;
  d.Acorda();
  d.Acorda();
  EXPECT_TRUE(d.Espera(60s, parar));
  EXPECT_FALSE(d.Espera(5ms, parar));  // the second wake-up was merged into the first
}

TEST(Despertador, AcordaQuemEsperaEParaNoSinal) {
  Despertador d;
  Sinal parar;
  std::jthread acorda([&] {
    std::this_thread::sleep_for(20ms);
    d.Acorda();
  });
  EXPECT_TRUE(d.Espera(60s, parar));

  std::jthread dispara([&] {
    std::this_thread::sleep_for(20ms);
    parar.Dispara();
  });
  auto antes = std::chrono::steady_clock::now();
  // The same Espera gives false here although it ended early: true means a wake-up, false the stop
  // signal or the timeout.
  EXPECT_FALSE(d.Espera(60s, parar));
  EXPECT_LT(std::chrono::steady_clock::now() - antes, 10s);
}

}  // namespace
}  // namespace tarvex
