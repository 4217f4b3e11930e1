#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <initializer_list>

#include "core/termino.h"

namespace tarvex {

namespace {

// The termination signals become a byte on a pipe that one watcher reads (pedeSaida another). A
// handler, not a blocked mask: libraries start threads of their own before main (the web engine's
// does), and a signal delivered to one of those would end the process unannounced.
int tuboSinais[2] = {-1, -1};

constexpr char kDoSistema = 1, kDeDentro = 2;

void escreve(char c) {
  [[maybe_unused]] ssize_t n = ::write(tuboSinais[1], &c, 1);
}

extern "C" void aoSinalDeFim(int) {
  const int salvo = errno;
  escreve(kDoSistema);
  errno = salvo;
}

}  // namespace

void pegaPedidosDeFim() {
  if (::pipe2(tuboSinais, O_CLOEXEC) != 0) return;
  ::fcntl(tuboSinais[1], F_SETFL, O_NONBLOCK);
  struct sigaction acao {};
  acao.sa_handler = aoSinalDeFim;
  sigemptyset(&acao.sa_mask);
  acao.sa_flags = SA_RESTART;
  for (int s : {SIGTERM, SIGINT, SIGHUP})
    ::sigaction(s, &acao, nullptr);
}

void pedeSaida() {
  if (tuboSinais[1] >= 0) escreve(kDeDentro);
}

const char* esperaPedidoDeFim() {
  while (tuboSinais[0] < 0)
    ::pause();
  char c = kDoSistema;
  while (::read(tuboSinais[0], &c, 1) < 0 && errno == EINTR) {
  }
  return c == kDeDentro ? "saiu" : "desligou";
}

}  // namespace tarvex
