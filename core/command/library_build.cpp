#include "core/command/library_build.h"

#include <chrono>

#include "core/command/app_state.h"
#include "core/platform/thread_priority.h"
#include "core/store/entry_listing.h"

namespace tessary {

namespace {

// A couple of milliseconds of reading and decoding: the store lock is never held long,
// even at the thread's low priority.
constexpr int64_t kRowsPerStep = 200;
constexpr auto kLongestWait = std::chrono::seconds(5);
constexpr auto kPaintTime = std::chrono::milliseconds(300);

// Whether the whole index tells the windows what the listing could not: rows that cannot
// be read (the warning), or counts the listing got wrong.
Result<bool> tells_more(AppState& app, VaultStore& store, const std::string& owner) {
  if (!app.library.damaged().empty()) return true;
  TRY_ASSIGN(auto listed, listed_counts(store, owner));
  TRY_ASSIGN(LibraryCounts counts, app.library.counts(store, owner));
  return !listed || listed->library != counts.library || listed->trash != counts.trash ||
         listed->conflicts != counts.conflicts || listed->pending != counts.pending;
}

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
  // Below the windows' own calls, which never wait long for a step to end.
  run_in_background();
  // The build waits for the first screen to be answered and painted, or for a while when
  // no window asks: its reading and its memory would slow the windows' own start.
  const auto waiting = [this](auto until) {
    for (const auto begun = std::chrono::steady_clock::now();
         !stopping_ && !until() && std::chrono::steady_clock::now() - begun < kLongestWait;)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  waiting([this] { return app_.first_rows_answered.load(); });
  const auto answered = std::chrono::steady_clock::now();
  waiting([&] { return std::chrono::steady_clock::now() - answered >= kPaintTime; });
  while (!stopping_) {
    bool news = false;
    {
      auto store = app_.lock_store();
      if (!store) return;
      auto owner = (*store)->current_owner();
      if (!owner) return;
      // A query that needed the whole index may have read the rest already.
      Result<bool> whole = true;
      if (!app_.library.built_for(*owner))
        whole = app_.library.build_step(**store, *owner, kRowsPerStep);
      // A failing read is left to the queries, which report it.
      if (!whole) return;
      if (*whole) {
        auto changes = tells_more(app_, **store, *owner);
        if (!changes) return;
        news = *changes;
      }
      if (*whole && !news) return;
    }
    if (news) {
      if (built_) built_();
      return;
    }
    std::this_thread::yield();
  }
}

}  // namespace tessary
