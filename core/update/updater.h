#pragma once
// The program's own updater: asks the service whether a newer release exists, downloads
// its package (the new program's executable) and verifies its minisign signature, and
// replaces the program file with it. Restarting is the shell's part.
//
// A found release is kept under a numeric handle until it is released. Its package is
// written to an unnamed temporary file while it arrives and is hashed, and kept there from
// the verified download until the install; it never has to fit in memory during the download.
// Thread-safe: every operation may run on any thread; a download does not block a check or another
// handle.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/result.h"

namespace tessary {

class HttpClient;

// The bound on an update package (the program file, a few tens of MB).
inline constexpr size_t kMaxPackageBytes = size_t{256} << 20;

struct UpdaterConfig {
  std::string current_version;
  std::string target = "linux";
  std::string arch;                  // "x86_64", "aarch64"; empty on others
  std::string public_key_base64;     // base64 of the minisign public key file; may be empty
  std::filesystem::path executable;  // the program file an install replaces
};

class Updater {
 public:
  Updater(UpdaterConfig config, std::shared_ptr<HttpClient> client);
  ~Updater();

  // JSON: null when there is no newer release, else
  // {"handle":N,"version":..,"current_version":..,"body":..,"date":..,"document":{..}}.
  Result<std::string> check(std::chrono::milliseconds timeout);
  // Downloads the handle's package and verifies it; nothing is kept when it fails.
  Result<void> download(uint64_t handle);
  // Replaces the program file with the handle's verified package.
  Result<void> install(uint64_t handle);
  Result<void> release(uint64_t handle);

  // Whether this copy can replace itself: a supported machine, a signing key, and a
  // program file and folder the user may write (a copy installed by the system's package
  // manager is updated by the package manager).
  bool supported() const;

  const std::string& current_version() const { return config_.current_version; }

 private:
  struct Found;
  std::shared_ptr<Found> find(uint64_t handle);

  UpdaterConfig config_;
  std::shared_ptr<HttpClient> client_;
  std::mutex mutex_;
  uint64_t next_handle_ = 1;
  std::map<uint64_t, std::shared_ptr<Found>> found_;
};

// The processor architecture this program was built for, as the endpoint names it.
const char* build_arch();

// Replaces `target` with `content` atomically: a temporary file beside it, flushed and
// made executable, renamed over it.
Result<void> replace_executable(const std::filesystem::path& target, std::string_view content);

}  // namespace tessary
