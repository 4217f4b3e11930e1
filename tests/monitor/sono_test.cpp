// A cycle without network: asleep, waking or an outage.
#include "monitor/sono.h"

#include <gtest/gtest.h>

namespace tarvex {
namespace {

using namespace std::chrono_literals;

// Every age is counted back from the same `agora`, so the limits are exact: a screen that went off
// exactly kSonoDepoisDaTela ago still reads as asleep, and one second more reads as an outage.
TEST(Sono, SemRedeDepoisDaTela) {
  const Instante agora = Instante::Com(1'700'000'000'000'000'000, 9'000'000'000'000);
  auto antes = [&](Duracao d) { return agora.Mais(-d); };
  // A default-built Instante stands for something that never happened, such as a screen change the
  // system has not reported.
  const Instante nunca;
  const struct {
    const char* nome;
    EstadoTela tela;
    // This flag changes the answer for an old screen-off: three hours dark is still Dormindo when
    // it is true, while with false anything past kSonoDepoisDaTela becomes Queda.
    bool dormindo;
    Instante acordou;
    SemRede esperado;
  } casos[] = {
      {"tela acesa, acordado há tempo", {false, antes(10min)}, false, antes(1h), SemRede::Queda},
      {"o sistema nunca disse", {false, nunca}, false, nunca, SemRede::Queda},
      {"tampa fechada: tela apagou há 5 s", {true, antes(5s)}, false, nunca, SemRede::Dormindo},
      {"no limite", {true, antes(kSonoDepoisDaTela)}, false, nunca, SemRede::Dormindo},
      {"tela apagada há muito: queda de verdade",
       {true, antes(kSonoDepoisDaTela + 1s)},
       false,
       nunca,
       SemRede::Queda},
      {"o sono continua com a tela apagada", {true, antes(3h)}, true, nunca, SemRede::Dormindo},
      {"tela acesa há 10 s: o Wi-Fi volta", {false, antes(10s)}, true, nunca, SemRede::Acordando},
      {"tela acesa há 31 s e nada de rede",
       {false, antes(kReconexao + 1s)},
       true,
       nunca,
       SemRede::Queda},
      {"acabou de voltar de uma lacuna", {true, antes(3h)}, false, antes(5s), SemRede::Acordando},
      {"voltou da lacuna há 31 s", {false, nunca}, false, antes(kReconexao + 1s), SemRede::Queda},
  };
  for (const auto& c : casos)
    EXPECT_EQ(decideSemRede(c.tela, agora, c.dormindo, c.acordou), c.esperado) << c.nome;
}

}  // namespace
}  // namespace tarvex
