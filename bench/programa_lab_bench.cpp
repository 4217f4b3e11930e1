// The whole program online in the lab, beside fping pinging the same addresses once a second
// for the same minutes: CPU time (user + system of all threads, from /proc/<pid>/stat) over the
// same window, and the program's resident memory and threads each minute. No update service is
// set unless given (TARVEX_ATUALIZAR=...): without one the program never opens its HTTP client.
// With --pernas=N, the first N of the legs (the operator's first hop, then the two IPv6 internet
// addresses) for a build that does not ping them itself: fping pings them too, and a thread of this
// bench pings them with the program's own probe at the monitor's pace, its CPU time added to the
// program's. A leg pinged on its own costs more than one more address in the monitor's batch, so
// the sum is the program's figure at most. With --pernas-fping=N only fping gets them: for a
// program that pings those legs itself. With --atualizacao, an update service over https on the
// internet host (openssl s_server with a certificate made for the run, trusted through
// SSL_CERT_FILE, and a manifest signed with the test key), and the test build of the program, which
// trusts that key: its checks go there. Run as root:
//   bench_programa_lab [minutes=10] [--pernas=N | --pernas-fping=N] [--atualizacao]
//                      [NAME=value for the program...]
// TARVEX_BENCH_PROGRAMA names another build of the program (its tarvex-ping beside it).
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
#include "apoio/pasta_temporaria.h"
#include "apoio/processo.h"
#include "lab/lab.h"
#include "monitor/monitor.h"
#include "monitor/sondas.h"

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

// The legs beside the router and the two internet addresses: the operator's first hop and the
// two IPv6 internet addresses (the lab's IPv6 path is laid for them).
const std::vector<std::string> kPernas = {kOperadora1, kAlvo6a, kAlvo6b};

double cpuDestaTarefaMs() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Pings the legs as the monitor paces its cycles until parar, adding its CPU time to ms.
void pingaPernas(const std::vector<std::string>& pernas, const std::atomic<bool>& parar,
                 std::atomic<double>& ms) {
  while (!parar) {
    const double antes = cpuDestaTarefaMs();
    pingarPadrao(pernas, Monitor::kLimitePing);
    ms = ms + (cpuDestaTarefaMs() - antes);
    std::this_thread::sleep_for(Monitor::kEsperaCiclo);
  }
}

// The update service: a certificate for the internet host's first address and a manifest of the
// running version signed with the test build's key, served by openssl s_server. Its pid, or -1;
// the program's environment gets its address and the certificate.
pid_t serveAtualizacao(const Lab& lab, const fs::path& pasta, std::vector<std::string>& ambiente) {
  const fs::path www = pasta / "www";
  fs::create_directories(www);
  std::ofstream(www / "versao.json") << R"({"versao":"1.10.1","notas":""})";
  const std::string cert = (pasta / "cert.pem").string(), chave = (pasta / "chave.pem").string();
  const std::string host = kAlvo1;
  if (std::system(("openssl dgst -sha256 -sign '" TARVEX_CHAVE_TESTE "' -out '" +
                   (www / "versao.json.sig").string() + "' '" + (www / "versao.json").string() +
                   "'")
                      .c_str()) != 0 ||
      std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
                   "-subj /CN=" +
                   host + " -addext subjectAltName=IP:" + host + " -keyout " + chave + " -out " +
                   cert + " 2>/dev/null")
                      .c_str()) != 0) {
    return -1;
  }
  pid_t servidor = -1;
  lab.Em(lab.Internet(), [&] {
    servidor =
        teste::Inicia({"sh", "-c",
                       "cd '" + www.string() + "' && exec openssl s_server -quiet -WWW " +
                           "-accept " + host + ":8443 -cert '" + cert + "' -key '" + chave + "'"},
                      {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}, (pasta / "servidor.txt").string());
  });
  ambiente.push_back("TARVEX_ATUALIZAR=https://" + host + ":8443/");
  ambiente.push_back("SSL_CERT_FILE=" + cert);
  return servidor;
}

int roda(int minutos, size_t numPernas, bool pernasDaBancada, bool atualizacao,
         const std::vector<std::string>& mais) {
  std::string erro;
  auto lab = Lab::Cria(erro);
  if (!lab) {
    std::fprintf(stderr, "laboratório: %s\n", erro.c_str());
    return 1;
  }
  const std::vector<std::string> pernas(kPernas.begin(),
                                        kPernas.begin() + std::min(numPernas, kPernas.size()));
  if (pernas.size() > 1) {
    if (Erro e = lab->LigaIpv6()) {
      std::fprintf(stderr, "laboratório: %s\n", e->c_str());
      return 1;
    }
  }
  // Only the test build trusts a key whose private half is at hand.
  const char* outro = std::getenv("TARVEX_BENCH_PROGRAMA");
  const std::string programaBin = outro && *outro ? outro
                                  : atualizacao   ? TARVEX_PROGRAMA_TESTE
                                                  : TARVEX_PROGRAMA;
  teste::PastaTemporaria casa;
  const std::string r = casa.caminho().string();
  const fs::path dados = casa / ".local/share/Tarvex";
  std::vector<std::string> ambiente = teste::AmbienteDaCasa(casa.caminho());
  ambiente.insert(ambiente.end(),
                  {std::string("TARVEX_ALVOS=") + kAlvosLab, "TARVEX_SERVIDOR=ws://127.0.0.1:9",
                   std::string("TARVEX_ALVOS6=") + kAlvos6Lab});
  ambiente.insert(ambiente.end(), mais.begin(), mais.end());
  pid_t servidor = -1;
  if (atualizacao && (servidor = serveAtualizacao(*lab, casa.caminho(), ambiente)) < 0) {
    std::fprintf(stderr, "não servi as atualizações\n");
    return 1;
  }

  pid_t programa = -1, fping = -1;
  bool pronto = false;
  std::atomic<bool> pararPernas{false};
  std::atomic<double> msPernas{0};
  std::thread tarefaPernas;
  Erro e = lab->Em(lab->Casa(), [&] {
    programa = teste::Inicia({programaBin, "--login"}, ambiente, r + "/saida.txt");
    for (int i = 0; i < 300 && !pronto; ++i) {
      pronto = online(dados);
      if (!pronto) std::this_thread::sleep_for(100ms);
    }
    // The same addresses the program pings each cycle: the gateway, two on the internet, and
    // the legs.
    std::vector<std::string> argv = {"fping", "-q", "-l", "-p", "1000", kGateway, kAlvo1, kAlvo2};
    argv.insert(argv.end(), pernas.begin(), pernas.end());
    fping = teste::Inicia(argv, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}, r + "/fping.txt");
  });
  if (!e && !pernas.empty() && pernasDaBancada) {
    // A thread of its own that enters the home, as the monitor's does.
    tarefaPernas = std::thread(
        [&] { lab->Em(lab->Casa(), [&] { pingaPernas(pernas, pararPernas, msPernas); }); });
  }
  int status = 0;
  if (e || !pronto || programa < 0 || fping < 0) {
    std::fprintf(stderr, "não ficou online: %s\n%s\n", e ? e->c_str() : "",
                 le(r + "/saida.txt").c_str());
    status = 1;
  } else {
    std::this_thread::sleep_for(2s);
    const double p0 = cpuMs(programa), f0 = cpuMs(fping), l0 = msPernas;
    std::printf("online; %zu addresses; %s\n", 3 + pernas.size(), memoria(programa).c_str());
    std::fflush(stdout);
    for (int m = 1; m <= minutos; ++m) {
      std::this_thread::sleep_for(60s);
      const double p = cpuMs(programa) - p0, f = cpuMs(fping) - f0, l = msPernas - l0;
      std::string comPernas;
      if (!pernas.empty() && pernasDaBancada) {
        char t[64];
        std::snprintf(t, sizeof t, " + legs %.0f ms", l);
        comPernas = t;
      }
      std::printf("%2d min: tarvex %.0f ms CPU%s, fping %.0f ms CPU (%.2fx); %s\n", m, p,
                  comPernas.c_str(), f, f > 0 ? (p + l) / f : 0.0, memoria(programa).c_str());
      std::fflush(stdout);
    }
  }
  pararPernas = true;
  if (tarefaPernas.joinable()) tarefaPernas.join();
  for (pid_t pid : {programa, fping, servidor}) {
    if (pid <= 0) continue;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  return status;
}

}  // namespace
}  // namespace tarvex::lab

int main(int argc, char** argv) {
  // Further arguments go into the program's environment (NOME=valor), but the options.
  size_t pernas = 0;
  bool pernasDaBancada = true, atualizacao = false;
  std::vector<std::string> mais;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.starts_with("--pernas=")) {
      pernas = static_cast<size_t>(std::max(0, std::atoi(a.c_str() + 9)));
    } else if (a.starts_with("--pernas-fping=")) {
      pernas = static_cast<size_t>(std::max(0, std::atoi(a.c_str() + 15)));
      pernasDaBancada = false;
    } else if (a == "--atualizacao") {
      atualizacao = true;
    } else {
      mais.push_back(a);
    }
  }
  return tarvex::lab::roda(argc > 1 ? std::atoi(argv[1]) : 10, pernas, pernasDaBancada, atualizacao,
                           mais);
}
