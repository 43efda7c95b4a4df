#pragma once
// The shared state of the core, created once at start-up and shared by every vault
// invocation and background task. Lock order: sync_gate, then the store lock, then the
// status lock; nothing waits for an earlier lock while holding a later one.

#include <atomic>
#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/base/result.h"
#include "core/command/entry_texts.h"
#include "core/platform/platform.h"
#include "core/store/vault_store.h"

namespace tessary {

class HttpClient;

inline constexpr const char* kStoreUnavailableText = "数据库暂不可用，请重新启动应用";
inline constexpr const char* kPoisonedStatusText = "poisoned lock: another task failed inside";

class AppState {
 public:
  AppState(VaultStore store, Platform& platform, std::shared_ptr<HttpClient> client = nullptr)
      : platform(platform), client(std::move(client)), store_(std::move(store)) {}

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

  // Takes the store lock; fails with kStoreUnavailableText once the lock is unusable.
  Result<StoreGuard> lock_store();

  // The status text shown by the page; "local" after every start.
  Result<std::string> status();
  Result<void> set_status(std::string text);

  // Held by a sync run, a sign-in completion and a sign-out across their network waits.
  std::mutex sync_gate;
  // Sign-outs waiting for sync_gate: while there is one, a sync run in flight gives up at
  // once instead of making the user wait for its requests.
  std::atomic<int> sign_outs_waiting{0};
  // The longest a whole sync run may take, all its requests together.
  std::chrono::milliseconds sync_run_limit{std::chrono::minutes(5)};

  Platform& platform;
  std::shared_ptr<HttpClient> client;

  // Guarded by the store lock: each entry's snapshot text, and per owner the warning of
  // the last automatic backup the maintenance step ran or looked up.
  EntryTexts entry_texts;
  std::map<std::string, std::string> backup_warnings;

 private:
  VaultStore store_;
  std::mutex store_mutex_;
  bool store_poisoned_ = false;

  std::mutex status_mutex_;
  bool status_poisoned_ = false;
  std::string status_ = "local";
};

}  // namespace tessary
