/*
 * Parses JSON through nlohmann's callback, which sees each container and key as the parser meets
 * it, and turns duplicate names, excess depth and syntax errors into a failed Result. parse_json
 * keeps one MemberNames for each object still open, so equal names in different objects do not
 * clash. The two small helpers inspect a value that is already parsed.
 */
#include "core/base/json_strict.h"

#include <limits>

namespace tessary {

namespace {

// Thrown from the parser's callback: the only way to stop it before it builds the rest.
struct TooDeep {};

}  // namespace

std::optional<int64_t> json_int64(const Json& v) {
  // Unsigned goes first because is_number_integer is true for unsigned values too;
  // 9223372036854775808, one above the int64_t maximum, gives nullopt here instead of turning
  // negative.
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::nullopt;
}

Result<void> MemberNames::add(std::string_view name) {
  constexpr size_t kFew = 16;
  // An empty many_ means that the names are still in few_. The 17th distinct name moves the first
  // 16 over, and many_ then stays in use until clear.
  if (many_.empty()) {
    for (const std::string& seen : few_)
      if (seen == name) return fail("duplicate field `" + std::string(name) + "`");
    if (few_.size() < kFew) {
      few_.emplace_back(name);
      return ok();
    }
    many_.insert(few_.begin(), few_.end());
    few_.clear();
  }
  if (!many_.emplace(name).second) return fail("duplicate field `" + std::string(name) + "`");
  return ok();
}

void MemberNames::clear() {
  few_.clear();
  many_.clear();
}

Result<Json> parse_json(std::string_view text) {
  std::vector<MemberNames> open_objects;
  std::optional<Error> duplicate;  // the first one; the parse goes on to report bad syntax
  // `depth` counts the containers already open around the one that starts.
  auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        // The outermost container starts at depth 0, so 32 nested ones pass and the 33rd throws.
        if (depth >= kMaxJsonDepth) throw TooDeep{};
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::array_start:
        if (depth >= kMaxJsonDepth) throw TooDeep{};
        break;
      case Json::parse_event_t::object_end:
        open_objects.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!duplicate)
          if (auto added = open_objects.back().add(parsed.get_ref<const std::string&>()); !added)
            duplicate = added.take_error();
        break;
      default:
        break;
    }
    return true;
  };
  try {
    Json value = Json::parse(text.begin(), text.end(), callback);
    // Reached only when the whole text parsed, so a syntax error wins over a duplicate name found
    // before it.
    if (duplicate) return *duplicate;
    return value;
  } catch (const Json::exception& e) {
    return fail(e.what());
  } catch (const TooDeep&) {
    return fail(kJsonTooDeepText);
  }
}

const char* json_type_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    case Json::value_t::number_float:
      return "a floating point number";
    default:
      return "an integer";
  }
}

}  // namespace tessary
