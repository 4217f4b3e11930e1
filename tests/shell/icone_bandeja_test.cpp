/*
 * Drives the tray icon's state machine through tables of events, with no real shell or timer
 * behind it. Each event returns the call the machine wants made; when it wants one, the test
 * reports success or failure through AoResultado and checks the wait it gets back, where zero
 * stops the timer. The order of the steps therefore matters, because an answer belongs to the call
 * just asked for. After the last step the presence, the online state and the tooltip are compared.
 */
#include "shell/icone_bandeja.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarvex {
namespace {

using Chamada = IconeBandeja::Chamada;
using std::chrono::milliseconds;

// One thing that happens to the tray, what it must ask of the shell and, when it asks, how the
// shell answers and how long until the next try (zero: the timer stops).
struct Passo {
  enum Evento { criar, barra, relogio, verde, vermelho, remover } evento;
  Chamada chamada;
  bool ok = false;
  milliseconds espera{0};
};

// AoRemover returns nothing, so removal is reported as asking for no call. The return after the
// switch covers a value outside the enumeration.
IconeBandeja::Chamada aplica(IconeBandeja& i, Passo::Evento e) {
  switch (e) {
    case Passo::criar:
      return i.AoCriar();
    case Passo::barra:
      return i.AoBarraCriada();
    case Passo::relogio:
      return i.AoRelogio();
    case Passo::verde:
      return i.AoEstado(true, "Tarvex: online");
    case Passo::vermelho:
      return i.AoEstado(false, "Tarvex: SEM INTERNET");
    case Passo::remover:
      i.AoRemover();
      return Chamada::nenhuma;
  }
  return Chamada::nenhuma;
}

TEST(IconeBandeja, TabelaDeTentativasEDoQueMostrar) {
  // The waits double from 1000 to 8000 ms and stay there: five failures in a row give 1, 2, 4, 8
  // and 8 seconds. A success resets this, so a later failure starts again at 1 second.
  constexpr milliseconds s1{1000}, s2{2000}, s4{4000}, s8{8000}, nada{0};
  const auto mostrar = Chamada::mostrar, modificar = Chamada::modificar, nenhuma = Chamada::nenhuma;
  struct Caso {
    const char* nome;
    std::vector<Passo> passos;
    bool presente, online;
    const char* dica;
  } casos[] = {
      {"o shell aceita de primeira", {{Passo::criar, mostrar, true, nada}}, true, true, "Tarvex"},
      {"logon lento: tenta de novo, cada vez mais espaçado até o teto, até pegar",
       {{Passo::criar, mostrar, false, s1},
        {Passo::relogio, mostrar, false, s2},
        {Passo::relogio, mostrar, false, s4},
        {Passo::relogio, mostrar, false, s8},
        {Passo::relogio, mostrar, false, s8},
        {Passo::relogio, mostrar, true, nada},
        {Passo::relogio, nenhuma}},
       true,
       true,
       "Tarvex"},
      {"a queda chega antes do ícone: ele entra vermelho",
       {{Passo::criar, mostrar, false, s1},
        {Passo::vermelho, nenhuma},
        {Passo::relogio, mostrar, true, nada}},
       true,
       false,
       "Tarvex: SEM INTERNET"},
      {"o shell recomeça durante a queda: volta vermelho, não verde",
       {{Passo::criar, mostrar, true, nada},
        {Passo::vermelho, modificar, true, nada},
        {Passo::barra, mostrar, true, nada}},
       true,
       false,
       "Tarvex: SEM INTERNET"},
      {"o ícone sumiu sem aviso: a mudança falha e o relógio o traz de volta",
       {{Passo::criar, mostrar, true, nada},
        {Passo::vermelho, modificar, false, s1},
        {Passo::verde, nenhuma},
        {Passo::relogio, mostrar, true, nada}},
       true,
       true,
       "Tarvex: online"},
      {"o aviso do shell durante as tentativas as recomeça do começo quando pega",
       {{Passo::criar, mostrar, false, s1},
        {Passo::relogio, mostrar, false, s2},
        {Passo::barra, mostrar, true, nada},
        {Passo::vermelho, modificar, false, s1}},
       false,
       false,
       "Tarvex: SEM INTERNET"},
      {"depois de removido nada o traz de volta",
       {{Passo::criar, mostrar, false, s1},
        {Passo::remover, nenhuma},
        {Passo::relogio, nenhuma},
        {Passo::barra, nenhuma},
        {Passo::vermelho, nenhuma}},
       false,
       false,
       "Tarvex: SEM INTERNET"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    IconeBandeja i;
    for (size_t n = 0; n < c.passos.size(); ++n) {
      const Passo& p = c.passos[n];
      SCOPED_TRACE(n);
      // A wrong call ends the test at once, since the following steps would run on a state the
      // table did not foresee.
      ASSERT_EQ(aplica(i, p.evento), p.chamada);
      // Steps that ask for nothing get no answer, so a state change during a pending retry leaves
      // the timer alone; the next attempt shows the latest state.
      if (p.chamada != nenhuma) {
        EXPECT_EQ(i.AoResultado(p.ok), p.espera);
      }
    }
    EXPECT_EQ(i.Presente(), c.presente);
    EXPECT_EQ(i.Online(), c.online);
    EXPECT_EQ(i.Dica(), c.dica);
  }
}

}  // namespace
}  // namespace tarvex
