#pragma once
// Parsing of payloads and small documents: like nlohmann::json::parse, but a member
// name given twice in one object is refused instead of silently taking the last value, and
// so is nesting deeper than kMaxJsonDepth (a DOM of 30 MB of "[" takes gigabytes; nothing
// we read is more than a few levels deep).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "core/base/result.h"

namespace tessary {

using Json = nlohmann::json;

inline constexpr int kMaxJsonDepth = 32;
inline constexpr const char* kJsonTooDeepText = "JSON nested too deeply";

Result<Json> parse_json(std::string_view text);

// A JSON integer that fits a signed 64-bit value; nullopt for anything else (a fraction,
// a larger number, another type).
std::optional<int64_t> json_int64(const Json& v);

// Human-readable JSON type name for error texts ("a string", "null", ...).
const char* json_type_name(const Json& v);

}  // namespace tessary
