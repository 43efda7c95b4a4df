/*
 * Keeps a local table of when this device first saw each trashed entry and decides from it whether
 * the entry's time is up. trash_expired judges one entry and records a sighting where none is
 * usable, while any_trash_expired scans the table and writes nothing. A sighting counts only
 * together with the `deleted_at` it was recorded for, so an entry trashed again starts a new wait.
 */
#include "core/store/trash_clock.h"

#include <SQLiteCpp/Statement.h>

#include "core/store/vault_connection.h"

namespace tessary {

namespace {

// One row per id, without the owner; the INSERT OR REPLACE in note_trashed relies on this key.
constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS trash_seen(id TEXT PRIMARY KEY,deleted_at TEXT NOT NULL,"
    "seen_at TEXT NOT NULL)";

// True for `time` (an RFC 3339 text) 30 days or more before the store's clock.
bool thirty_days_since(const VaultStore& store, const std::optional<std::string>& time) {
  // A missing or unreadable time counts as not yet due, so doubt keeps the entry.
  if (!time) return false;
  auto then = parse_rfc3339(*time);
  if (!then) return false;
  // The cast drops fractions: 2591999.9 seconds become 2591999, just short of the 2592000 in 30
  // days. A time in the future gives a negative span and is not due.
  auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(store.now() - *then);
  return whole_seconds >= kTrashLifetime;
}

}  // namespace

Result<void> note_trashed(VaultStore& store, const std::string& id, const std::string& deleted_at) {
  return sql_guarded([&]() -> Result<void> {
    SQLite::Database& db = vault_database(store);
    db.exec(kCreate);
    // Replacing also renews `seen_at`, so each call starts the 30 days over.
    SQLite::Statement q(db,
                        "INSERT OR REPLACE INTO trash_seen(id,deleted_at,seen_at) VALUES(?,?,?)");
    q.bind(1, id);
    q.bind(2, deleted_at);
    q.bind(3, format_timestamp(store.now()));
    q.exec();
    return ok();
  });
}

Result<void> carry_trash_sighting(VaultStore& store, const std::string& from,
                                  const std::string& to) {
  return sql_guarded([&]() -> Result<void> {
    SQLite::Database& db = vault_database(store);
    if (!table_exists(db, "trash_seen")) return ok();
    // An id without a sighting matches no row, which still succeeds. `to` must not have a sighting
    // yet, or the primary key makes the update fail.
    SQLite::Statement q(db, "UPDATE trash_seen SET id=? WHERE id=?");
    q.bind(1, to);
    q.bind(2, from);
    q.exec();
    return ok();
  });
}

bool trash_expired(VaultStore& store, const std::string& id,
                   const std::optional<std::string>& deleted_at) {
  if (!deleted_at) return false;
  auto seen = sql_guarded([&]() -> Result<std::optional<std::string>> {
    SQLite::Database& db = vault_database(store);
    if (!table_exists(db, "trash_seen")) return std::optional<std::string>();
    SQLite::Statement q(db, "SELECT deleted_at,seen_at FROM trash_seen WHERE id=?");
    q.bind(1, id);
    if (!q.executeStep() || q.getColumn(0).getString() != *deleted_at)
      return std::optional<std::string>();  // restored and trashed again: a new sighting
    return std::optional<std::string>(q.getColumn(1).getString());
  });
  if (!seen) return false;
  // With `deleted_at` 40 days old but first seen 3 days ago, this answers false for another 27
  // days. An unreadable or future sighting falls through and is replaced.
  if (*seen) {
    auto at = parse_rfc3339(**seen);
    if (at && *at <= store.now())
      return thirty_days_since(store, *seen) && thirty_days_since(store, deleted_at);
  }
  (void)note_trashed(store, id, *deleted_at);
  return false;
}

Result<bool> any_trash_expired(VaultStore& store, const std::string& owner) {
  struct Sighting {
    std::string id, deleted_at, seen_at;
  };
  // Copies the rows out first, so this query has ended before load_entry runs its own.
  auto read = sql_guarded([&]() -> Result<std::vector<Sighting>> {
    SQLite::Database& db = vault_database(store);
    std::vector<Sighting> all;
    if (!table_exists(db, "trash_seen")) return all;
    SQLite::Statement q(db, "SELECT id,deleted_at,seen_at FROM trash_seen");
    while (q.executeStep())
      all.push_back(
          {q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getString()});
    return all;
  });
  TRY_ASSIGN(auto sightings, std::move(read));
  for (const Sighting& s : sightings) {
    // The rules of trash_expired: 30 days by both clocks, a sighting not in the future.
    auto at = parse_rfc3339(s.seen_at);
    // The clocks are tested first, so entries are loaded only for sightings already due.
    if (!at || *at > store.now() || !thirty_days_since(store, s.seen_at) ||
        !thirty_days_since(store, s.deleted_at))
      continue;
    // Sightings outlive the expiry they led to, and a restored entry's stays behind.
    auto row = store.load_entry(owner, s.id);
    if (!row) return true;
    // A row of another owner loads as empty, and a restored or newly trashed entry no longer has
    // this `deleted_at`; both are passed over.
    if (*row && !(*row)->prompt.purged_at && (*row)->prompt.deleted_at == s.deleted_at) return true;
  }
  return false;
}

}  // namespace tessary
