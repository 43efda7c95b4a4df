#pragma once
// What the sync benchmarks push: 1,000 pending changes of about 1 KB each.

#include <string>
#include <vector>

#include "core/command/app_state.h"
#include "core/store/entry_operations.h"

namespace tessary::bench {

// Saves 1,000 prompts of `owner` as pending changes: new ones the first time (their ids
// kept in `ids`), then edits of the same ones, each based on the stored revision.
inline void save_thousand_changes(AppState& app, const std::string& owner,
                                  std::vector<std::string>& ids, const std::string& body) {
  auto s = app.lock_store();
  for (int i = 0; i < 1000; ++i) {
    Prompt p;
    if (ids.size() > static_cast<size_t>(i)) {
      auto row = (*s)->load_entry(owner, ids[i]);
      p = (*row)->prompt;
    }
    p.title = "prompt " + std::to_string(i);
    p.body = body;
    (void)save_entry(**s, owner, p);
  }
  if (ids.empty()) {
    auto rows = (*s)->load_entries(owner);
    for (auto& e : *rows) ids.push_back(e.prompt.id);
  }
}

}  // namespace tessary::bench
