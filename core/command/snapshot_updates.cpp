#include "core/command/snapshot_updates.h"

#include <unordered_set>

#include "core/base/json_writer.h"

namespace tessary {

namespace {

// A page that reloads gets a new window name; the copies of pages gone are dropped once
// there are more than this many.
constexpr size_t kMaxWindows = 8;

void append_id_list(std::string& out, const std::vector<std::string>& ids) {
  out += '[';
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ',';
    out += json_quote(ids[i]);
  }
  out += ']';
}

}  // namespace

std::string SnapshotUpdates::update_for(const std::string& window, uint64_t since,
                                        const SnapshotParts& snapshot, std::string_view leading) {
  std::lock_guard lock(mutex_);
  if (!windows_.contains(window) && windows_.size() >= kMaxWindows) {
    auto oldest = windows_.begin();
    for (auto it = windows_.begin(); it != windows_.end(); ++it)
      if (it->second.used < oldest->second.used) oldest = it;
    windows_.erase(oldest);
  }
  Copy& copy = windows_[window];
  const bool incremental = since != 0 && copy.seq == since;

  Copy next;
  next.seq = ++next_seq_;
  next.used = next.seq;
  next.order.reserve(snapshot.entries.size());
  next.hashes.reserve(snapshot.entries.size());

  // A whole list is hundreds of megabytes at the largest libraries: written once, into
  // room reserved up front.
  std::string out;
  if (!incremental) {
    size_t size = leading.size() + snapshot.members.size() + 64;
    for (const auto& e : snapshot.entries) size += e->text.size() + 1;
    out.reserve(size);
  }
  out += '{';
  out += leading;
  out += "\"seq\":" + std::to_string(next.seq) +
         ",\"base\":" + std::to_string(incremental ? since : 0) + ",\"members\":";
  out += snapshot.members;
  out += ",\"entries\":[";
  bool first = true;
  std::vector<size_t> added;  // positions of ids the copy lacks
  for (size_t i = 0; i < snapshot.entries.size(); ++i) {
    const auto& [id, text, hash] = *snapshot.entries[i];
    bool send = !incremental;
    if (incremental) {
      auto old = copy.hashes.find(id);
      if (old == copy.hashes.end()) added.push_back(i);
      send = old == copy.hashes.end() || old->second != hash;
    }
    if (send) {
      if (!first) out += ',';
      first = false;
      out += text;
    }
    next.hashes.emplace(id, hash);
    next.order.push_back(id);
  }
  out += ']';

  if (incremental) {
    std::vector<std::string> removed;
    std::vector<const std::string*> kept;  // the copy's order without the removed ids
    for (const auto& id : copy.order) {
      if (next.hashes.contains(id))
        kept.push_back(&id);
      else
        removed.push_back(id);
    }
    out += ",\"removed\":";
    append_id_list(out, removed);
    // The core lists entries in a fixed order, so the ids kept keep their order and the new
    // ones slot in; anything else travels as the whole order.
    bool same_order = kept.size() + added.size() == next.order.size();
    for (size_t i = 0, k = 0, a = 0; same_order && i < next.order.size(); ++i) {
      if (a < added.size() && added[a] == i)
        ++a;
      else
        same_order = *kept[k++] == next.order[i];
    }
    if (same_order) {
      out += ",\"inserted\":[";
      for (size_t a = 0; a < added.size(); ++a) {
        if (a) out += ',';
        out += '[' + std::to_string(added[a]) + ',' + json_quote(next.order[added[a]]) + ']';
      }
      out += ']';
    } else {
      out += ",\"order\":";
      append_id_list(out, next.order);
    }
  }
  out += '}';
  copy = std::move(next);
  return out;
}

}  // namespace tessary
