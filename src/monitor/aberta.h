#pragma once

#include <string>
#include <vector>

#include "base/instante.h"
#include "monitor/papeis.h"

namespace tarvex {

// The open outage.
struct aberta {
  Instante inicio;
  std::vector<std::string> causas;  // in the order first seen, each once; the first is the cause
  std::string rede;                 // the network name last read when it opened
  std::string sinal;                // the signal percentage then, digits or empty
  bool vpn = false;                 // a VPN carried the traffic when it opened
  bool foraDaVpn = false;  // and outside it the internet answered then: the VPN's own failure
  aparelhos ap;
  // The operator's first hop when it opened (empty: unknown), and how it answered in the
  // outage's cycles while the internet did not.
  std::string salto{};
  int saltoRespondeu = 0, saltoCalou = 0;
};

}  // namespace tarvex
