#pragma once
// A vault shared by the sync fuzz targets: seeded rows of one account, each input applied
// inside a transaction that is rolled back afterwards, so every input starts from the same
// rows without touching the disk.

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "core/store/vault_store.h"
#include "tests/support/temp_dir.h"

namespace fuzz_support {

inline constexpr const char* kOwner = "acc-1";

inline tessary::Prompt seeded_record(const std::string& id, int64_t revision, bool purged) {
  tessary::Prompt p;
  p.id = id;
  p.title = purged ? "" : "title " + id;
  p.body = purged ? "" : "body " + id;
  p.created_at = p.updated_at = "2024-05-01T08:30:00.000Z";
  if (purged) p.deleted_at = p.purged_at = "2024-05-02T08:30:00.000Z";
  p.revision = revision;
  return p;
}

// The rows every input starts from: id -> entry.
inline std::map<std::string, tessary::StoredEntry> seeded_rows() {
  using tessary::StoredEntry;
  return {
      {"a", StoredEntry{seeded_record("a", 0, false), "op-a", 0}},
      {"b", StoredEntry{seeded_record("b", 2, true), "op-b", 2}},
      {"c", StoredEntry{seeded_record("c", 3, false), std::nullopt, 3}},
      {"d", StoredEntry{seeded_record("d", 7, false), "op-d", 7}},
      {"e", StoredEntry{seeded_record("e", 1, false), std::nullopt, 1}},
  };
}

inline tessary::VaultStore& fuzz_store() {
  static tessary::testing::TempDir dir;
  static std::unique_ptr<tessary::VaultStore> store = [] {
    auto opened = tessary::open_store(dir.path() / "data");
    if (!opened) std::abort();
    auto s = std::make_unique<tessary::VaultStore>(std::move(opened).value());
    for (const auto& [id, e] : seeded_rows())
      if (!s->upsert_entry(kOwner, e.prompt, e.operation_id, e.base_revision)) std::abort();
    return s;
  }();
  return *store;
}

// The account's rows now, id -> entry.
inline std::map<std::string, tessary::StoredEntry> current_rows(tessary::VaultStore& store) {
  auto rows = store.load_entries(kOwner);
  if (!rows) std::abort();
  std::map<std::string, tessary::StoredEntry> out;
  for (auto& e : *rows) out[e.prompt.id] = e;
  return out;
}

// Runs `apply` inside a transaction that is then rolled back.
template <class F>
void rolled_back(tessary::VaultStore& store, F&& apply) {
  bool applied = false;
  auto undone = store.in_transaction([&]() -> tessary::Result<void> {
    apply(store);
    applied = true;
    return tessary::fail("rolled back on purpose");
  });
  if (undone || !applied) std::abort();
}

}  // namespace fuzz_support
