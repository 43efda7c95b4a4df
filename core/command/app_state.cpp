/*
 * Hands out the store under its lock, and reads or replaces the sync status under another. Each
 * lock has a poisoned flag that turns later calls into errors. The store's flag is set by
 * StoreGuard's destructor, the status's in set_status.
 */
#include "core/command/app_state.h"

namespace tessary {

Result<AppState::StoreGuard> AppState::lock_store() {
  StoreGuard guard(*this);
  if (store_poisoned_) {
    guard.state_ = nullptr;  // the guard must not re-poison or touch the store
    return fail(ErrorCode::StoreUnavailable);
  }
  return guard;
}

std::string status_text(const Status& status, Language language) {
  switch (status.token) {
    case Status::Local:
      return "local";
    case Status::Pending:
      return message_text(MessageText::WaitingToSync, language);
    case Status::Syncing:
      return "syncing";
    case Status::Synced:
      return "synced";
    case Status::Failed:
      break;
  }
  return status.error ? error_text(*status.error, language) : std::string();
}

const char* status_token(Status::Token token) {
  constexpr const char* kTokens[] = {"local", "pending", "syncing", "synced", "failed"};
  // Indexed by the enum's value, so the order must match Token: Synced is 3 and kTokens[3] is
  // "synced".
  return kTokens[token];
}

Result<Status> AppState::status() {
  std::lock_guard lock(status_mutex_);
  if (status_poisoned_) return fail(ErrorCode::PoisonedStatusLock);
  return status_;
}

Result<void> AppState::set_status(Status status) {
  std::lock_guard lock(status_mutex_);
  if (status_poisoned_) return fail(ErrorCode::PoisonedStatusLock);
  try {
    status_ = std::move(status);
  } catch (...) {
    // The throw may have left status_ half assigned, so it is not read again.
    status_poisoned_ = true;
    throw;
  }
  return ok();
}

}  // namespace tessary
