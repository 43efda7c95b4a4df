#pragma once
// Reads the library's index in the background, a short step at a time: the store lock is
// held for one step and released between, so the windows' calls are answered meanwhile
// (the first screen from the store's listing). Once the index is whole, and only if it
// tells more than the listing did (damaged rows, other counts), `built` runs, on this
// object's thread, for the windows to ask the overview again.

#include <atomic>
#include <functional>
#include <thread>

namespace tessary {

class AppState;

class LibraryBuild {
 public:
  LibraryBuild(AppState& app, std::function<void()> built);
  ~LibraryBuild();  // stop()
  LibraryBuild(const LibraryBuild&) = delete;
  LibraryBuild& operator=(const LibraryBuild&) = delete;

  void start();
  // Ends the build after the step in progress, and waits for it.
  void stop();

 private:
  void run();

  AppState& app_;
  std::function<void()> built_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace tessary
