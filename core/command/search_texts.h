#pragma once
// The lower-cased text each entry is found by (its title, body and tags, one per line).
// The texts are most of what the library weighs, and a search reads them all, so they live
// in an unnamed scratch file in the data folder: the system's page cache holds them
// (memory it can take back), the process only a table of places and one buffer. New and
// changed texts are appended; the file is written afresh when half of it is dead. When no
// scratch file can be made or written (a full disk, a read-only folder) the texts are kept
// in memory instead. Each text also has, in memory, a small signature of the characters
// it holds and its first bytes: a search reads only the texts whose signature holds every
// character of the needle and whose first bytes do not already hold it, so a rare
// character costs a pass over the signatures, and a common word one over the first bytes,
// not over the texts. Not thread-safe.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/platform/file_system.h"

namespace tessary {

class SearchTexts {
 public:
  using Slot = uint32_t;

  SearchTexts() = default;
  SearchTexts(const SearchTexts&) = delete;
  SearchTexts& operator=(const SearchTexts&) = delete;

  // Forgets every text; the next ones go to a new scratch file in `dir`.
  void reset(const std::filesystem::path& dir);
  // Keeps the text of an entry; answers its slot, valid until remove() or reset().
  Slot add(std::string_view title, std::string_view body, const std::vector<std::string>& tags);
  void remove(Slot slot);

  // Which of `candidates` hold `needle` (lower-cased already): one flag per candidate.
  // Fails when texts were lost with the file (it could no longer be read): the caller
  // adds them again after reset().
  Result<std::vector<bool>> find(const std::string& needle, const std::vector<Slot>& candidates);

  // What the texts hold, for tests and figures.
  bool in_file() const { return file_ != nullptr; }
  uint64_t live_bytes() const { return live_bytes_; }
  uint64_t file_bytes() const { return end_; }
  std::string text(Slot slot);  // empty when it cannot be read

 private:
  struct Place {
    uint64_t offset = 0;
    uint32_t length = 0;
    bool live = false;
  };
  // Which characters a text holds: printable ASCII each in its own bit, any other
  // character in one of the rest by its hash. A bit that is not set proves the character
  // is absent; a set one only that it may be there.
  using Signature = std::array<uint64_t, 8>;
  static void mark_characters(Signature& sig, std::string_view text, bool complete_only);
  static constexpr size_t kHead = 128;
  using Head = std::array<char, kHead>;  // a text's first bytes (all of a shorter one)

  struct Stored {  // a text in the file, in file order
    uint64_t offset;
    Slot slot;
  };

  Slot new_slot();
  Result<void> flush();
  // Calls f(slot, text) for every live text in file order, reading the file a buffer at
  // a time; `wanted`, when given, skips the texts it does not mark.
  template <typename F>
  Result<void> each_in_file(const std::vector<uint8_t>* wanted, F&& f) {
    return each_in_file(wanted, f, 0, order_.size(), buffer_);
  }
  // The same over order_[from, to), reading into `buffer`: two of these may run at once.
  template <typename F>
  Result<void> each_in_file(const std::vector<uint8_t>* wanted, F&& f, size_t from, size_t to,
                            std::string& buffer) const;
  void compact();
  void to_memory();  // after the file failed: keeps in memory what it can read back
  size_t rarest(const std::string& needle) const;

  std::filesystem::path dir_;
  std::unique_ptr<ScratchFile> file_;
  bool file_failed_ = false;  // no file again for this index: memory from then on
  bool lost_ = false;         // texts that could not be read back

  std::vector<Place> places_;       // by slot
  std::vector<Signature> signatures_;  // by slot; apart from the heads, as a search
  std::vector<Head> heads_;            // reads most signatures and few heads
  std::vector<std::string> memory_;  // by slot, when there is no file
  std::vector<Slot> free_;
  std::vector<Stored> order_;  // may name dead or reused slots: see Place
  std::string pending_;        // appended, not yet written: it starts at end_ - size
  std::string buffer_;         // reads
  uint64_t end_ = 0;           // the file's length once pending_ is written
  uint64_t live_bytes_ = 0;
  uint64_t added_ = 0;
  std::array<uint64_t, 256> bytes_seen_{};  // how often each byte occurs, in a sample of texts
};

}  // namespace tessary
