#pragma once

#include <concepts>
#include <nlohmann/json.hpp>
#include <string>

namespace tarvex {

// A reply body as the pages expect it: compact, "<", ">", "&", U+2028 and U+2029 escaped,
// invalid UTF-8 replaced, and a line feed at the end. Object keys come out in byte order.
std::string RespostaJSON(const nlohmann::json& valor);

// The same encoding for a value built as nlohmann::ordered_json: every object keeps its keys in
// insertion order (records whose fields keep their order). A template so that a braced list
// still means the sorted kind above.
template <std::same_as<nlohmann::ordered_json> Json>
std::string RespostaJSON(const Json& valor);

}  // namespace tarvex
