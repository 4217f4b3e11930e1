// Detection latency of the real monitor in the lab: from a fault to the outage's opening
// (AoCair) and from the repair to its closing (AoVoltar), over repeated faults of each kind, and
// the monitor's CPU time while online. Run as root: bench_monitor_lab [faults per kind]
#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "apoio/pasta_temporaria.h"
#include "lab/lab.h"
#include "monitor/monitor.h"
#include "monitor/sondas_linux.h"
#include "records/dados.h"

namespace tarvex::lab {
namespace {

using namespace std::chrono_literals;

// Shared by the monitor's callbacks, which write it, and the measuring thread, which waits on it.
// The fields are accessed under mu once the monitor runs. The counters only grow, and the two
// instants keep just the latest opening and closing.
struct Medidor {
  std::mutex mu;
  std::condition_variable cv;
  int abertas = 0, fechadas = 0, ciclos = 0;
  Instante abriu, fechou;

  // The condition runs with mu held, so it reads the counters without locking, and the caller must
  // not hold mu already. Returns at once if the condition is already true, and false if it is
  // still unmet when the limit runs out.
  template <class P>
  bool espera(Duracao limite, P pronto) {
    std::unique_lock t(mu);
    return cv.wait_for(t, limite, pronto);
  }
};

double ms(Duracao d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Takes a copy because it sorts. For an even count the median is the upper of the middle two: with
// 20 values, index 10, the eleventh smallest.
void resume(const char* nome, std::vector<double> v) {
  if (v.empty()) return;
  std::sort(v.begin(), v.end());
  std::printf("  %-8s median %7.0f ms   worst %7.0f ms   (n=%zu)\n", nome, v[v.size() / 2],
              v.back(), v.size());
}

// On /proc/self/fd the count includes the descriptor opened for the listing itself. It is there in
// both readings, so the comparison holds.
size_t conta(const char* pasta) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(pasta))
    ++n;
  return n;
}

double cpuDoProcesso() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
         u.ru_stime.tv_usec / 1e6;
}

int roda(int vezes) {
  std::string erro;
  auto lab = Lab::Cria(erro);
  if (!lab) {
    std::fprintf(stderr, "lab: %s\n", erro.c_str());
    return 1;
  }
  defineAjudantePing(AjudanteConstruido());
  teste::PastaTemporaria pasta;
  PrepararPasta(pasta.caminho());

  // Declared before the monitor, whose callbacks hold references to it, so it is destroyed after
  // the monitor.
  Medidor med;
  auto m = NovoMonitor();
  m->Info = [] { return std::pair<std::string, std::string>(); };
  m->AoAtualizar = [&](const Status&) {
    std::lock_guard t(med.mu);
    ++med.ciclos;
    med.cv.notify_all();
  };
  m->AoCair = [&](const Instante&, const std::string&) {
    std::lock_guard t(med.mu);
    ++med.abertas;
    // Stamped inside the callback, so the latency runs up to the moment the monitor reports the
    // outage, not to when the waiting thread wakes.
    med.abriu = Instante::Agora();
    med.cv.notify_all();
  };
  m->AoVoltar = [&](const Queda&, MotivoFecho) {
    std::lock_guard t(med.mu);
    ++med.fechadas;
    med.fechou = Instante::Agora();
    med.cv.notify_all();
  };
  Erro erroLaco;
  // Rodar occupies its thread until Parar is called, so it gets one of its own, run inside the
  // home side of the lab.
  std::thread laco([&] { erroLaco = lab->Em(lab->Casa(), [&] { m->Rodar(); }); });
  // Lets the first cycle finish, so that startup work stays out of the baseline readings below.
  med.espera(15s, [&] { return med.ciclos > 0; });

  // Steady state while online: the whole process is the monitor here.
  size_t tarefas0 = conta("/proc/self/task"), fds0 = conta("/proc/self/fd");
  double cpu0 = cpuDoProcesso();
  auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(60s);
  double cpu = cpuDoProcesso() - cpu0;
  // Measured rather than taken as 60 s, since a sleep may overrun. A CPU time of 0.06 s over 60 s
  // prints as 0.100%.
  double parede = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("online for %.0f s: CPU %.3f s = %.3f%% of one core\n", parede, cpu,
              100 * cpu / parede);
  std::printf("threads %zu -> %zu, open files and sockets %zu -> %zu\n", tarefas0,
              conta("/proc/self/task"), fds0, conta("/proc/self/fd"));

  struct Tipo {
    const char* nome;
    Falha falha;
  };
  const Tipo tipos[] = {
      {"router uplink down (silent for the pings)", Falha::EnlaceRoteadorInternet},
      {"home link without carrier", Falha::EnlaceCasaRoteador},
      {"home default route removed", Falha::SemRotaPadrao},
  };
  // The fixed seed repeats the same sequence of pauses in each run, which keeps runs comparable.
  std::mt19937 sorte(42);
  for (const Tipo& tipo : tipos) {
    std::vector<double> abrir, fechar;
    for (int i = 0; i < vezes; ++i) {
      // Faults land at random points of the cycle.
      std::this_thread::sleep_for(std::chrono::milliseconds(300 + sorte() % 1200));
      int antes;
      {
        std::lock_guard t(med.mu);
        // Serves both waits of the round, which relies on earlier outages having closed. With 4
        // opened and 4 closed, the round's opening makes abertas 5 and its closing makes fechadas
        // 5.
        antes = med.abertas;
      }
      // Read before the fault is applied, so the time Aplica takes is part of the latency; the
      // repair is timed the same way.
      Instante falha = Instante::Agora();
      lab->Aplica(tipo.falha);
      bool abriu = med.espera(10s, [&] { return med.abertas > antes; });
      // Holds the fault for another 1.5 to 2.5 s after the opening, so the repair too lands at
      // varying points of the cycle.
      std::this_thread::sleep_for(std::chrono::milliseconds(1500 + sorte() % 1000));
      Instante reparo = Instante::Agora();
      lab->Desfaz(tipo.falha);
      bool fechou = med.espera(10s, [&] { return med.fechadas > antes; });
      // A wait that timed out adds no sample, so the printed n can be lower than the number of
      // faults.
      std::lock_guard t(med.mu);
      if (abriu) abrir.push_back(ms(med.abriu.Menos(falha)));
      if (fechou) fechar.push_back(ms(med.fechou.Menos(reparo)));
    }
    std::printf("%s:\n", tipo.nome);
    resume("open", abrir);
    resume("close", fechar);
  }
  m->Parar();
  // The join must come before erroLaco is read, because the other thread assigns it when Em
  // returns.
  laco.join();
  return erroLaco ? 1 : 0;
}

}  // namespace
}  // namespace tarvex::lab

int main(int argc, char** argv) {
  int vezes = argc > 1 ? std::atoi(argv[1]) : 20;
  // A negative count falls back to 20. Zero, which atoi also gives for text that isn't a number,
  // runs only the online measurement.
  return tarvex::lab::roda(vezes >= 0 ? vezes : 20);
}
