#pragma once
// The content fingerprint: a 64-bit value that tells whether an owner's library changed
// since its last backup. It only detects change; it is never shown to anyone.

#include <string>
#include <vector>

#include "core/store/vault_store.h"

namespace tessary {

// The live (non-purged) records of `rows`, in the order given, as one compact JSON array,
// each record written anew in the stored record form.
std::string live_records_array(const std::vector<StoredEntry>& rows);

// SipHash-1-3 under the all-zero key of the array text followed by one 0xFF byte, as
// unsigned decimal text.
std::string fingerprint_of(std::string array_text);

// fingerprint_of(live_records_array(rows)).
std::string content_fingerprint(const std::vector<StoredEntry>& rows);

}  // namespace tessary
