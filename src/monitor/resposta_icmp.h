#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

// Reading what comes back to an echo request: from any host on the way, so hostile until checked.
namespace tarvex {

// ICMP message types read back.
inline constexpr uint8_t kIcmpEco = 0;             // echo reply: the destination answered
inline constexpr uint8_t kIcmpInalcancavel = 3;    // destination unreachable, from a router
inline constexpr uint8_t kIcmpPedidoEco = 8;       // echo request, ours inside an error
inline constexpr uint8_t kIcmpTempoEsgotado = 11;  // time exceeded in transit

// A reply to one of our echo requests.
struct RespostaIcmp {
  uint8_t tipo = 0;     // kIcmpEco, kIcmpTempoEsgotado or kIcmpInalcancavel
  uint32_t origem = 0;  // the IPv4 source of the reply (network byte order): who answered
  uint16_t id = 0;      // of the echo request it answers (inside the error for errors)
  uint16_t seq = 0;
};

// A whole IPv4 packet as a raw ICMP socket reads it: an echo reply, or a time-exceeded or
// unreachable error that quotes an echo request of ours. None for anything else, short or
// malformed.
std::optional<RespostaIcmp> leRespostaIcmp(const uint8_t* pacote, size_t tamanho);

// The sequence number of the echo request at the start of `icmp` (the ICMP header of what was
// sent, as a ping socket's error queue returns it); none when it is not one.
std::optional<uint16_t> seqDoPedido(const uint8_t* icmp, size_t tamanho);

}  // namespace tarvex
