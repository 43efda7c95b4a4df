#pragma once
// Counts attempts per key (an address, an account) in fixed windows and refuses once a key
// has used its allowance. Kept in memory: each service process counts on its own.

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tessary::server {

class RateLimiter {
 public:
  RateLimiter(int allowance, std::chrono::seconds window)
      : allowance_(allowance), window_(window) {}

  // Records one attempt; false when the key has used up its allowance in this window.
  bool attempt(const std::string& key);
  // True while the key has attempts left, without using one.
  bool allows(const std::string& key);
  void forget(const std::string& key);

 private:
  struct Window {
    std::chrono::steady_clock::time_point start;
    int count = 0;
  };
  Window& current(const std::string& key);

  int allowance_;
  std::chrono::seconds window_;
  std::mutex mutex_;
  std::unordered_map<std::string, Window> windows_;
};

}  // namespace tessary::server
