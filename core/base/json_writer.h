#pragma once
// The one writer of every JSON text the core and the service produce. Direct: on the
// per-row record path (snapshot entries, record texts, fingerprints) a DOM would cost ten
// times as much. Callers write members in the
// order they want them; non-ASCII text is written as is. The writer only appends, so a
// long document can be streamed: hand on what `out` holds and clear it between calls.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary {

class JsonWriter {
 public:
  // Compact by default. With `indent` > 0, each member and item on a line of its own,
  // indented by that many spaces a level, ": " after a name, an empty object or array as
  // {} or [], and no line break after the last closing bracket.
  explicit JsonWriter(std::string& out, int indent = 0) : out_(out), indent_(indent) {}

  // What has been written into, so far.
  const std::string& text() const { return out_; }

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
  void close(char bracket);
  void new_line();
  std::string& out_;
  int indent_;
  int depth_ = 0;
  bool need_comma_ = false;  // also: the open container holds something
  bool after_key_ = false;
};

// s as a JSON string literal, with quotes.
std::string json_quote(std::string_view s);

}  // namespace tessary
