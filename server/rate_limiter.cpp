#include "server/rate_limiter.h"

namespace tessary::server {

RateLimiter::Window& RateLimiter::current(const std::string& key) {
  const auto now = std::chrono::steady_clock::now();
  // Old windows are dropped now and then, so the map stays as small as the active keys.
  if (windows_.size() > 100000) {
    for (auto it = windows_.begin(); it != windows_.end();)
      it = now - it->second.start >= window_ ? windows_.erase(it) : std::next(it);
  }
  Window& w = windows_[key];
  if (w.count == 0 || now - w.start >= window_) w = {now, 0};
  return w;
}

bool RateLimiter::attempt(const std::string& key) {
  std::lock_guard lock(mutex_);
  Window& w = current(key);
  if (w.count >= allowance_) return false;
  ++w.count;
  return true;
}

bool RateLimiter::allows(const std::string& key) {
  std::lock_guard lock(mutex_);
  return current(key).count < allowance_;
}

void RateLimiter::forget(const std::string& key) {
  std::lock_guard lock(mutex_);
  windows_.erase(key);
}

}  // namespace tessary::server
