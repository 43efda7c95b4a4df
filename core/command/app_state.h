#pragma once
// The shared state of the core, created once at start-up and shared by every vault
// invocation and background task. Lock order: sync_gate, then the store lock, then the
// status lock; nothing waits for an earlier lock while holding a later one.

#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/result.h"
#include "core/command/automatic_backups.h"
#include "core/command/entry_texts.h"
#include "core/command/library_index.h"
#include "core/command/row_feed.h"
#include "core/platform/platform.h"
#include "core/store/vault_store.h"

namespace tessary {

class HttpClient;

// Where the account's sync stands, as the page shows it: a token, and with `Failed` the
// failure of the last sync run or sign-in completion.
struct Status {
  enum Token { Local, Pending, Syncing, Synced, Failed } token = Local;
  std::optional<Error> error = std::nullopt;
};

// The status as the vault command answers it: "local", "等待同步", "syncing", "synced", or
// the failure's text; in English, "Waiting to sync" and the failure's English text.
std::string status_text(const Status& status, Language language = Language::Chinese);
// The token as the page receives it: "local", "pending", "syncing", "synced" or "failed".
const char* status_token(Status::Token token);

class AppState {
 public:
  AppState(VaultStore store, Platform& platform, std::shared_ptr<HttpClient> client = nullptr)
      : platform(platform), client(std::move(client)), store_(std::move(store)) {
    // The feed's first report (everything) concerns no cache yet: they all start empty.
    (void)store_.take_changed_rows();
  }

  // Holds the store lock. When an operation fails abnormally (an exception unwinds through
  // the guard), the lock becomes unusable until the process restarts.
  class StoreGuard {
   public:
    StoreGuard(StoreGuard&& other) noexcept
        : state_(std::exchange(other.state_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    ~StoreGuard() {
      if (state_ && std::uncaught_exceptions() > exceptions_) state_->store_poisoned_ = true;
    }
    VaultStore& operator*() const { return state_->store_; }
    VaultStore* operator->() const { return &state_->store_; }

   private:
    friend class AppState;
    explicit StoreGuard(AppState& s)
        : state_(&s), lock_(s.store_mutex_), exceptions_(std::uncaught_exceptions()) {}
    AppState* state_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  // Takes the store lock; fails with ErrorCode::StoreUnavailable once the lock is unusable.
  Result<StoreGuard> lock_store();

  // The sync status shown by the page; Local after every start.
  Result<Status> status();
  Result<void> set_status(Status status);

  // Held by a sync run, a sign-in completion and a sign-out across their network waits.
  std::mutex sync_gate;
  // Sign-outs waiting for sync_gate: while there is one, a sync run in flight gives up at
  // once instead of making the user wait for its requests.
  std::atomic<int> sign_outs_waiting{0};
  // The longest a whole sync run may take, all its requests together.
  std::chrono::milliseconds sync_run_limit{std::chrono::minutes(5)};

  Platform& platform;
  std::shared_ptr<HttpClient> client;

  // Guarded by the store lock: the changed-row feed and the caches that follow it (each
  // entry's snapshot text, the library every window queries), and per owner the warning of
  // the last automatic backup the maintenance step ran or looked up.
  RowFeed row_feed;  // before the caches that follow it
  EntryTexts entry_texts{row_feed};
  LibraryIndex library{row_feed};
  std::map<std::string, std::optional<Error>> backup_warnings;
  // The file the last export wrote, whose folder the page may ask to open.
  std::optional<std::filesystem::path> last_export;

  // Set by a process that answers one call and ends (the command line): the caches above
  // pay only when later calls reuse them, so its calls read the rows where they need them
  // instead (the trash row by row, a snapshot's entries straight into the answer).
  bool one_call = false;

  // Set once a window's first rows have been answered (from the store's listing, before
  // the library's index is built): the background build waits for it, so as not to slow
  // the first screen.
  std::atomic<bool> first_rows_answered{false};

  // The daily automatic backups, or when deferred (the desktop program) those noted due, written
  // later by whoever runs them due: the program once its calls pause, the sync loop.
  AutomaticBackups automatic_backups;

 private:
  VaultStore store_;
  std::mutex store_mutex_;
  bool store_poisoned_ = false;

  std::mutex status_mutex_;
  bool status_poisoned_ = false;
  Status status_;
};

}  // namespace tessary
