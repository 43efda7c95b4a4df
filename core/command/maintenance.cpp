#include "core/command/maintenance.h"

#include <algorithm>

#include "core/backup/fingerprint.h"
#include "core/command/app_state.h"
#include "core/command/automatic_backups.h"
#include "core/store/entry_listing.h"
#include "core/store/entry_operations.h"
#include "core/store/settings.h"
#include "core/store/trash_clock.h"

namespace tessary {

namespace {

struct Trashed {
  std::string id;
  std::optional<std::string> deleted_at;
  std::string updated_at;
};

// The owner's trash in the order the library's index lists it (last edited first), read
// row by row; damaged rows are left out. Each row read is also added to `content`, if any.
Result<std::vector<Trashed>> read_trash(VaultStore& store, const std::string& owner,
                                        ContentFingerprint* content) {
  std::vector<DamagedRow> damaged;
  std::vector<Trashed> trash;
  TRY_VOID(store.for_each_row(owner, damaged, [&](VaultStore::LoadedRow&& row) {
    if (content) content->add(row.entry);
    Prompt& p = row.entry.prompt;
    if (p.deleted_at && !p.purged_at)
      trash.push_back({std::move(p.id), std::move(p.deleted_at), std::move(p.updated_at)});
  }));
  std::ranges::stable_sort(trash, [](const Trashed& a, const Trashed& b) {
    return a.updated_at > b.updated_at;
  });
  return trash;
}

// Purges the entries of `trash` that expired; answers how many.
Result<size_t> expire(VaultStore& store, const std::string& owner,
                      const std::vector<Trashed>& trash) {
  std::vector<std::string> expired;
  for (const Trashed& e : trash)
    if (trash_expired(store, e.id, e.deleted_at)) expired.push_back(e.id);
  for (const std::string& id : expired)
    TRY_VOID(apply_entry_action(store, owner, id, EntryAction::Expire));
  return expired.size();
}

// Purges the expired trash, read from the library's index, or row by row for
// AppState::one_call, each row then also added to `content` when given; answers how many
// entries it purged.
Result<size_t> purge_expired(AppState& app, VaultStore& store, const std::string& owner,
                             ContentFingerprint* content) {
  std::vector<Trashed> trash;
  if (app.one_call) {
    TRY_ASSIGN(trash, read_trash(store, owner, content));
    return expire(store, owner, trash);
  }
  // Before the index is built (at start) the store's listing names the trash: the first
  // screen does not wait for the whole library to be read.
  std::optional<std::vector<ListedTrash>> listed;
  if (app.library.never_built()) {
    TRY_ASSIGN(listed, listed_trash(store, owner));
  }
  if (listed) {
    for (ListedTrash& e : *listed)
      trash.push_back({std::move(e.id), std::move(e.deleted_at), std::move(e.updated_at)});
  } else {
    TRY_ASSIGN(auto indexed,
               app.library.find(store, owner, LibraryView::Trash, LibraryOrder::Edited, ""));
    for (const IndexedEntry* e : *indexed) {
      auto deleted = e->deleted_at();
      trash.push_back({std::string(e->id()),
                       deleted ? std::optional<std::string>(*deleted) : std::nullopt,
                       std::string(e->updated_at())});
    }
  }
  return expire(store, owner, trash);
}

}  // namespace

Result<void> purge_expired_trash(AppState& app, VaultStore& store, const std::string& owner) {
  // Damaged rows are left as they are; the snapshot and the overview name them.
  TRY_VOID(purge_expired(app, store, owner, nullptr));
  return ok();
}

namespace {

Result<void> run_maintenance(AppState& app, VaultStore& store, const std::string& owner,
                             const Settings& settings) {
  // A process that answers one call reads the rows once for both steps: the fingerprint
  // the backup compares is taken on the trash's read, unless an expiry changed them since.
  ContentFingerprint content;
  const bool fingerprint = app.one_call && settings.backup;
  TRY_ASSIGN(size_t expired, purge_expired(app, store, owner, fingerprint ? &content : nullptr));
  if (!settings.backup) return ok();
  std::optional<std::string> now;
  if (fingerprint && expired == 0) now = content.finish();
  app.backup_warnings[owner] = app.automatic_backups.check(store, owner, now);
  return ok();
}

}  // namespace

Result<void> run_maintenance(AppState& app) {
  TRY_ASSIGN(auto store, app.lock_store());
  TRY_ASSIGN(std::string owner, store->current_owner());
  TRY_ASSIGN(Settings settings, read_settings(*store));
  return run_maintenance(app, *store, owner, settings);
}

Result<std::optional<UpkeepAlongside>> begin_maintenance(AppState& app) {
  TRY_ASSIGN(auto store, app.lock_store());
  TRY_ASSIGN(std::string owner, store->current_owner());
  TRY_ASSIGN(Settings settings, read_settings(*store));
  TRY_ASSIGN(bool expiring, any_trash_expired(*store, owner));
  if (expiring) {
    TRY_VOID(run_maintenance(app, *store, owner, settings));
    return std::optional<UpkeepAlongside>();
  }
  UpkeepAlongside upkeep;
  upkeep.owner_ = std::move(owner);
  upkeep.backup_ = settings.backup;
  return std::optional<UpkeepAlongside>(std::move(upkeep));
}

void UpkeepAlongside::add(const StoredEntry& e, std::string_view record) {
  if (backup_) content_.add(e, record);
  const Prompt& p = e.prompt;
  if (p.deleted_at && !p.purged_at) trash_.emplace_back(p.id, *p.deleted_at);
}

void UpkeepAlongside::finish(AppState& app, VaultStore& store) {
  // None is expired (begin_maintenance saw to that), unless one crossed its 30 days while
  // the rows were read: the next call purges it.
  for (const auto& [id, deleted_at] : trash_) (void)trash_expired(store, id, deleted_at);
  if (backup_)
    app.backup_warnings[owner_] = app.automatic_backups.check(store, owner_, content_.finish());
}

}  // namespace tessary
