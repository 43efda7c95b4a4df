#pragma once
// What each page last received of the snapshot, so that the next snapshot it asks for can
// travel as the changes since: the entries that differ, the ids that went, where new ids
// sit, and every top-level member (they are small). Thread-safe.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/command/snapshot.h"

namespace tessary {

class SnapshotUpdates {
 public:
  // The update that brings `window`'s copy, numbered `since`, to `snapshot`:
  //   {"seq":S,"base":B,"members":{...},"entries":[...],"removed":[ids],
  //    "inserted":[[position,id],...]}   or with "order":[ids] in place of "inserted"
  // With B == `since`, "entries" holds only the entries whose text changed or that are new.
  // When the copy `since` is not the one this window was last given (0: it has none, or
  // an answer crossed another), B is 0 and "entries" holds the whole list.
  // `leading` is written at the front of the object as it stands (members and their commas,
  // e.g. `"covers":3,`), so a caller's additions cost no copy of a large update.
  std::string update_for(const std::string& window, uint64_t since, const SnapshotParts& snapshot,
                         std::string_view leading = {});

 private:
  struct Copy {
    uint64_t seq = 0;
    uint64_t used = 0;  // when it was last updated, for dropping the oldest
    std::vector<std::string> order;
    std::unordered_map<std::string, uint64_t> hashes;  // id → hash of the entry's text
  };

  std::mutex mutex_;
  std::unordered_map<std::string, Copy> windows_;
  uint64_t next_seq_ = 0;
};

}  // namespace tessary
