#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <initializer_list>

#include "core/termino.h"

namespace tarvex {

namespace {

// The termination signals become a byte on a pipe that one watcher reads. A handler, not a
// blocked mask: libraries start threads of their own before main (the web engine's does), and
// a signal delivered to one of those would end the process unannounced.
int tuboSinais[2] = {-1, -1};

extern "C" void aoSinalDeFim(int) {
  const int salvo = errno;
  const char c = 1;
  [[maybe_unused]] ssize_t n = ::write(tuboSinais[1], &c, 1);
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

void esperaPedidoDeFim() {
  while (tuboSinais[0] < 0)
    ::pause();
  char c;
  while (::read(tuboSinais[0], &c, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace tarvex
