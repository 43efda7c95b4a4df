#pragma once
// Parsing of payloads and small documents: like nlohmann::json::parse, but a member
// name given twice in one object is refused instead of silently taking the last value, and
// so is nesting deeper than kMaxJsonDepth (a DOM of 30 MB of "[" takes gigabytes; nothing
// we read is more than a few levels deep).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/base/result.h"

namespace tessary {

using Json = nlohmann::json;

inline constexpr int kMaxJsonDepth = 32;
inline constexpr const char* kJsonTooDeepText = "JSON nested too deeply";

Result<Json> parse_json(std::string_view text);

// The member names of one JSON object, as a reader meets them. Every reader here, whatever
// parser it runs on, refuses a name given twice in one object through this, with the text
// "duplicate field `name`".
class MemberNames {
 public:
  // Notes `name`; fails when the object already has a member of that name.
  Result<void> add(std::string_view name);
  // Starts over for another object.
  void clear();

 private:
  // A record has a dozen members, which a linear search checks faster than a hash; a
  // larger object moves to the set, so that one of 100,000 members is still read in
  // linear time.
  std::vector<std::string> few_;
  std::unordered_set<std::string> many_;
};

// A JSON integer that fits a signed 64-bit value; nullopt for anything else (a fraction,
// a larger number, another type).
std::optional<int64_t> json_int64(const Json& v);

// Human-readable JSON type name for error texts ("a string", "null", ...).
const char* json_type_name(const Json& v);

}  // namespace tessary
