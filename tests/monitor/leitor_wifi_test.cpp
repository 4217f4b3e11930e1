// The Wi-Fi reader's task: the monitor takes the latest reading and never waits on one.
#include "monitor/leitor_wifi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tarvex {
namespace {

using namespace std::chrono_literals;
using Relogio = std::chrono::steady_clock;

// A system reading that takes as long as the test says.
struct LeituraPresa {
  std::mutex mu;
  std::condition_variable cv;
  bool solta = false;
  LeituraWifi resposta{"Casa", "70", EstadoWifi::Conectado};
  std::atomic<int> leituras{0};
  std::atomic<bool> comecou{false};

  LeituraWifi operator()() {
    comecou = true;
    std::unique_lock trava(mu);
    cv.wait(trava, [this] { return solta; });
    ++leituras;
    return resposta;
  }
  void libera() {
    {
      std::lock_guard trava(mu);
      solta = true;
    }
    cv.notify_all();
  }
};

TEST(LeitorWifi, UmaLeituraPresaNaoSeguraQuemPergunta) {
  LeituraPresa presa;
  LeitorWifi leitor([&presa] { return presa(); });
  const auto inicio = Relogio::now();
  EXPECT_EQ(leitor.Ultima(), LeituraWifi{}) << "antes da primeira: nada, e não um nome velho";
  const auto primeira = Relogio::now() - inicio;
  EXPECT_GE(primeira, LeitorWifi::kEsperaPrimeira - 50ms);
  EXPECT_LT(primeira, LeitorWifi::kEsperaPrimeira + 1s);
  // Only the first call waits.
  const auto depois = Relogio::now();
  for (int i = 0; i < 100; ++i)
    leitor.Ultima();
  leitor.Pede();
  EXPECT_LT(Relogio::now() - depois, 100ms);

  presa.libera();
  const auto limite = Relogio::now() + 5s;
  while (leitor.Ultima().nome.empty() && Relogio::now() < limite)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(leitor.Ultima(), presa.resposta);
}

TEST(LeitorWifi, PedidoTrazLeituraNovaEFimEsperaALeituraEmCurso) {
  std::atomic<int> n{0};
  {
    LeitorWifi leitor([&n] {
      const int k = ++n;
      return LeituraWifi{k == 1 ? "Casa" : "Vizinho", "", EstadoWifi::Conectado};
    });
    EXPECT_EQ(leitor.Ultima().nome, "Casa") << "a primeira chega dentro da espera";
    // Well before the interval is over, a request brings a fresh reading.
    leitor.Pede();
    const auto limite = Relogio::now() + std::chrono::seconds(1);
    while (leitor.Ultima().nome != "Vizinho" && Relogio::now() < limite)
      std::this_thread::sleep_for(2ms);
    EXPECT_EQ(leitor.Ultima().nome, "Vizinho");
  }
  const int aoFim = n;
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(n, aoFim) << "nada lê depois do fim";

  // A reading under way when the reader ends is waited for, not cut off.
  LeituraPresa presa;
  auto leitor = std::make_unique<LeitorWifi>([&presa] { return presa(); });
  while (!presa.comecou)
    std::this_thread::sleep_for(1ms);
  std::thread soltar([&presa] {
    std::this_thread::sleep_for(100ms);
    presa.libera();
  });
  leitor.reset();
  EXPECT_EQ(presa.leituras, 1);
  soltar.join();
}

}  // namespace
}  // namespace tarvex
