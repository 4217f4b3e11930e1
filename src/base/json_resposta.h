#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace tarvex {

// A reply body as the pages expect it: compact, object keys in byte order, "<", ">", "&",
// U+2028 and U+2029 escaped, invalid UTF-8 replaced, and a line feed at the end.
std::string RespostaJSON(const nlohmann::json& valor);

}  // namespace tarvex
