#include "core/command/app_state.h"

namespace tessary {

Result<AppState::StoreGuard> AppState::lock_store() {
  StoreGuard guard(*this);
  if (store_poisoned_) {
    guard.state_ = nullptr;  // the guard must not re-poison or touch the store
    return fail(kStoreUnavailableText);
  }
  return guard;
}

Result<std::string> AppState::status() {
  std::lock_guard lock(status_mutex_);
  if (status_poisoned_) return fail(kPoisonedStatusText);
  return status_;
}

Result<void> AppState::set_status(std::string text) {
  std::lock_guard lock(status_mutex_);
  if (status_poisoned_) return fail(kPoisonedStatusText);
  try {
    status_ = std::move(text);
  } catch (...) {
    status_poisoned_ = true;
    throw;
  }
  return ok();
}

}  // namespace tessary
