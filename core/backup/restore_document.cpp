/*
 * Builds the restore.json text in one string, skipping purged rows and stamping it with the format
 * and version constants that the restore code checks.
 */
#include "core/backup/restore_document.h"

#include "core/base/json_writer.h"

namespace tessary {

std::string write_restore_document(const std::vector<StoredEntry>& rows,
                                   std::string_view created_at) {
  size_t estimate = 128;
  for (const auto& e : rows) estimate += e.prompt.body.size() + e.prompt.title.size() + 512;
  std::string out;
  out.reserve(estimate);
  JsonWriter w(out, /*indent=*/2);
  w.begin_object();
  // The members are written in alphabetical order by hand; a new one must go in its sorted place.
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

}  // namespace tessary
