#include "core/command/library_build.h"

#include "core/command/app_state.h"

namespace tessary {

namespace {

// About a few milliseconds of reading and decoding per step.
constexpr int64_t kRowsPerStep = 500;

}  // namespace

LibraryBuild::LibraryBuild(AppState& app, std::function<void()> built)
    : app_(app), built_(std::move(built)) {}

LibraryBuild::~LibraryBuild() { stop(); }

void LibraryBuild::start() {
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void LibraryBuild::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

void LibraryBuild::run() {
  while (!stopping_) {
    Result<bool> whole = false;
    {
      auto store = app_.lock_store();
      if (!store) return;
      auto owner = (*store)->current_owner();
      if (!owner) return;
      // A query that needed the whole index may have read the rest already.
      if (app_.library.built_for(*owner))
        whole = true;
      else
        whole = app_.library.build_step(**store, *owner, kRowsPerStep);
    }
    // A failing read is left to the queries, which report it.
    if (!whole) return;
    if (*whole) {
      if (built_) built_();
      return;
    }
    std::this_thread::yield();
  }
}

}  // namespace tessary
