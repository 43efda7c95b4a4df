#pragma once
// Parsing of payloads and small documents: like nlohmann::json::parse, but a member
// name given twice in one object is refused instead of silently taking the last value.

#include <nlohmann/json.hpp>
#include <string_view>

#include "core/base/result.h"

namespace tessary {

using Json = nlohmann::json;

Result<Json> parse_json(std::string_view text);

// Human-readable JSON type name for error texts ("a string", "null", ...).
const char* json_type_name(const Json& v);

}  // namespace tessary
