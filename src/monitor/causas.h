#pragma once

#include <string>

#include "base/instante.h"
#include "monitor/aberta.h"
#include "monitor/motivo.h"
#include "records/causa.h"
#include "records/queda.h"

namespace tarvex {

// The note of an outage that the VPN itself caused.
inline constexpr char kNotaForaDaVpn[] = "fora da VPN a internet funcionava";

// What one probe test saw while the internet did not answer. A device entry is absent when its
// address is unknown or equal to the gateway; present ones hold a ping result.
struct VistoNoTeste {
  bool roteadorCaiu = false;  // the router is pinged and did not answer
  bool temModem = false;
  int modem = -2;
  bool temRepetidor = false;
  int repetidor = -2;
};

// The first cause of a dead internet, by the role of the current network.
std::string causaDoTeste(const std::string& papel, const VistoNoTeste& visto);

// The outage record of a closing, before it is written: end, cause refined by what is known at
// the end (the VPN failing while the internet answered outside it, a VPN reconnecting, another
// network, a weak signal) and notes. redeAtual is the network name read at the end (empty for a
// closing with a reason); vpn tells whether a VPN carried the traffic at the start or now.
Queda fechamento(const aberta& o, const Instante& fim, MotivoFecho motivo,
                 const std::string& redeAtual, bool vpn);

// The explanation sentence of a cause, or empty for a cause it does not know.
std::string detalheQueda(const std::string& causa, const aberta& o, const std::string& redeAtual,
                         int64_t segundos);

}  // namespace tarvex
