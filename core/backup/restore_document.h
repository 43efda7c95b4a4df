#pragma once
// restore.json: the machine-readable copy in every backup folder, which `import` reads
// back. Pretty-printed so a person can read it too: two-space indentation, ": " between
// key and value, keys in alphabetical order at every level, non-ASCII text as is, no
// newline after the final brace.

#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_writer.h"
#include "core/store/vault_store.h"

namespace tessary {

inline constexpr const char* kBackupFormat = "mirabo-vault";
inline constexpr int kBackupVersion = 1;

// The document for the live (non-purged) records of `rows`, in the order given.
std::string write_restore_document(const std::vector<StoredEntry>& rows,
                                   std::string_view created_at);

// The same document built as the rows are read: add() them one at a time in that order,
// finish() once, and take what pending() holds away (write it, clear it) whenever
// convenient. Together the pieces are write_restore_document's text, byte for byte.
class RestoreDocumentStream {
 public:
  explicit RestoreDocumentStream(std::string_view created_at);
  RestoreDocumentStream(const RestoreDocumentStream&) = delete;
  RestoreDocumentStream& operator=(const RestoreDocumentStream&) = delete;
  void add(const StoredEntry& e);
  void finish();
  std::string& pending() { return out_; }

 private:
  std::string out_;
  JsonWriter w_{out_, /*indent=*/2};
};

}  // namespace tessary
