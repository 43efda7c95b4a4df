/*
 * Hashes the live records as one JSON array fed in pieces, so both `add` forms must yield the same
 * bytes for fingerprints to match.
 */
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

void ContentFingerprint::add(const StoredEntry& e) {
  // Returns before `first_` changes; otherwise the next live row would open with a comma.
  if (e.prompt.purged_at) return;
  record_.clear();
  record_.push_back(first_ ? '[' : ',');
  first_ = false;
  JsonWriter w(record_);
  write_record(w, e.prompt);
  hash_.update(record_);
}

void ContentFingerprint::add(const StoredEntry& e, std::string_view record) {
  if (e.prompt.purged_at) return;
  hash_.update(first_ ? "[" : ",");
  first_ = false;
  hash_.update(record);
}

std::string ContentFingerprint::finish() {
  // Without a live row no bracket was opened yet, so both go in here; records a and b give [a,b]
  // plus 0xFF.
  hash_.update(first_ ? "[]\xFF" : "]\xFF");
  return std::to_string(hash_.finish());
}

std::string content_fingerprint(const std::vector<StoredEntry>& rows) {
  ContentFingerprint f;
  for (const auto& e : rows) f.add(e);
  return f.finish();
}

}  // namespace tessary
