#include <errno.h>
#include <sys/random.h>

#include <cstdio>
#include <cstdlib>

#include "base/aleatorio.h"

namespace tarvex {

// Straight from the kernel: asking the crypto library for a first key would initialise all of
// it (megabytes of its pages) in a program that may never open a room.
std::string BytesAleatorios(size_t n) {
  std::string saida(n, '\0');
  size_t feitos = 0;
  while (feitos < n) {
    ssize_t r = ::getrandom(saida.data() + feitos, n - feitos, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      std::fputs("tarvex: sem fonte aleatória criptográfica\n", stderr);
      std::abort();
    }
    feitos += static_cast<size_t>(r);
  }
  return saida;
}

}  // namespace tarvex
