// The room registry of one thread on its own: rooms where nobody met give way and are forgotten
// first; rooms where members met keep the long expiry.
#include "relay/salas.h"

#include <gtest/gtest.h>

#include <thread>

namespace tarvex::relay {
namespace {

using namespace std::chrono_literals;

struct CanalMudo : Canal {
  void Envia(std::shared_ptr<const std::string>) override {}
  void Encerra() override {}
};

std::string sala(int n) {
  char b[33];
  std::snprintf(b, sizeof b, "%032x", n);
  return b;
}

std::string membro(int n) {
  return "membro-" + std::to_string(1000000000 + n);
}

class SalasTeste : public testing::Test {
 protected:
  void inicia(size_t max, Duracao semEncontro = 10min) {
    salas_ = std::make_unique<Salas>(max, total_, 24h, semEncontro, registro_, false);
  }
  Salas::Admissao admite(int s, int m, Canal* c) {
    return salas_->Admite({sala(s), membro(m), "AAAA"}, c, 20000);
  }
  // One member comes and goes: a room where nobody met.
  void vemEVai(int s, int m) {
    CanalMudo c;
    ASSERT_EQ(admite(s, m, &c), Salas::Admissao::Admitido);
    salas_->Desconecta(&c, sala(s), membro(m));
  }
  // Two members at once, then both gone.
  void seEncontram(int s) {
    CanalMudo a, b;
    ASSERT_EQ(admite(s, 1, &a), Salas::Admissao::Admitido);
    ASSERT_EQ(admite(s, 2, &b), Salas::Admissao::Admitido);
    salas_->Desconecta(&a, sala(s), membro(1));
    salas_->Desconecta(&b, sala(s), membro(2));
  }

  std::atomic<size_t> total_{0};
  Registro registro_{[](std::string_view) {}};
  std::unique_ptr<Salas> salas_;
};

TEST_F(SalasTeste, AvulsasCedemLugarDaMaisAntiga) {
  inicia(3);
  vemEVai(1, 1);
  vemEVai(2, 1);
  seEncontram(3);
  // Full. The oldest room where nobody met gives way, then the next; a room where members met
  // does not, and neither does one with somebody in it.
  CanalMudo c4, c5;
  EXPECT_TRUE(salas_->Cabe(sala(4)));
  EXPECT_EQ(admite(4, 1, &c4), Salas::Admissao::Admitido);
  EXPECT_FALSE(salas_->Conhece(sala(1)));
  EXPECT_EQ(admite(5, 1, &c5), Salas::Admissao::Admitido);
  EXPECT_FALSE(salas_->Conhece(sala(2)));
  EXPECT_TRUE(salas_->Conhece(sala(3)));
  EXPECT_EQ(salas_->Conta().Cedidas, 2u);
  CanalMudo c6;
  EXPECT_FALSE(salas_->Cabe(sala(6)));
  EXPECT_EQ(admite(6, 1, &c6), Salas::Admissao::SemVaga);
  EXPECT_EQ(total_, 3u);
  // A known room always fits; a member coming back takes its room out of the queue.
  CanalMudo volta;
  EXPECT_EQ(admite(4, 2, &volta), Salas::Admissao::Admitido);
  salas_->Desconecta(&c4, sala(4), membro(1));
  salas_->Desconecta(&volta, sala(4), membro(2));
  // Room 4 met now (two at once): only room 5, with its member still there, is not in a queue.
  EXPECT_EQ(admite(7, 1, &c6), Salas::Admissao::SemVaga);
}

TEST_F(SalasTeste, SemEncontroEsquecidasLogoComEncontroFicam) {
  inicia(100, 50ms);
  vemEVai(1, 1);
  seEncontram(2);
  // The one that came back before its time is in use again, then away from a fresh start.
  vemEVai(3, 1);
  std::this_thread::sleep_for(30ms);
  vemEVai(3, 2);
  std::this_thread::sleep_for(30ms);
  salas_->Varre();
  EXPECT_FALSE(salas_->Conhece(sala(1)));
  EXPECT_TRUE(salas_->Conhece(sala(2)));
  EXPECT_TRUE(salas_->Conhece(sala(3)));
  std::this_thread::sleep_for(40ms);
  salas_->Varre();
  EXPECT_FALSE(salas_->Conhece(sala(3)));
  EXPECT_EQ(salas_->Conta().Salas, 1u);
  EXPECT_EQ(total_, 1u);
}

}  // namespace
}  // namespace tarvex::relay
