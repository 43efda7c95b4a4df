#pragma once
// The background sync: one run right away, then another a pause after each run ends, for
// as long as the loop is started. The shell starts it after setup and stops it on exit.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tessary {

class AppState;

class SyncLoop {
 public:
  explicit SyncLoop(AppState& app, std::chrono::milliseconds pause = std::chrono::seconds(30));
  ~SyncLoop();  // stops the loop
  SyncLoop(const SyncLoop&) = delete;
  SyncLoop& operator=(const SyncLoop&) = delete;

  // Each run goes through `wrap` (given before start), e.g. to defer its automatic backup
  // as the pages' calls do.
  using Wrap = std::function<void(const std::function<void()>& run)>;
  void wrap_runs(Wrap wrap) { wrap_ = std::move(wrap); }

  // Starts the loop on a thread of its own; does nothing when it already runs.
  void start();
  // Ends the loop and waits for its thread: a pause ends at once, a run in progress
  // finishes first (HttpClient::abort_all cuts its requests short). Safe to call twice.
  void stop();

  // Ends the pause under way, so the next run starts now (a run in progress finishes
  // first, then the next follows without a pause): a sign-in has just completed.
  void run_soon();

  // Runs finished so far, whatever their outcome.
  int completed_runs() const { return completed_runs_; }

 private:
  void run();

  AppState& app_;
  const std::chrono::milliseconds pause_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool soon_ = false;
  std::atomic<int> completed_runs_{0};
  std::thread thread_;
  Wrap wrap_;
};

}  // namespace tessary
