// The second protocol's room derivation (PBKDF2-HMAC-SHA-256, 600,000 iterations, then HKDF),
// timed with the build's own crypto: OpenSSL on Linux, BCrypt on Windows (run under Wine or on a
// real Windows). Prints the fastest, the median and the slowest of a few derivations.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "room/sala.h"

int main() {
  constexpr int kVezes = 7;
  std::vector<double> ms;
  for (int i = 0; i < kVezes; ++i) {
    auto inicio = std::chrono::steady_clock::now();
    tarvex::Sala s = tarvex::NovaSala("K7QD-M2PX-9TZA-4HWR");
    auto fim = std::chrono::steady_clock::now();
    if (s.Id != "1fef0a16f3939c07df9d61942c8f45ed") {
      std::fprintf(stderr, "derivação errada: %s\n", s.Id.c_str());
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(fim - inicio).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("NovaSala v2 (%u iterações): mínimo %.0f ms, mediana %.0f ms, máximo %.0f ms\n",
              static_cast<unsigned>(tarvex::kIteracoesV2), ms.front(), ms[kVezes / 2], ms.back());
  return 0;
}
