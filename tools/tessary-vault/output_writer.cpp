/*
 * Passes pieces of text from the caller to one writer thread through a bounded queue. One mutex
 * guards the queue, its byte count and the first error; one condition variable wakes both sides.
 * Closing drains the queue before the thread ends.
 */
#include "tools/tessary-vault/output_writer.h"

#include <cerrno>
#include <cstring>

namespace tessary {

namespace {

// Enough to keep the thread busy while the next piece is built, little enough to matter
// nowhere.
constexpr size_t kMaxQueuedBytes = 1 << 20;

}  // namespace

// thread_ is declared last, so every member run() uses is built before it starts.
OutputWriter::OutputWriter(std::FILE* to) : to_(to), thread_([this] { run(); }) {}

OutputWriter::~OutputWriter() { (void)finish(); }

Result<void> OutputWriter::write(std::string_view piece) {
  std::unique_lock lock(mutex_);
  // The limit is tested before adding: with 1048575 bytes queued, a piece of any size still
  // enters.
  changed_.wait(lock, [&] { return queued_bytes_ < kMaxQueuedBytes || !error_.empty(); });
  if (!error_.empty()) return fail(error_);
  pieces_.emplace_back(piece);
  queued_bytes_ += piece.size();
  changed_.notify_all();
  return ok();
}

Result<void> OutputWriter::finish() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
    changed_.notify_all();
  }
  // The destructor's second call skips the join; after it, error_ needs no lock.
  if (thread_.joinable()) thread_.join();
  if (!error_.empty()) return fail(error_);
  return ok();
}

void OutputWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return !pieces_.empty() || done_; });
    if (pieces_.empty()) break;
    std::string piece = std::move(pieces_.front());
    pieces_.pop_front();
    const bool failed_before = !error_.empty();  // what follows a failed write is dropped
    lock.unlock();
    bool written = failed_before;
    std::string failure;
    if (!failed_before) {
      written = std::fwrite(piece.data(), 1, piece.size(), to_) == piece.size();
      if (!written) failure = std::strerror(errno);
    }
    lock.lock();
    // Subtracted only now, so the piece being written counts towards the limit.
    queued_bytes_ -= piece.size();
    if (!written && error_.empty()) error_ = failure;
    changed_.notify_all();
  }
  if (error_.empty() && std::fflush(to_) != 0) error_ = std::strerror(errno);
}

}  // namespace tessary
