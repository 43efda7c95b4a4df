#pragma once
// Whether only the current user may reach a file or folder: mode 0600 or 0700 on POSIX, a
// protected access list naming the user alone on Windows.
#include <filesystem>
#include <string>

namespace tessary::testing {

// Empty when `path` is the user's alone; otherwise what lets others in.
std::string open_to_others(const std::filesystem::path& path);

// The process's umask for the object's lifetime (children inherit it); Windows has none.
class ScopedUmask {
 public:
  explicit ScopedUmask(unsigned mask);
  ~ScopedUmask();
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  unsigned previous_;
};

}  // namespace tessary::testing
