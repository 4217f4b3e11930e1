// "config.json" as the user (or anything) may have left it: whatever is read must be written
// back in a form that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  tarvex::Config c;
  tarvex::LeConfig(std::string_view(reinterpret_cast<const char*>(dados), tamanho), c);
  std::string escrito = tarvex::EscreveConfig(c);
  tarvex::Config d;
  tarvex::LeConfig(escrito, d);
  if (tarvex::EscreveConfig(d) != escrito) std::abort();
  return 0;
}
