#include "core/backup/fingerprint.h"

#include "core/backup/siphash.h"
#include "core/base/json_writer.h"

namespace tessary {

std::string live_records_array(const std::vector<StoredEntry>& rows) {
  size_t estimate = 2;
  for (const auto& e : rows) estimate += e.prompt.body.size() + e.prompt.title.size() + 320;
  std::string out;
  out.reserve(estimate + 1);  // room for the closing 0xFF byte
  JsonWriter w(out);
  w.begin_array();
  for (const auto& e : rows)
    if (!e.prompt.purged_at) write_prompt(w, e.prompt);
  w.end_array();
  return out;
}

std::string fingerprint_of(std::string array_text) {
  array_text.push_back('\xFF');
  return std::to_string(siphash13(array_text));
}

std::string content_fingerprint(const std::vector<StoredEntry>& rows) {
  return fingerprint_of(live_records_array(rows));
}

}  // namespace tessary
