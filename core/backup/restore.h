#pragma once
// Restore from a backup's restore.json: merges the backup into the current owner's library
// without overwriting, deleting or renaming anything local. A record equal to its local
// entry is skipped, one that differs becomes a conflict copy, one without a local entry is
// added, unless the library holds its content under another id (a guest merge renames every
// entry): then it is skipped too. Every addition is a new entry with a fresh id, pending for
// the next sync.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/store/vault_store.h"

namespace tessary {

inline constexpr size_t kMaxRestoreRecords = 10000;

struct BackupPayload {
  std::vector<Prompt> records;
  // A backup larger than one call may carry is sent in parts of at most 10,000 records,
  // each its own transaction; `part` counts them from 1 (a whole backup is part 1). Only
  // the first writes the pre-restore backup.
  int64_t part = 1;
};

// Reads a restore.json text: refuses a wrong or missing format or version, then reads
// every element of `prompts` as a record (the JSON reader's text names what is wrong),
// then refuses more than 10,000 records. A key given twice anywhere is refused.
Result<BackupPayload> read_backup_payload(std::string_view payload);


// What restoring `payload` (a restore.json text, or one part of one) would do, for owner
// with the store lock held; writes nothing. {"backup":false} when it is not a backup's
// restore.json (wrong format or version, no `prompts` array); otherwise
// {"backup":true,"total":N,"fresh":N,"conflicts":N,"identical":N,"valid":B,
//  "titles":{"conflicts":[...],"fresh":[...],"identical":[...]}}
// over the records that are not purged, matched as restore_backup matches them, `valid`
// false when a record is outside the limits restore_backup checks, and the titles of the
// first 12 of each kind. A record that cannot be read is an error, as for restore_backup.
Result<std::string> preview_restore(VaultStore& store, const std::string& owner,
                                    std::string_view payload);

// The `import` action for owner, store lock held: reads the payload, checks every record's
// limits, writes a manual backup of the library as it is (first part only), then adds the
// records in one transaction. Answers how many entries were added. A failure adds nothing
// and, when the payload itself is at fault, writes nothing at all: a refused file must not
// push older backups out of the 30 kept.
Result<int64_t> restore_backup(VaultStore& store, const std::string& owner,
                               std::string_view payload);

}  // namespace tessary
