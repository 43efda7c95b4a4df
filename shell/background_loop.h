#pragma once
// A task repeated on its own thread for the life of the program: run it, pause, repeat.
// Used for the background sync.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tessary {

class BackgroundLoop {
 public:
  ~BackgroundLoop() { stop(); }

  // Runs `task` now and again `pause` after each run ends, until stop().
  void start(std::function<void()> task, std::chrono::milliseconds pause);
  // Ends the pause at once; waits for a run in progress to end.
  void stop();

 private:
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tessary
