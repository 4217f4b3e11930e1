/*
 * Fills a string with bytes from the system's preferred generator, or aborts when that fails.
 */
#include <windows.h>
// after windows.h
#include <bcrypt.h>

#include <cstdio>
#include <cstdlib>

#include "base/aleatorio.h"

namespace tarvex {

std::string BytesAleatorios(size_t n) {
  std::string saida(n, '\0');
  // Asking for zero bytes skips the call; the null provider is what the system-preferred flag
  // requires.
  if (n > 0 && BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(saida.data()),
                               static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
    std::fputs("tarvex: sem fonte aleatória criptográfica\n", stderr);
    std::abort();
  }
  return saida;
}

}  // namespace tarvex
