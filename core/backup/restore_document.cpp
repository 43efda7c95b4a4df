/*
 * Builds the restore.json text either from a whole vector or one row at a time. Both ways spell
 * out the same key sequence, so a change to one must be made in the other.
 */
#include "core/backup/restore_document.h"

#include "core/base/json_writer.h"

namespace tessary {

std::string write_restore_document(const std::vector<StoredEntry>& rows,
                                   std::string_view created_at) {
  size_t estimate = 128;
  // Only a capacity guess: one row with a 1,000-byte body and 20-byte title reserves 128 + 1,000 +
  // 20 + 512 = 1,660.
  for (const auto& e : rows) estimate += e.prompt.body.size() + e.prompt.title.size() + 512;
  std::string out;
  out.reserve(estimate);
  JsonWriter w(out, /*indent=*/2);
  w.begin_object();
  w.key("created_at"), w.string(created_at);
  w.key("format"), w.string(kBackupFormat);
  w.key("prompts"), w.begin_array();
  for (const auto& e : rows)
    if (!e.prompt.purged_at) write_record(w, e.prompt, KeyOrder::Ascending);
  w.end_array();
  w.key("version"), w.integer(kBackupVersion);
  w.end_object();
  return out;
}

RestoreDocumentStream::RestoreDocumentStream(std::string_view created_at) {
  w_.begin_object();
  w_.key("created_at"), w_.string(created_at);
  w_.key("format"), w_.string(kBackupFormat);
  w_.key("prompts"), w_.begin_array();
}

void RestoreDocumentStream::add(const StoredEntry& e) {
  if (!e.prompt.purged_at) write_record(w_, e.prompt, KeyOrder::Ascending);
}

// Closes the array and object the constructor left open, so pending() must be taken once more
// afterwards.
void RestoreDocumentStream::finish() {
  w_.end_array();
  w_.key("version"), w_.integer(kBackupVersion);
  w_.end_object();
}

}  // namespace tessary
