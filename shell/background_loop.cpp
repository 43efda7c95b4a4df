/*
 * Runs a task on one thread with an interruptible pause between runs; stop() sets the flag under
 * the mutex so its wake-up can't be missed, then joins.
 */
#include "shell/background_loop.h"

namespace tessary {

void BackgroundLoop::start(std::function<void()> task, std::chrono::milliseconds pause) {
  thread_ = std::thread([this, task = std::move(task), pause] {
    for (;;) {
      task();
      std::unique_lock lock(mu_);
      if (wake_.wait_for(lock, pause, [this] { return stopping_; })) return;
    }
  });
}

void BackgroundLoop::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace tessary
