#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// ICMP echo on Linux sockets; shared by the probes and the tarvex-ping helper.
namespace tarvex {

enum class TipoIcmp {
  Datagrama,  // unprivileged ping socket, where net.ipv4.ping_group_range allows it
  Bruto,      // raw socket, needs CAP_NET_RAW
};

// The request data of every echo, without terminator.
inline constexpr std::string_view kCargaIcmp = "tarvex";
// 16 random bits for identifiers and sequence numbers.
uint16_t aleatorio16();
// The longest wait the tarvex-ping helper accepts in a request, in milliseconds.
inline constexpr long kLimiteAjudanteMs = 10000;
// The raw socket's option of the ICMP types it drops (ICMP_FILTER of <linux/icmp.h>, which
// clashes with glibc's headers).
inline constexpr int kFiltroIcmp = 1;

// A socket of that kind, or -1 with errno set.
int abreIcmp(TipoIcmp tipo);

// Ties a socket to one interface, whatever the routing tables prefer (a VPN's routes): what it
// sends leaves by that interface's own routes. An empty name leaves it free. False on failure,
// and for a name the kernel would not give an interface (over 15 characters, '/', ':', spaces).
bool prendeInterface(int fd, const std::string& interface);

// Sends one echo request carrying "tarvex" to each address (network byte order) on fd and
// waits until every one has replied or the limit has passed. Round-trip times in whole
// milliseconds (0 below one); -1 for no reply in time or a request that could not be sent.
std::vector<int> ecoIcmp(int fd, TipoIcmp tipo, const std::vector<uint32_t>& alvos,
                         std::chrono::milliseconds limite);

// Sends one echo request carrying "tarvex" with that identifier (raw sockets; datagram sockets
// put their own) and sequence number; false when it could not be sent.
bool enviaEco(int fd, uint32_t alvo, uint16_t id, uint16_t seq);

}  // namespace tarvex
