// The relay on several network threads: rooms meet on the thread their id picks, whichever
// thread accepted each member.
#include <gtest/gtest.h>

#include <set>

#include "apoio_relay.h"

namespace tarvex::relay::teste {
namespace {

constexpr int kSalas = 16;

// All members of every room at once, member k of each room from client thread k, so that the
// four of a room come in through different accept turns (the listener gives each new
// connection to the next thread).
std::vector<std::unique_ptr<Cliente>> entramJuntos(const RelayTeste& r) {
  std::vector<std::unique_ptr<Cliente>> clientes(kSalas * kMaxMembros);
  std::vector<std::thread> chegadas;
  for (size_t k = 0; k < kMaxMembros; ++k) {
    chegadas.emplace_back([&, k] {
      for (int s = 0; s < kSalas; ++s) {
        auto c = Cliente::Abre(r.Endereco(SalaTeste(100 + s), MembroTeste(static_cast<int>(k))));
        if (c && c->Espera("sala")) clientes[s * kMaxMembros + k] = std::move(c);
      }
    });
  }
  for (auto& t : chegadas)
    t.join();
  return clientes;
}

// Each room's first member speaks; the other three hear it.
void seOuvem(std::vector<std::unique_ptr<Cliente>>& clientes) {
  for (int s = 0; s < kSalas; ++s) {
    auto& primeiro = clientes[s * kMaxMembros];
    ASSERT_FALSE(primeiro->EnviaJson({{"t", "evento"}, {"d", "ola " + std::to_string(s)}}));
  }
  for (int s = 0; s < kSalas; ++s) {
    for (size_t k = 1; k < kMaxMembros; ++k) {
      auto e = clientes[s * kMaxMembros + k]->Espera("evento");
      ASSERT_TRUE(e) << "sala " << s << " membro " << k;
      EXPECT_EQ((*e)["id"], MembroTeste(0));
      EXPECT_EQ((*e)["d"], "ola " + std::to_string(s));
    }
  }
}

// A room cannot hop between threads by construction: its thread is a function of its id alone
// (FioDa), and a thread's rooms are only ever touched from that thread. Hopping would show as
// a room held by two threads, or by a thread other than its own; this looks for both after
// arrivals through every accept turn, and again after everyone came back through other turns.
void cadaSalaSoNoSeuFio(RelayTeste& r) {
  std::set<size_t> usados;
  for (int s = 0; s < kSalas; ++s) {
    auto sala = SalaTeste(100 + s);
    size_t fio = r.relay->FioDa(sala);
    EXPECT_EQ(r.relay->FiosComASala(sala), std::vector<size_t>{fio}) << "sala " << s;
    usados.insert(fio);
  }
  // The rooms are spread: more than one thread holds some.
  EXPECT_GT(usados.size(), 1u);
}

TEST(FiosDoRelay, QuemChegaJuntoPorFiosDiferentesSeEncontraNoFioDaSala) {
  ConfigRelay cfg = ConfigTeste();
  cfg.Fios = 4;
  RelayTeste r(cfg);
  ASSERT_TRUE(r.relay);
  ASSERT_EQ(r.relay->Fios(), 4u);
  auto clientes = entramJuntos(r);
  for (const auto& c : clientes)
    ASSERT_TRUE(c);
  seOuvem(clientes);
  auto conta = r.relay->Conta();
  EXPECT_EQ(conta.Salas, static_cast<size_t>(kSalas));
  EXPECT_EQ(conta.Conectados, static_cast<size_t>(kSalas * kMaxMembros));
  cadaSalaSoNoSeuFio(r);

  // Everyone drops and comes back at once: the new connections land on other accept turns,
  // the rooms stay where they were.
  for (auto& c : clientes)
    c->Fecha();
  clientes.clear();
  clientes = entramJuntos(r);
  for (const auto& c : clientes)
    ASSERT_TRUE(c);
  seOuvem(clientes);
  cadaSalaSoNoSeuFio(r);
  EXPECT_EQ(r.relay->Conta().Salas, static_cast<size_t>(kSalas));
}

TEST(FiosDoRelay, UmFioSoTambemServe) {
  ConfigRelay cfg = ConfigTeste();
  cfg.Fios = 1;
  RelayTeste r(cfg);
  ASSERT_TRUE(r.relay);
  auto clientes = entramJuntos(r);
  for (const auto& c : clientes)
    ASSERT_TRUE(c);
  seOuvem(clientes);
  EXPECT_EQ(r.relay->FiosComASala(SalaTeste(100)), std::vector<size_t>{0});
}

}  // namespace
}  // namespace tarvex::relay::teste
