// The Linux program and the Windows one under Wine, one after the other in the same run, each
// alone in a lab of its own: how long an uplink fault takes to open an outage and its repair to
// close it (N faults, median and worst, as "/api/estado" shows them), the CPU time over M
// minutes online, and the size of each build's program as shipped.
// Run as root: bench_wine_lab [faults=20] [minutes=5]
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apoio/casa.h"
#include "apoio/espera.h"
#include "apoio/pasta_temporaria.h"
#include "apoio/processo.h"
#include "lab/lab.h"
#include "wine/prefixo_wine.h"

namespace tarvex::teste {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Relogio = std::chrono::steady_clock;

// A file that is missing or can't be read gives an empty string, which callers take as "not there
// yet" or "no match".
std::string le(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// User plus system time of a process, all threads, in milliseconds.
double cpuMs(pid_t pid) {
  const std::string stat = le("/proc/" + std::to_string(pid) + "/stat");
  // The program name in parentheses may itself hold spaces or parentheses, so fields are counted
  // from the last ')'. Skipping ") " lands on field 3, the state, which is why the loop starts at
  // 3.
  const size_t fim = stat.rfind(')');
  if (fim == std::string::npos) return 0;
  std::istringstream campos(stat.substr(fim + 2));
  std::string c;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && campos >> c; ++i) {
    if (i == 14) utime = std::atol(c.c_str());
    if (i == 15) stime = std::atol(c.c_str());
  }
  // Fields 14 and 15 are in clock ticks. With 100 ticks a second, 30 user and 12 system ticks give
  // 420 ms, in steps of 10 ms.
  return 1000.0 * static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Wine's own processes of a prefix (its server, its services), but the program.
std::vector<pid_t> processosDoWine(const std::string& prefixo, pid_t programa) {
  std::vector<pid_t> r;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string nome = e.path().filename().string();
    // Only the entries of /proc named with digits alone are processes.
    if (nome.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::atoi(nome.c_str());
    if (pid == programa) continue;
    // Entries in environ end in a NUL byte. Including it in the search matches the whole value, so
    // a prefix /tmp/a does not also pick up /tmp/ab.
    if (le(e.path() / "environ").find("WINEPREFIX=" + prefixo + '\0') != std::string::npos) {
      r.push_back(pid);
    }
  }
  return r;
}

// Times are in milliseconds. A fault or repair not seen within its limit adds no entry, so abre
// and fecha can be shorter than the number of faults. cpuWine stays 0 for the Linux program.
struct Numeros {
  std::vector<double> abre, fecha;
  double cpu = 0, cpuWine = 0;
};

std::string mediana(std::vector<double> v) {
  if (v.empty()) return "-";
  std::sort(v.begin(), v.end());
  char t[64];
  // With an even count this takes the upper of the two middle values: for 20 times, index 10, the
  // 11th smallest. The vector is a copy, so sorting leaves the caller's order alone.
  std::snprintf(t, sizeof t, "%.0f ms (worst %.0f ms)", v[v.size() / 2], v.back());
  return t;
}

class Medicao {
 public:
  // Keeps the prefix as a bare pointer, null for the Linux program, so the prefix must outlive
  // this object.
  Medicao(const std::vector<std::string>& argv, std::vector<std::string> ambiente, fs::path dados,
          const PrefixoWine* prefixo)
      : dados_(std::move(dados)), prefixo_(prefixo) {
    std::string erro;
    lab_ = lab::Lab::Cria(erro);
    if (!lab_) {
      std::fprintf(stderr, "lab: %s\n", erro.c_str());
      std::exit(1);
    }
    if (prefixo_) prefixo_->para();
    ambiente.push_back(std::string("TARVEX_ALVOS=") + lab::kAlvosLab);
    ambiente.push_back("TARVEX_SERVIDOR=ws://127.0.0.1:9");
    lab_->Em(lab_->Casa(), [&] { pid_ = Inicia(argv, ambiente, "/dev/null"); });
  }
  // The program is killed and reaped first, then the prefix is stopped; the lab, a member, goes
  // only after this body has run.
  ~Medicao() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    if (prefixo_) prefixo_->para();
  }

  Numeros mede(int faltas, int minutos) {
    Numeros n;
    // The faults need a starting point that is online. Without one the empty Numeros is returned,
    // and its medians print as "-".
    if (!espera([](const nlohmann::json& e) { return e["online"] == true; }, 60s)) {
      std::fprintf(stderr, "never online\n");
      return n;
    }
    for (int i = 0; i < faltas; ++i) {
      lab_->Aplica(lab::Falha::EnlaceRoteadorInternet);
      // The clock starts once Aplica has returned, so the time spent setting up the fault is not
      // counted.
      auto t0 = Relogio::now();
      if (espera([](const nlohmann::json& e) { return e["online"] == false; }, 20s)) {
        n.abre.push_back(ms(Relogio::now() - t0));
      }
      // Keeps the outage going for a while after it is seen, before the repair. The 3 s pause at
      // the end of the loop likewise gives some time online before the next fault.
      std::this_thread::sleep_for(2s);
      lab_->Desfaz(lab::Falha::EnlaceRoteadorInternet);
      t0 = Relogio::now();
      if (espera([](const nlohmann::json& e) { return e["online"] == true; }, 20s)) {
        n.fecha.push_back(ms(Relogio::now() - t0));
      }
      std::this_thread::sleep_for(3s);
    }
    // The list is taken once, so both sums cover the same processes; one started during the wait
    // is not counted.
    const std::vector<pid_t> wine =
        prefixo_ ? processosDoWine(prefixo_->pasta().string(), pid_) : std::vector<pid_t>();
    auto somaWine = [&] {
      double s = 0;
      for (pid_t p : wine)
        s += cpuMs(p);
      return s;
    };
    // The counters run from each process's start, so the difference leaves out the CPU spent on
    // starting up and on the faults.
    const double antes = cpuMs(pid_), antesWine = somaWine();
    std::this_thread::sleep_for(std::chrono::minutes(minutos));
    n.cpu = cpuMs(pid_) - antes;
    n.cpuWine = somaWine() - antesWine;
    return n;
  }

 private:
  static double ms(Relogio::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
  }
  // Asks the program for its state, through Ate with a 20 ms interval, until condicao holds or
  // limite runs out. A missing port file, a failed request, another status or a bad body all count
  // as "not yet", so this can be called while the program is still starting. The answer leaves the
  // lambda through ok.
  template <class F>
  bool espera(F condicao, std::chrono::seconds limite) {
    bool ok = false;
    lab_->Em(lab_->Casa(), [&] {
      ok = Ate(
          [&] {
            // Port and key are read again at each try, since the files may not exist on the first
            // ones.
            const std::string porta = le(dados_ / "porta.txt");
            if (porta.empty()) return false;
            httplib::Client c("127.0.0.1", std::atoi(porta.c_str()));
            c.set_read_timeout(2, 0);
            auto r = c.Get("/api/estado", httplib::Headers{{"X-Token", le(dados_ / "chave.txt")}});
            if (!r || r->status != 200) return false;
            // With exceptions turned off, a body that isn't JSON gives a discarded value, which
            // is_object rejects before condicao indexes it.
            const auto e = nlohmann::json::parse(r->body, nullptr, false);
            return e.is_object() && condicao(e);
          },
          limite, 20ms);
    });
    return ok;
  }

  std::unique_ptr<lab::Lab> lab_;
  fs::path dados_;
  const PrefixoWine* prefixo_;
  pid_t pid_ = -1;
};

// Strips into a temporary copy, so the built program keeps its symbols and the size is that of the
// stripped file. The strip tool is a parameter because the Windows program needs the one from its
// own toolchain.
uintmax_t tamanhoSemSimbolos(const std::string& programa, const std::string& strip) {
  PastaTemporaria t;
  const fs::path saida = t / "programa";
  roda({strip, "-o", saida.string(), programa}, {"PATH=/usr/bin:/bin"}, 60s);
  std::error_code ec;
  return fs::file_size(saida, ec);
}

void relata(const char* nome, const Numeros& n, int minutos, uintmax_t tamanho) {
  std::printf("%s\n  outage opened after the fault: %s\n  closed after the repair: %s\n", nome,
              mediana(n.abre).c_str(), mediana(n.fecha).c_str());
  std::printf("  CPU over %d min online: %.0f ms", minutos, n.cpu);
  if (n.cpuWine > 0) std::printf(" (+ %.0f ms in Wine's server and services)", n.cpuWine);
  // MB here means a million bytes: 2,500,000 bytes print as 2.50 MB.
  std::printf("\n  program as shipped: %.2f MB\n", static_cast<double>(tamanho) / 1e6);
}

}  // namespace
}  // namespace tarvex::teste

int main(int argc, char** argv) {
  using namespace tarvex::teste;
  const int faltas = argc > 1 ? std::atoi(argv[1]) : 20;
  const int minutos = argc > 2 ? std::atoi(argv[2]) : 5;
  const fs::path exe = TARVEX_PROGRAMA_WINDOWS;
  if (!fs::exists(exe)) {
    std::fprintf(stderr, "sem %s: build the windows preset first\n", exe.c_str());
    return 1;
  }

  // Each measurement has its own block, so the first program is killed and its lab gone before the
  // second starts. Inside each block m is declared last and thus destroyed first, while the folder
  // and prefix it uses still exist.
  Numeros linux, windows;
  {
    PastaTemporaria casa;
    Medicao m({TARVEX_PROGRAMA, "--login"}, AmbienteDaCasa(casa.caminho()),
              casa / ".local/share/Tarvex", nullptr);
    linux = m.mede(faltas, minutos);
  }
  {
    PrefixoWine prefixo;
    PastaTemporaria casa;
    prefixo.documentosEm(casa / "Documents");
    prefixo.locaisEm(casa / "Local");  // where the Windows program keeps porta.txt and chave.txt
    Medicao m({"wine", exe.string(), "--login"}, prefixo.ambiente(), casa / "Local", &prefixo);
    windows = m.mede(faltas, minutos);
  }
  std::printf("%d uplink faults each, polled every 20 ms\n", faltas);
  relata("Linux (tarvex)", linux, minutos, tamanhoSemSimbolos(TARVEX_PROGRAMA, "strip"));
  relata("Windows under Wine (tarvex.exe)", windows, minutos,
         tamanhoSemSimbolos(exe.string(), "x86_64-w64-mingw32-strip"));
  return 0;
}
