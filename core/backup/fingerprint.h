#pragma once
// The content fingerprint: a 64-bit value that tells whether an owner's library changed
// since its last backup. It only detects change; it is never shown to anyone.

#include <string>
#include <string_view>
#include <vector>

#include "core/backup/siphash.h"
#include "core/store/vault_store.h"

namespace tessary {

// SipHash-1-3 under the all-zero key of `array_text` followed by one 0xFF byte, as
// unsigned decimal text.
std::string fingerprint_of(std::string_view array_text);

// fingerprint_of the live (non-purged) records of `rows`, in the order given, as one
// compact JSON array, each record written anew in the stored record form. The text is
// hashed record by record and never held whole.
std::string content_fingerprint(const std::vector<StoredEntry>& rows);

// The same taken row by row as they are read, so that nobody holds the library for it.
class ContentFingerprint {
 public:
  void add(const StoredEntry& e);
  // The same, its record's text already written (write_record's compact text).
  void add(const StoredEntry& e, std::string_view record);
  // Call once, after the last row.
  std::string finish();

 private:
  SipHash13 hash_;
  std::string record_;
  bool first_ = true;
};

}  // namespace tessary
