#pragma once
// A direct, compact JSON writer for the per-row record path (snapshot entries, record
// texts, fingerprints), where a DOM would cost ten times as much. Callers write members
// in the order they want them; non-ASCII text is written as is.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary {

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);
  void string(std::string_view s);
  void optional_string(const std::optional<std::string>& s);
  void integer(int64_t v);
  void boolean(bool v);
  void null();
  // Inserts an already-serialised JSON value.
  void raw(std::string_view json);
  void string_array(const std::vector<std::string>& items);

 private:
  void separate();
  std::string& out_;
  bool need_comma_ = false;
};

// s as a JSON string literal, with quotes.
std::string json_quote(std::string_view s);

}  // namespace tessary
