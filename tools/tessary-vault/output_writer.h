#pragma once
// Standard output written by a thread of its own, so that building a large answer goes on
// while the pipe is copied and while its reader catches up.

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/base/result.h"

namespace tessary {

class OutputWriter {
 public:
  explicit OutputWriter(std::FILE* to);
  // Finishes what was handed on; an unfinished write is lost (call finish to know).
  ~OutputWriter();

  // Copies `piece` for the thread; waits while a few pieces are still unwritten. Fails
  // once a write has failed.
  Result<void> write(std::string_view piece);
  // Waits for every piece to be written and flushed; answers the first failure.
  Result<void> finish();

 private:
  void run();

  std::FILE* to_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> pieces_;
  size_t queued_bytes_ = 0;
  bool done_ = false;
  std::string error_;  // the first failure, empty while none
  std::thread thread_;
};

}  // namespace tessary
