// The event log read for the seconds without IPv6: any bytes give stretches that are ordered
// and inside the log's own times or now.
#include <stdlib.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "records/ipv6.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "America/Sao_Paulo", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t n) {
  std::string_view bytes(reinterpret_cast<const char*>(dados), n);
  constexpr int64_t kAgora = 1'700'000'000;
  for (const tarvex::intervaloIpv6& i : tarvex::IntervalosIpv6(bytes, kAgora)) {
    if (i.ate <= i.de) abort();
    const int64_t s = tarvex::segundosSemIpv6({i}, i.de, i.ate);
    if (s != i.ate - i.de) abort();
  }
  return 0;
}
