// The whole program online in the lab, beside fping pinging the same three addresses once a
// second for the same minutes: CPU time (user + system of all threads, from /proc/<pid>/stat)
// over the same window, and the program's resident memory and threads each minute. No update
// service is set, as in a build without one: the program never opens its HTTP client.
// Run as root: bench_programa_lab [minutes=10] [NAME=value for the program's environment...]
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

#include "apoio/casa.h"
#include "apoio/pasta_temporaria.h"
#include "apoio/processo.h"
#include "lab/lab.h"

namespace tarvex::lab {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string le(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// User plus system time of the whole process, all threads, in milliseconds.
double cpuMs(pid_t pid) {
  std::string stat = le("/proc/" + std::to_string(pid) + "/stat");
  size_t fim = stat.rfind(')');
  if (fim == std::string::npos) return -1;
  std::istringstream campos(stat.substr(fim + 2));
  std::string c;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && campos >> c; ++i) {
    if (i == 14) utime = std::atol(c.c_str());
    if (i == 15) stime = std::atol(c.c_str());
  }
  return 1000.0 * static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string memoria(pid_t pid) {
  std::istringstream status(le("/proc/" + std::to_string(pid) + "/status"));
  std::string linha, r;
  while (std::getline(status, linha)) {
    if (linha.starts_with("VmRSS") || linha.starts_with("VmHWM") || linha.starts_with("Threads")) {
      r += linha + "  ";
    }
  }
  return r;
}

bool online(const fs::path& dados) {
  std::string porta = le(dados / "porta.txt"), chave = le(dados / "chave.txt");
  if (porta.empty()) return false;
  httplib::Client c("127.0.0.1", std::atoi(porta.c_str()));
  c.set_read_timeout(2, 0);
  auto r = c.Get("/api/estado", httplib::Headers{{"X-Token", chave}});
  if (!r || r->status != 200) return false;
  auto e = nlohmann::json::parse(r->body, nullptr, false);
  return e.is_object() && e["online"] == true;
}

int roda(int minutos, const std::vector<std::string>& mais) {
  std::string erro;
  auto lab = Lab::Cria(erro);
  if (!lab) {
    std::fprintf(stderr, "laboratório: %s\n", erro.c_str());
    return 1;
  }
  teste::PastaTemporaria casa;
  const std::string r = casa.caminho().string();
  const fs::path dados = casa / ".local/share/Tarvex";
  std::vector<std::string> ambiente = teste::AmbienteDaCasa(casa.caminho());
  ambiente.insert(ambiente.end(),
                  {std::string("TARVEX_ALVOS=") + kAlvosLab, "TARVEX_SERVIDOR=ws://127.0.0.1:9"});
  ambiente.insert(ambiente.end(), mais.begin(), mais.end());

  pid_t programa = -1, fping = -1;
  bool pronto = false;
  Erro e = lab->Em(lab->Casa(), [&] {
    programa = teste::Inicia({TARVEX_PROGRAMA, "--login"}, ambiente, r + "/saida.txt");
    for (int i = 0; i < 300 && !pronto; ++i) {
      pronto = online(dados);
      if (!pronto) std::this_thread::sleep_for(100ms);
    }
    // The same addresses the program pings each second: the gateway and two on the internet.
    fping = teste::Inicia({"fping", "-q", "-l", "-p", "1000", kGateway, kAlvo1, kAlvo2},
                          {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}, r + "/fping.txt");
  });
  int status = 0;
  if (e || !pronto || programa < 0 || fping < 0) {
    std::fprintf(stderr, "não ficou online: %s\n%s\n", e ? e->c_str() : "",
                 le(r + "/saida.txt").c_str());
    status = 1;
  } else {
    std::this_thread::sleep_for(2s);
    const double p0 = cpuMs(programa), f0 = cpuMs(fping);
    std::printf("online; %s\n", memoria(programa).c_str());
    for (int m = 1; m <= minutos; ++m) {
      std::this_thread::sleep_for(60s);
      const double p = cpuMs(programa) - p0, f = cpuMs(fping) - f0;
      std::printf("%2d min: tarvex %.0f ms CPU, fping %.0f ms CPU (%.2fx); %s\n", m, p, f,
                  f > 0 ? p / f : 0.0, memoria(programa).c_str());
      std::fflush(stdout);
    }
  }
  for (pid_t pid : {programa, fping}) {
    if (pid <= 0) continue;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  return status;
}

}  // namespace
}  // namespace tarvex::lab

int main(int argc, char** argv) {
  // Further arguments go into the program's environment (NOME=valor).
  return tarvex::lab::roda(argc > 1 ? std::atoi(argv[1]) : 10,
                           std::vector<std::string>(argv + std::min(argc, 2), argv + argc));
}
