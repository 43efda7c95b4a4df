#include "core/command/sync_loop.h"

#include <exception>

#include "core/command/sync_run.h"

namespace tessary {

SyncLoop::SyncLoop(AppState& app, std::chrono::milliseconds pause) : app_(app), pause_(pause) {}

SyncLoop::~SyncLoop() { stop(); }

void SyncLoop::start() {
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
}

void SyncLoop::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void SyncLoop::run_soon() {
  {
    std::lock_guard lock(mutex_);
    soon_ = true;
  }
  wake_.notify_all();
}

void SyncLoop::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    soon_ = false;
    lock.unlock();
    try {
      // A failed run shows in the status; the loop goes on.
      const auto once = [this] { (void)sync_and_maintain(app_); };
      if (wrap_)
        wrap_(once);
      else
        once();
    } catch (const std::exception&) {
      // An abnormal failure has made the store unusable and says so to every action; the
      // loop keeps its rhythm rather than ending the process.
    }
    ++completed_runs_;
    lock.lock();
    wake_.wait_for(lock, pause_, [this] { return stopping_ || soon_; });
  }
}

}  // namespace tessary
