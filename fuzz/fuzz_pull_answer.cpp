// A pull answer over arbitrary text, read and applied to seeded rows: pending rows never
// change, and a row changes only to a record of the answer.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/account/sync.h"
#include "fuzz/fuzz_sync_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The HTTP client never hands over a longer answer.
  if (size > tessary::kMaxPullBodyBytes) return 0;
  using namespace fuzz_support;
  auto records =
      tessary::read_pull_answer(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!records) return 0;

  std::map<std::string, tessary::StoredEntry> after;
  rolled_back(fuzz_store(), [&](tessary::VaultStore& store) {
    for (const auto& r : *records)
      if (!tessary::apply_remote(store, kOwner, r)) break;
    after = current_rows(store);
  });

  auto before = seeded_rows();
  for (const auto& [id, e] : after) {
    auto seeded = before.find(id);
    if (seeded != before.end() && seeded->second == e) continue;
    if (e.operation_id) std::abort();  // pending rows are never written
    if (seeded != before.end() && seeded->second.operation_id) std::abort();
    bool from_answer = false;
    for (const auto& r : *records) from_answer = from_answer || (r == e.prompt);
    if (!from_answer || e.base_revision != e.prompt.revision) std::abort();
  }
  return 0;
}
