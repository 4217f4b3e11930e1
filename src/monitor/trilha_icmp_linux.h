#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "monitor/icmp_linux.h"
#include "monitor/sondas_linux.h"
#include "monitor/trilha.h"

// The path's probes on Linux sockets; shared by the program and the tarvex-ping helper.
namespace tarvex {

// Echo requests toward destino (network byte order) with TTL 1 to kMaxSaltos, kSondasPorSalto
// each, all sent at once. A ping socket per probe reads the hop back from its error queue
// (IP_RECVERR: the ICMP time-exceeded's sender); a raw socket reads every reply itself and
// matches the request quoted inside. Waits until every TTL up to the destination has answered
// or the limit has passed. Empty when no probe could be sent.
std::vector<Salto> tracaIcmp(TipoIcmp tipo, uint32_t destino, std::chrono::milliseconds limite);
// The same on a raw socket already open (the helper's, opened before it let its privilege go).
std::vector<Salto> tracaNoBruto(int fd, uint32_t destino, std::chrono::milliseconds limite);

// tracaCaminho through that mode (Automatico: the one pings would use); nothing for Tcp.
std::vector<Salto> tracaCaminhoModo(ModoIcmp modo, const std::string& destino);

}  // namespace tarvex
