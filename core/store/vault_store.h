#pragma once
// The vault database: one SQLite file holding every owner's entries and the key/value
// table. A VaultStore is not thread-safe; AppState keeps it behind the store lock.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/base/timestamp.h"
#include "core/store/prompt.h"

namespace tessary {

class VaultConnection;  // the SQLite connection, seen only inside the store

inline constexpr const char* kGuest = "guest";

// A row whose `data` cannot be read: it stays in the database untouched, for recovery.
struct DamagedRow {
  std::string id;
  std::string error;  // the JSON reader's text
  int64_t rowid = 0;  // where the reader knows it (0 otherwise): the row may go without its id
};

// The warning the page shows for damaged rows: names them and says they are kept.
std::optional<Error> damaged_rows_warning(const std::vector<DamagedRow>& damaged);

class VaultStore {
 public:
  VaultStore(VaultStore&&) noexcept;
  VaultStore& operator=(VaultStore&&) noexcept;
  ~VaultStore();

  // Key/value table. meta_get answers nullopt for a key never written.
  Result<std::optional<std::string>> meta_get(const std::string& key);
  Result<void> meta_set(const std::string& key, const std::string& value);

  // All rows of an owner in ascending byte order of id; one undecodable row fails the read.
  Result<std::vector<StoredEntry>> load_entries(const std::string& owner);
  // The same, but an undecodable row is left out and named in `damaged`, so that one bad
  // row does not hide every other entry. For reads that change nothing on the strength of
  // the rows' absence (showing, exporting, backing up).
  Result<std::vector<StoredEntry>> load_entries(const std::string& owner,
                                                std::vector<DamagedRow>& damaged);
  // The outbox batch: at most 5 pending rows with the smallest ids.
  Result<std::vector<StoredEntry>> load_pending(const std::string& owner);
  Result<std::optional<StoredEntry>> load_entry(const std::string& owner, const std::string& id);
  // The same, but an undecodable row answers nullopt and is named in `damaged`.
  Result<std::optional<StoredEntry>> load_entry(const std::string& owner, const std::string& id,
                                                std::vector<DamagedRow>& damaged);

  Result<void> upsert_entry(const std::string& owner, const Prompt& p,
                            const std::optional<std::string>& operation_id, int64_t base_revision);
  Result<void> insert_new_entry(const std::string& owner, const Prompt& p,
                                const std::string& operation_id);
  Result<void> delete_entry_row(const std::string& owner, const std::string& id);
  Result<void> delete_owner_rows(const std::string& owner);
  Result<void> delete_guest_rows();

  // What a transaction keeps when `change` fails: nothing (every row changes or none
  // does), or the writes made before the failing step, committed as they would have been
  // one by one (a batch of independent rows written with one commit instead of one each).
  enum class OnFailure { RollBack, KeepDone };

  // Runs `change` between BEGIN IMMEDIATE and COMMIT, waiting (up to the busy timeout) for
  // another process's write to end. A failing commit keeps nothing.
  Result<void> in_transaction(const std::function<Result<void>()>& change,
                              OnFailure on_failure = OnFailure::RollBack);
  // Whether a transaction is open on this connection (begun, neither committed nor rolled
  // back yet): rows read now may still be rolled back.
  bool transaction_open() const;

  // Copies the live database into the file `target` with SQLite's online backup. Another
  // connection holding a lock ends the copy with an error; it never spins waiting.
  Result<void> copy_to(const std::filesystem::path& target);

  // The current owner: meta `owner`, or guest when absent.
  Result<std::string> current_owner();

  // From now on the file is read through a memory map of up to `bytes` instead of being
  // copied page by page into SQLite's cache: for a process that reads the library once and
  // ends (the cache would hold a few megabytes of a file that may be a gigabyte).
  Result<void> map_for_reading(int64_t bytes);

  // One row of `entries` as the primary-key index lists it, without reading its record.
  struct RowRef {
    int64_t rowid;
    std::string id;
  };
  // The owner's rows in ascending byte order of id.
  Result<std::vector<RowRef>> list_rows(const std::string& owner);
  // How many of the owner's rows are readable and not purged, without reading them here.
  Result<int64_t> count_live_rows(const std::string& owner);
  // load_entries(owner, damaged) with each row's rowid.
  struct LoadedRow {
    int64_t rowid;
    std::string id;  // the row's key
    StoredEntry entry;
  };
  Result<std::vector<LoadedRow>> load_rows(const std::string& owner,
                                           std::vector<DamagedRow>& damaged);
  // The same rows handed one at a time, so a reader that keeps only part of each never
  // holds the whole library at once.
  Result<void> for_each_row(const std::string& owner, std::vector<DamagedRow>& damaged,
                            const std::function<void(LoadedRow&&)>& each);
  // The same for at most `limit` rows with ids after `after`, so that the library can be
  // read in short steps; answers how many rows it read (damaged ones included) and the id
  // of the last one.
  struct RowsRead {
    int64_t rows = 0;
    std::string last_id;
  };
  Result<RowsRead> for_each_row_after(const std::string& owner, const std::string& after,
                                      int64_t limit, std::vector<DamagedRow>& damaged,
                                      const std::function<void(LoadedRow&&)>& each);
  // The row `rowid` of owner, read as load_entries reads it: nullopt when it is gone, an
  // undecodable record named in `damaged`.
  Result<std::optional<StoredEntry>> load_row(int64_t rowid, const std::string& owner,
                                              std::vector<DamagedRow>& damaged);

  // Which rows of `entries` may have changed since the last call, for caches of what is
  // derived from rows. Writes through this connection are seen row by row (an update hook,
  // which also reports writes a rollback undid: a row reported is only maybe changed);
  // a commit by another connection, or more changes than are worth listing, reports
  // `all`. The first call reports `all`.
  struct ChangedRows {
    bool all = false;
    std::vector<int64_t> rowids;
  };
  Result<ChangedRows> take_changed_rows();

  const std::filesystem::path& data_dir() const { return data_dir_; }

  // Now, from the injectable clock.
  TimePoint now() const { return clock_(); }
  void set_clock(Clock clock) { clock_ = std::move(clock); }

 private:
  friend Result<VaultStore> open_store(const std::filesystem::path& data_dir);
  friend VaultConnection& connection_of(VaultStore& store);
  VaultStore();
  Result<void> exec(const char* sql);

  std::filesystem::path data_dir_;
  // On the heap, so that the update hook's pointer into it survives moves of the store.
  std::unique_ptr<VaultConnection> connection_;
  Clock clock_ = system_now;
};

// Opens (creating when missing) the vault in data_dir and brings it to the current schema,
// copying the file to vault-before-migration.sqlite3 first. A database written by a newer
// version, or a file that is not a vault, is refused and left exactly as it was. The
// files are for the user alone (0600), and so is the folder when it is created here (0700);
// an existing folder keeps its mode, and one that others may write to is refused
// (prepare_data_folder). On a full disk the vault still opens for reading when SQLite
// cannot create its shared-memory file.
Result<VaultStore> open_store(const std::filesystem::path& data_dir);

}  // namespace tessary
