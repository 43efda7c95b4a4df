/*
 * Builds JSON by appending to the caller's string, with two flags and a depth in place of a tree.
 * Values and keys first go through separate, which writes the comma and line break due before
 * them; key then clears need_comma_ and sets after_key_ so that its value follows directly.
 * Brackets set the flags for the container entered or left. The caller keeps begin and end calls
 * paired and gives each object value its key first.
 */
#include "core/base/json_writer.h"

#include <cstdint>
#include <cstring>

namespace tessary {

namespace {

// Whether any of the eight bytes of `block` needs an escape (a control character, '"' or
// '\\'): the record path writes every entry's body, and most of a body needs none, so it
// is scanned a word at a time.
bool needs_escape(uint64_t block) {
  constexpr uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
  const auto has_zero = [](uint64_t v) { return (v - ones) & ~v & highs; };
  // Taking 0x20 from a byte below it sets the byte's top bit, and ~block drops bytes from 0x80 up,
  // so non-ASCII text passes. XOR turns the sought character into a zero byte for has_zero. A
  // borrow can mark a higher byte wrongly, but only above a real match, so the yes or no stays
  // right.
  return ((block - ones * 0x20) & ~block & highs) || has_zero(block ^ (ones * '"')) ||
         has_zero(block ^ (ones * '\\'));
}

void append_escaped(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  size_t run = 0;  // start of the pending run of bytes that need no escape
  for (size_t i = 0; i < s.size(); ++i) {
    uint64_t block;
    // memcpy reads at any alignment. A block with a hit, or a tail under 8 bytes, is checked byte
    // by byte below.
    while (i + 8 <= s.size() && (std::memcpy(&block, s.data() + i, 8), !needs_escape(block)))
      i += 8;
    if (i == s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        out.append("\\u00");
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0x0f]);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}
}  // namespace

std::string json_quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  append_escaped(out, s);
  return out;
}

void JsonWriter::new_line() {
  out_.push_back('\n');
  out_.append(static_cast<size_t>(indent_ * depth_), ' ');
}

void JsonWriter::separate() {
  if (need_comma_) out_.push_back(',');
  need_comma_ = true;
  if (indent_ && depth_ > 0 && !after_key_) new_line();
  after_key_ = false;
}

void JsonWriter::close(char bracket) {
  --depth_;
  // need_comma_ is still false right after an opening bracket, so an empty container closes on the
  // same line.
  if (indent_ && need_comma_) new_line();
  out_.push_back(bracket);
  need_comma_ = true;
}

void JsonWriter::begin_object() {
  separate();
  out_.push_back('{');
  ++depth_;
  need_comma_ = false;
}
void JsonWriter::end_object() { close('}'); }
void JsonWriter::begin_array() {
  separate();
  out_.push_back('[');
  ++depth_;
  need_comma_ = false;
}
void JsonWriter::end_array() { close(']'); }
void JsonWriter::key(std::string_view name) {
  separate();
  append_escaped(out_, name);
  out_.push_back(':');
  if (indent_) out_.push_back(' ');
  need_comma_ = false;
  after_key_ = true;
}
void JsonWriter::string(std::string_view s) {
  separate();
  append_escaped(out_, s);
}
void JsonWriter::optional_string(const std::optional<std::string>& s) {
  if (s) string(*s);
  else null();
}
void JsonWriter::integer(int64_t v) {
  separate();
  out_.append(std::to_string(v));
}
void JsonWriter::boolean(bool v) {
  separate();
  out_.append(v ? "true" : "false");
}
void JsonWriter::null() {
  separate();
  out_.append("null");
}
void JsonWriter::raw(std::string_view json) {
  separate();
  out_.append(json);
}
void JsonWriter::string_array(const std::vector<std::string>& items) {
  begin_array();
  for (const auto& s : items) string(s);
  end_array();
}

}  // namespace tessary
