#pragma once
// Parsing of payloads and small documents: like nlohmann::json::parse, but a member
// name given twice in one object is refused instead of silently taking the last value, and
// so is nesting deeper than kMaxJsonDepth (a DOM of 30 MB of "[" takes gigabytes; nothing
// we read is more than a few levels deep).

#include <nlohmann/json.hpp>
#include <string_view>

#include "core/base/result.h"

namespace tessary {

using Json = nlohmann::json;

inline constexpr int kMaxJsonDepth = 32;
inline constexpr const char* kJsonTooDeepText = "JSON nested too deeply";

Result<Json> parse_json(std::string_view text);

// Human-readable JSON type name for error texts ("a string", "null", ...).
const char* json_type_name(const Json& v);

}  // namespace tessary
