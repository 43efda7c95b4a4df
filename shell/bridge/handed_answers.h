#pragma once
// Large answers handed to the page through its own origin instead of the channel: the
// channel carries a snapshot of tens of megabytes as one string inside a JSON message,
// which the page then parses twice, while fetch() reads it once, straight into objects.
// Each answer is kept under a random, unguessable name until the page fetches it once.
// Thread-safe.

#include <QString>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tessary {

class HandedAnswers {
 public:
  // Keeps `json` and answers the path the page fetches it from ("/answer/<name>").
  QString keep(std::string json);
  // The answer kept at `path`, removed on the way out; nullopt for any other path.
  std::optional<std::string> take(const QString& path);

  static constexpr const char* kPathPrefix = "/answer/";

 private:
  // Answers a page never came for (it was closed meanwhile) give way to newer ones.
  static constexpr size_t kMaxKept = 4;
  std::mutex mutex_;
  std::deque<std::pair<QString, std::string>> kept_;
};

}  // namespace tessary
