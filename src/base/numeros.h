#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

namespace tarvex {

// A decimal 64-bit integer with an optional sign and nothing else around it.
inline std::optional<int64_t> LeInt64(std::string_view texto) {
  if (!texto.empty() && texto[0] == '+') {
    texto.remove_prefix(1);
    if (!texto.empty() && texto[0] == '-') return std::nullopt;
  }
  int64_t valor = 0;
  auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), valor);
  if (texto.empty() || erro != std::errc() || fim != texto.data() + texto.size()) {
    return std::nullopt;
  }
  return valor;
}

}  // namespace tarvex
