/*
 * Applies tiers of windows and allowances to attempts counted in the storage under a hashed key.
 * Callers ask wait before an attempt, report failed after a bad one, and may forget the key after
 * a good one.
 */
#include "server/attempt_limits.h"

#include "server/credentials.h"
#include "server/service_context.h"

namespace tessary::server {

namespace {
// Keys reach the storage hashed: its table names no address or e-mail.
std::string stored_key(const std::string& key) { return token_hash(key); }
}  // namespace

Result<int64_t> AttemptLimits::wait(const std::string& key, const std::vector<AttemptTier>& tiers) {
  const int64_t now = now_seconds();
  int64_t longest = 0;
  for (const AttemptTier& tier : tiers) {
    TRY_ASSIGN(int64_t n, storage_.attempts(stored_key(key), now, tier.window_seconds));
    // With kAccountTiers, 10 failures within the last minute use up the 60 and 600 second tiers
    // but not the 3600 one, so the answer is 600.
    if (n >= tier.allowance) longest = std::max(longest, tier.window_seconds);
  }
  return longest;
}

Result<void> AttemptLimits::failed(const std::string& key, const std::vector<AttemptTier>& tiers) {
  int64_t widest = 0;
  for (const AttemptTier& tier : tiers) widest = std::max(widest, tier.window_seconds);
  // One attempt is recorded once, with the widest window, because wait reads every tier from the
  // same key.
  TRY_VOID(storage_.count_attempt(stored_key(key), now_seconds(), widest));
  return {};
}

Result<void> AttemptLimits::forget(const std::string& key) {
  return storage_.forget_attempts(stored_key(key));
}

}  // namespace tessary::server
