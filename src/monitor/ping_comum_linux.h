#pragma once

// What the IPv4 and the IPv6 pings share on Linux.
#include <sys/socket.h>

#include <chrono>
#include <string_view>
#include <vector>

namespace tarvex {

// The time of a TCP handshake on a fresh non-blocking socket fd to destino (the caller owns fd
// and closes it); a refusal proves the host is there as well. -1 when nothing answered within the
// limit.
int tempoDeHandshake(int fd, const sockaddr* destino, socklen_t tamanho,
                     std::chrono::milliseconds limite);

// The helper's standard output for n addresses: a line each, milliseconds or -1; what does not
// read, or is missing, is -1.
std::vector<int> respostasDoAjudante(std::string_view saida, size_t n);

}  // namespace tarvex
