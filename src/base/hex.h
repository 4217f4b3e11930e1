#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex {

// Lower-case hexadecimal of bytes.
std::string Hex(std::string_view bytes);
std::string Hex(const std::vector<uint8_t>& bytes);
// Reads hexadecimal of either case; nullopt on an odd length or a non-hex character.
std::optional<std::string> DeHex(std::string_view texto);

}  // namespace tarvex
