#pragma once

// ICMPv6 echo for the probes, in the same modes as IPv4's (sondas_linux.h).
#include <netinet/in.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/sondas_linux.h"

namespace tarvex {

// The socket address of an IPv6 text; a zone names the interface (by name or number), which a
// link-local address needs. None when it does not read or the interface does not exist.
std::optional<sockaddr_in6> enderecoSocket6(std::string_view texto);

int pingUmModo6(ModoIcmp modo, const std::string& endereco, std::chrono::milliseconds limite);
// IPv6 addresses only; empty texts and "sem-gateway" give -2, what does not read -1.
std::vector<int> pingarModo6(ModoIcmp modo, const std::vector<std::string>& enderecos,
                             std::chrono::milliseconds limite);

}  // namespace tarvex
