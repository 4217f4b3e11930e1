#pragma once

// The owner of an ICMP API handle, for the files that include the ICMP API (after iphlpapi.h
// and icmpapi.h).
#include "base/alca_windows.h"

namespace tarvex {

// Not a kernel object: it has a closing call of its own.
struct RegraIcmp {
  using Tipo = HANDLE;
  static Tipo Nula() { return INVALID_HANDLE_VALUE; }
  static bool Valida(Tipo h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Fecha(Tipo h) { IcmpCloseHandle(h); }
};
using AlcaIcmp = Alca<RegraIcmp>;

}  // namespace tarvex
