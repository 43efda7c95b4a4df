#include "core/command/search_texts.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "core/base/text_case.h"

namespace tessary {

namespace {

// A read covers up to this much of the file, and the writes of new texts gather up to it.
constexpr size_t kChunk = size_t{1} << 20;
// Texts closer than this share one read: a shorter gap costs less to copy than a call.
constexpr uint64_t kGap = 8 << 10;
// A search that reads at least this much shares the reading with a second thread.
constexpr uint64_t kShareFrom = 16 << 20;
// A file smaller than this is never written afresh, however much of it is dead.
constexpr uint64_t kCompactFrom = 1 << 20;

// Whether `needle` occurs in `haystack`, looking first for its byte at `rare` (the one
// least often seen in the library): memchr skips text at memory speed, and a rare byte
// leaves few places to compare.
bool contains(std::string_view haystack, const std::string& needle, size_t rare) {
  if (needle.size() > haystack.size()) return false;
  const char* const text = haystack.data();
  const char* p = text + rare;
  const char* const last = text + (haystack.size() - needle.size()) + rare;  // inclusive
  while (p <= last) {
    p = static_cast<const char*>(memchr(p, needle[rare], static_cast<size_t>(last - p) + 1));
    if (!p) return false;
    if (memcmp(p - rare, needle.data(), needle.size()) == 0) return true;
    ++p;
  }
  return false;
}

// How many bytes a character whose UTF-8 form starts with `lead` takes; 0 for a byte that
// cannot start one.
size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xC0) return 0;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return lead < 0xF8 ? 4 : 0;
}

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

void append_text(std::string& out, std::string_view title, std::string_view body,
                 const std::vector<std::string>& tags) {
  append_lower_case(out, title);
  out += '\n';
  append_lower_case(out, body);
  for (const std::string& tag : tags) {
    out += '\n';
    append_lower_case(out, tag);
  }
}

}  // namespace

void SearchTexts::mark_characters(Signature& sig, std::string_view text, bool complete_only) {
  constexpr unsigned kAsciiBits = 96;  // 0x20 to 0x7F
  constexpr unsigned kOtherBits = 64 * std::tuple_size_v<Signature> - kAsciiBits;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      if (c >= 0x20) sig[(c - 0x20) / 64] |= uint64_t{1} << ((c - 0x20) % 64);
      ++p;
      continue;
    }
    // A character is its lead byte and the continuation bytes it announces; in a text that
    // is not well-formed, what stands where a continuation should is left for the next
    // character, so a character of a well-formed needle is read here exactly as there.
    const size_t want = sequence_length(c);
    size_t n = 1;
    while (n < want && p + n < end && continuation(p[n])) ++n;
    if (want != 0 && (n == want || !complete_only)) {
      uint32_t h = 2166136261u;  // FNV-1a
      for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
      const unsigned bit = kAsciiBits + h % kOtherBits;
      sig[bit / 64] |= uint64_t{1} << (bit % 64);
    }
    p += n;
  }
}

void SearchTexts::reset(const std::filesystem::path& dir) {
  dir_ = dir;
  file_.reset();
  places_.clear();
  signatures_.clear();
  heads_.clear();
  memory_.clear();
  free_.clear();
  order_.clear();
  pending_.clear();
  end_ = live_bytes_ = added_ = 0;
  bytes_seen_ = {};
  lost_ = false;
  if (file_failed_) return;
  auto made = file_system().create_scratch(dir);
  if (made) file_ = std::move(made).value();
}

SearchTexts::Slot SearchTexts::new_slot() {
  if (!free_.empty()) {
    const Slot s = free_.back();
    free_.pop_back();
    return s;
  }
  places_.emplace_back();
  signatures_.emplace_back();
  heads_.emplace_back();
  if (!file_) memory_.emplace_back();
  return static_cast<Slot>(places_.size() - 1);
}

SearchTexts::Slot SearchTexts::add(std::string_view title, std::string_view body,
                                   const std::vector<std::string>& tags) {
  const Slot slot = new_slot();
  Place& place = places_[slot];
  std::string_view text;
  if (file_) {
    const size_t start = pending_.size();
    append_text(pending_, title, body, tags);
    place.offset = end_;
    place.length = static_cast<uint32_t>(pending_.size() - start);
    end_ += place.length;
    order_.push_back({place.offset, slot});
    text = std::string_view(pending_).substr(start);
  } else {
    std::string& kept = memory_[slot];
    // One allocation of the size the text will have (lower-casing rarely changes a
    // length): a string grown twice over holds twice the memory for the life of the index.
    size_t length = title.size() + 1 + body.size();
    for (const std::string& tag : tags) length += 1 + tag.size();
    kept.reserve(length);
    append_text(kept, title, body, tags);
    place.length = static_cast<uint32_t>(kept.size());
    text = kept;
  }
  place.live = true;
  signatures_[slot] = {};
  mark_characters(signatures_[slot], text, false);
  text.copy(heads_[slot].data(), kHead);
  live_bytes_ += place.length;
  if (added_++ % 16 == 0)  // a sample is enough to tell rare bytes from common ones
    for (const char c : text) ++bytes_seen_[static_cast<unsigned char>(c)];
  if (file_ && pending_.size() >= kChunk && !flush()) to_memory();
  return slot;
}

void SearchTexts::remove(Slot slot) {
  if (slot >= places_.size() || !places_[slot].live) return;
  Place& place = places_[slot];
  place.live = false;
  live_bytes_ -= place.length;
  if (!file_) std::string().swap(memory_[slot]);
  free_.push_back(slot);
  if (file_ && end_ >= kCompactFrom && end_ - live_bytes_ > live_bytes_) compact();
}

Result<void> SearchTexts::flush() {
  if (pending_.empty()) return ok();
  TRY_VOID(file_->write_at(end_ - pending_.size(), pending_));
  pending_.clear();
  if (pending_.capacity() > 2 * kChunk) std::string().swap(pending_);
  return ok();
}

template <typename F>
Result<void> SearchTexts::each_in_file(const std::vector<uint8_t>* wanted, F&& f, size_t from,
                                       size_t to, std::string& buffer) const {
  auto valid = [&](const Stored& s) {
    const Place& p = places_[s.slot];
    return p.live && p.offset == s.offset && (!wanted || (*wanted)[s.slot]);
  };
  const size_t n = to;
  for (size_t i = from; i < n;) {
    if (!valid(order_[i])) {
      ++i;
      continue;
    }
    const uint64_t start = order_[i].offset;
    uint64_t stop = start + places_[order_[i].slot].length;
    size_t j = i + 1;
    for (; j < n; ++j) {
      if (!valid(order_[j])) continue;
      const Place& p = places_[order_[j].slot];
      if (p.offset + p.length - start > kChunk || p.offset - stop > kGap) break;
      stop = p.offset + p.length;
    }
    const size_t size = static_cast<size_t>(stop - start);
    if (buffer.size() < size) buffer.resize(std::max(size, std::min<size_t>(kChunk, end_)));
    TRY_ASSIGN(size_t got, file_->read_at(start, buffer.data(), size));
    if (got != size) return system_error_text(EIO);
    for (size_t k = i; k < j; ++k) {
      if (!valid(order_[k])) continue;
      const Place& p = places_[order_[k].slot];
      f(order_[k].slot, std::string_view(buffer.data() + (p.offset - start), p.length));
    }
    i = j;
  }
  return ok();
}

void SearchTexts::compact() {
  if (!flush()) return to_memory();
  auto made = file_system().create_scratch(dir_);
  if (!made) return;  // the dead texts cost only page cache; try again on a later removal
  std::unique_ptr<ScratchFile> next = std::move(made).value();
  std::vector<Stored> moved;
  moved.reserve(places_.size() - free_.size());
  std::string out;
  uint64_t written = 0;
  Result<void> writing = ok();
  Result<void> reading = each_in_file(nullptr, [&](Slot slot, std::string_view text) {
    if (!writing) return;
    moved.push_back({written + out.size(), slot});
    out += text;
    if (out.size() >= kChunk) {
      writing = next->write_at(written, out);
      written += out.size();
      out.clear();
    }
  });
  if (!reading) {
    lost_ = file_failed_ = true;
    return;
  }
  if (writing && !out.empty()) writing = next->write_at(written, out);
  if (!writing) return;  // the old file still holds every text
  written += out.size();
  for (const Stored& s : moved) places_[s.slot].offset = s.offset;
  order_ = std::move(moved);
  end_ = written;
  file_ = std::move(next);
  std::string().swap(buffer_);
}

void SearchTexts::to_memory() {
  file_failed_ = true;
  memory_.assign(places_.size(), {});
  const uint64_t pending_start = end_ - pending_.size();
  std::vector<uint8_t> in_file(places_.size(), 0);
  for (Slot s = 0; s < places_.size(); ++s) {
    const Place& p = places_[s];
    if (!p.live) continue;
    if (p.offset >= pending_start)
      memory_[s].assign(pending_, static_cast<size_t>(p.offset - pending_start), p.length);
    else
      in_file[s] = 1;
  }
  if (!each_in_file(&in_file, [&](Slot slot, std::string_view text) { memory_[slot] = text; }))
    lost_ = true;
  file_.reset();
  order_.clear();
  std::string().swap(pending_);
  std::string().swap(buffer_);
  end_ = 0;
}

size_t SearchTexts::rarest(const std::string& needle) const {
  size_t rare = 0;
  for (size_t i = 1; i < needle.size(); ++i)
    if (bytes_seen_[static_cast<unsigned char>(needle[i])] <
        bytes_seen_[static_cast<unsigned char>(needle[rare])])
      rare = i;
  return rare;
}

Result<std::vector<bool>> SearchTexts::find(const std::string& needle,
                                            const std::vector<Slot>& candidates) {
  if (lost_) return system_error_text(EIO);
  std::vector<bool> found(candidates.size(), needle.empty());
  if (needle.empty()) return found;
  const size_t rare = rarest(needle);
  Signature need{};
  mark_characters(need, needle, true);
  auto may_hold = [&](Slot s) {
    const Signature& sig = signatures_[s];
    uint64_t missing = 0;
    for (size_t w = 0; w < need.size(); ++w) missing |= need[w] & ~sig[w];
    return missing == 0;
  };
  if (!file_) {
    for (size_t i = 0; i < candidates.size(); ++i) {
      const Slot s = candidates[i];
      found[i] = places_[s].live && may_hold(s) && contains(memory_[s], needle, rare);
    }
    return found;
  }
  if (!flush()) {
    to_memory();
    return find(needle, candidates);
  }
  // Texts whose first bytes answer are not read.
  std::vector<uint8_t> wanted(places_.size(), 0);
  std::vector<uint8_t> hit(places_.size(), 0);
  for (Slot s : candidates) {
    const Place& p = places_[s];
    if (!p.live || !may_hold(s)) continue;
    if (contains(std::string_view(heads_[s].data(), std::min<size_t>(p.length, kHead)), needle, rare))
      hit[s] = 1;
    else if (p.length > kHead)
      wanted[s] = 1;
  }
  const auto search = [&](Slot slot, std::string_view text) {
    if (contains(text, needle, rare)) hit[slot] = 1;
  };
  // Reading the file is most of a search's time, and the copy out of the page cache is
  // work for a core: a long read is shared with a second thread, each reading half of
  // the file into its own buffer (each marks only its own texts' flags).
  uint64_t to_read = 0;
  for (Slot s : candidates) to_read += wanted[s] ? places_[s].length : 0;
  Result<void> read = ok();
  if (to_read >= kShareFrom && order_.size() >= 2) {
    const size_t half = order_.size() / 2;
    Result<void> second = ok();
    std::thread helper([&] {
      std::string buffer;
      second = each_in_file(&wanted, search, half, order_.size(), buffer);
    });
    read = each_in_file(&wanted, search, 0, half, buffer_);
    helper.join();
    if (read && !second) read = std::move(second);
  } else {
    read = each_in_file(&wanted, search);
  }
  if (!read) {
    lost_ = file_failed_ = true;
    return read.take_error();
  }
  for (size_t i = 0; i < candidates.size(); ++i) found[i] = hit[candidates[i]] != 0;
  return found;
}

std::string SearchTexts::text(Slot slot) {
  if (slot >= places_.size() || !places_[slot].live) return {};
  if (!file_) return memory_[slot];
  if (!flush()) return {};
  std::string out(places_[slot].length, '\0');
  auto got = file_->read_at(places_[slot].offset, out.data(), out.size());
  if (!got || *got != out.size()) return {};
  return out;
}

}  // namespace tessary
