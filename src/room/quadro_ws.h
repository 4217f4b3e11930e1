#pragma once

#include <cstdint>

namespace tarvex {

// The WebSocket frame's words, shared by the room's client and the relay that serves it.
enum OpcodeWS : uint8_t {
  kOpContinuacao = 0,
  kOpTexto = 1,
  kOpBinario = 2,
  kOpFechamento = 8,
  kOpPing = 9,
  kOpPong = 10,
};

// Close codes: the normal one, and those the relay sends when a member breaks the rules.
inline constexpr uint16_t kFechaNormal = 1000;
inline constexpr uint16_t kFechaSaindo = 1001;
inline constexpr uint16_t kFechaProtocolo = 1002;
inline constexpr uint16_t kFechaTextoInvalido = 1007;
inline constexpr uint16_t kFechaGrandeDemais = 1009;
inline constexpr uint16_t kFechaTenteDepois = 1013;

// The only protocol version there is, asked for and checked.
inline constexpr char kVersaoWS[] = "13";

}  // namespace tarvex
