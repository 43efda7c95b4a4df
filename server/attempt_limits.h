#pragma once
// Failed attempts (wrong passwords, refused tokens) counted in the storage, so that every
// service process on one database sees the same counts. Only failures count: a right
// password or a valid session is never slowed by what others did wrong. Each kind of key
// has tiers of growing windows; once a tier is used up, the key waits for that window.

#include <chrono>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "server/storage.h"

namespace tessary::server {

struct AttemptTier {
  int64_t window_seconds;
  int64_t allowance;
};

// Wrong passwords for one account, from browsers not yet known to it.
inline const std::vector<AttemptTier> kAccountTiers = {{60, 5}, {600, 10}, {3600, 30}};
// Wrong passwords from one client address, whatever the account.
inline const std::vector<AttemptTier> kAddressTiers = {{60, 10}, {600, 30}, {3600, 100}};
// Refused tokens and sessions from one client address.
inline const std::vector<AttemptTier> kRefusalTiers = {{600, 200}};

class AttemptLimits {
 public:
  explicit AttemptLimits(Storage& storage) : storage_(storage) {}

  // Seconds `key` must still wait before it is heard again; 0 when it may go on.
  Result<int64_t> wait(const std::string& key, const std::vector<AttemptTier>& tiers);
  Result<void> failed(const std::string& key, const std::vector<AttemptTier>& tiers);
  Result<void> forget(const std::string& key);

 private:
  Storage& storage_;
};

}  // namespace tessary::server
