// The desktop tests' lab: the room relay on the lab's internet host, and the test itself (a
// python3 program that brings up the display, the buses and the programs) in the lab's home.
// The test asks for a fault by writing "falha" or "repara" on its fd 3 and waits for "ok" on
// its fd 4.
//
//   lab_desktop TESTE.py ARTEFATOS
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "apoio/processo.h"
#include "lab/lab.h"

namespace {

constexpr const char* kRelay = "10.200.3.1:8765";

// The variables the test needs from here; everything else it sets itself.
std::vector<std::string> ambiente(const std::string& artefatos) {
  std::vector<std::string> amb = {
      "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
      "TZ=America/Sao_Paulo",
      std::string("TARVEX_PROGRAMA=") + TARVEX_PROGRAMA,
      std::string("TARVEX_ALVOS=") + tarvex::lab::kAlvosLab,
      std::string("TARVEX_SERVIDOR=ws://") + kRelay,
      "TARVEX_ARTEFATOS=" + artefatos,
  };
  for (const char* v : {"HOME", "TMPDIR", "LANG"}) {
    if (const char* x = std::getenv(v)) amb.push_back(std::string(v) + "=" + x);
  }
  return amb;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "uso: %s TESTE.py ARTEFATOS\n", argv[0]);
    return 2;
  }
  std::string erro;
  auto lab = tarvex::lab::Lab::Cria(erro);
  if (!lab) {
    std::fprintf(stderr, "lab: %s\n", erro.c_str());
    return 1;
  }
  pid_t relay = -1, teste = -1;
  lab->Em(lab->Internet(), [&] {
    relay = tarvex::teste::Inicia(
        {TARVEX_RELAY, "--escuta", kRelay, "--intervalo", "1s", "--folga", "1s"},
        {"PATH=/usr/bin:/bin"}, "/dev/null");
  });
  int pedidos[2], respostas[2];
  if (relay < 0 || ::pipe2(pedidos, O_CLOEXEC) != 0 || ::pipe2(respostas, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "relay não iniciou\n");
    return 1;
  }
  lab->Em(lab->Casa(), [&] {
    teste = tarvex::teste::Inicia({tarvex::teste::Python(), argv[1]}, ambiente(argv[2]), {},
                                  pedidos[1], respostas[0]);
  });
  ::close(pedidos[1]);
  ::close(respostas[0]);

  // Faults on request, until the test closes its end.
  std::thread controle([&] { tarvex::lab::AtendePedidos(*lab, pedidos[0], respostas[1]); });

  int st = 0, codigo = 1;
  if (teste > 0 && ::waitpid(teste, &st, 0) == teste && WIFEXITED(st)) codigo = WEXITSTATUS(st);
  controle.join();
  ::close(pedidos[0]);
  ::close(respostas[1]);
  ::kill(relay, SIGKILL);
  ::waitpid(relay, nullptr, 0);
  return codigo;
}
