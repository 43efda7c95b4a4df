#include "core/backup/fingerprint.h"

#include "core/backup/siphash.h"
#include "core/base/json_writer.h"

namespace tessary {

std::string fingerprint_of(std::string_view array_text) {
  SipHash13 h;
  h.update(array_text);
  h.update("\xFF");
  return std::to_string(h.finish());
}

std::string content_fingerprint(const std::vector<StoredEntry>& rows) {
  SipHash13 h;
  std::string record;
  record.reserve(4096);
  h.update("[");
  bool first = true;
  for (const auto& e : rows) {
    if (e.prompt.purged_at) continue;
    record.clear();
    if (!first) record.push_back(',');
    first = false;
    JsonWriter w(record);
    write_record(w, e.prompt);
    h.update(record);
  }
  h.update("]\xFF");
  return std::to_string(h.finish());
}

}  // namespace tessary
