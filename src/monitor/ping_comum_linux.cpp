/*
 * Times a TCP handshake by a non-blocking connect and a poll for its outcome, and turns the ping
 * helper's text into one number per address, with -1 wherever there is no usable answer.
 */
#include "monitor/ping_comum_linux.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace tarvex {

int tempoDeHandshake(int fd, const sockaddr* destino, socklen_t tamanho,
                     std::chrono::milliseconds limite) {
  using Relogio = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  const auto inicio = Relogio::now();
  const auto prazo = inicio + limite;
  int erro = 0;
  if (::connect(fd, destino, tamanho) != 0) {
    erro = errno;
    if (erro == EINPROGRESS) {
      // Stays the result unless poll reports the socket ready; SO_ERROR then overwrites it, with 0
      // for a completed handshake.
      erro = ETIMEDOUT;
      while (true) {
        // Rounded up, so a remainder of 0.4 ms polls for 1 ms instead of ending early at 0.
        auto resta = std::chrono::ceil<milliseconds>(prazo - Relogio::now()).count();
        if (resta <= 0) break;
        pollfd p{fd, POLLOUT, 0};
        int n = ::poll(&p, 1, static_cast<int>(resta));
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) {
          socklen_t tam = sizeof erro;
          if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &erro, &tam) != 0) erro = errno;
        }
        break;
      }
    }
  }
  const auto fim = Relogio::now();
  linger semEspera{1, 0};  // reset, not a TIME_WAIT per cycle
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &semEspera, sizeof semEspera);
  if (erro != 0 && erro != ECONNREFUSED) return -1;
  return static_cast<int>(std::chrono::duration_cast<milliseconds>(fim - inicio).count());
}

std::vector<int> respostasDoAjudante(std::string_view resto, size_t n) {
  std::vector<int> resultado(n, -1);
  for (size_t i = 0; i < n && !resto.empty(); ++i) {
    size_t fim = resto.find('\n');
    std::string linha(resto.substr(0, fim));
    char* pos = nullptr;
    long v = std::strtol(linha.c_str(), &pos, 10);
    // A line such as "12x" or "70000" leaves -1 but still uses up its position, so later results
    // stay matched to their addresses.
    if (pos != linha.c_str() && *pos == '\0' && v >= -1 && v <= 60000)
      resultado[i] = static_cast<int>(v);
    if (fim == std::string_view::npos) break;
    resto.remove_prefix(fim + 1);
  }
  return resultado;
}

}  // namespace tarvex
