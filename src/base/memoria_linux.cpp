#include <malloc.h>

#include "base/memoria.h"

namespace tarvex {

void AjustaMemoria() {
  // Setting it fixes it: glibc would otherwise raise the threshold to the size of each large
  // block freed, up to 32 MiB.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

}  // namespace tarvex
