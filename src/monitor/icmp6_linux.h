#pragma once

// ICMPv6 echo on Linux sockets, beside icmp_linux.h; shared by the probes and the helper.
#include <netinet/in.h>

#include <chrono>
#include <vector>

#include "monitor/icmp_linux.h"

namespace tarvex {

// An ICMPv6 socket of that kind (the ping socket obeys the same ping_group_range as IPv4's),
// or -1 with errno set. A raw one sees only echo replies.
int abreIcmp6(TipoIcmp tipo);

// One echo request carrying "tarvex" to each address, all on fd, waited for together until
// every one has replied or the limit has passed: round-trip times in whole milliseconds, -1 for
// no reply in time or a request that could not be sent.
std::vector<int> ecoIcmp6(int fd, TipoIcmp tipo, const std::vector<sockaddr_in6>& alvos,
                          std::chrono::milliseconds limite);

}  // namespace tarvex
