#pragma once
// Parsing of payloads and small documents: like nlohmann::json::parse, but a member
// name given twice in one object is refused instead of silently taking the last value.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "core/base/result.h"

namespace tessary {

using Json = nlohmann::json;

Result<Json> parse_json(std::string_view text);

// A JSON integer that fits a signed 64-bit value; nullopt for anything else (a fraction,
// a larger number, another type).
std::optional<int64_t> json_int64(const Json& v);

// Human-readable JSON type name for error texts ("a string", "null", ...).
const char* json_type_name(const Json& v);

}  // namespace tessary
