#pragma once

#include "base/instante.h"

namespace tarvex {

// One ping sample. Ping values: milliseconds when 0 or more, -1 no reply, -2 not tested.
struct Amostra {
  Instante T;      // when the test that produced it began
  int Rot = -2;    // the router (default gateway)
  int Net = -2;    // the best of the internet addresses
  int Salto = -2;  // the operator's first hop, when one was known and pinged
};

}  // namespace tarvex
