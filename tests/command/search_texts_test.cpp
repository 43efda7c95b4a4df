// The texts entries are found by, in their scratch file or in memory: every search answers
// what a case-insensitive substring search over the title, body and tags answers, through
// changes, a file written afresh and a file that fails.
#include "core/command/search_texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "core/base/text_case.h"
#include "core/command/vault_call.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vault_fixture.h"

namespace tessary {
namespace {

struct Text {
  std::string title, body;
  std::vector<std::string> tags;
};

// What a search means, in the plainest terms.
bool holds(const Text& t, const std::string& query) {
  std::string all = t.title + "\n" + t.body;
  for (const std::string& tag : t.tags) all += "\n" + tag;
  return lower_case(all).find(lower_case(query)) != std::string::npos;
}

const char* const kQueries[] = {
    "a", "B", "ab", "Alpha", "ÄBC", "straße", "STRASSE", "中", "内容", "中文内容测试", "work",
    "\n", "beta\nwork", "10\nalpha", "zz", "x", "猕猴桃", "end", "ends", "endstart",
    // Characters cut short or standing alone, as a text that is not well-formed holds them.
    "龘", "\x98", "\xBE\x98\x80", "\xE9\xBE", "\xE9\xBE ", "\xE9龘", "龘\x80",
    // Past a text's first bytes, and across where they end.
    "boundary", "needle at the end", "late tag",
};

// The texts kept, by slot, beside what each one was made of.
class Kept {
 public:
  explicit Kept(SearchTexts& texts) : texts_(texts) {}
  void add(const Text& t) { slots_[texts_.add(t.title, t.body, t.tags)] = t; }
  void remove(SearchTexts::Slot s) {
    texts_.remove(s);
    slots_.erase(s);
  }
  const std::map<SearchTexts::Slot, Text>& slots() const { return slots_; }

  // Every query over every text, and over a few texts only, against `holds`.
  void expect_searches(const std::string& where) {
    std::vector<SearchTexts::Slot> all, some;
    for (const auto& [slot, t] : slots_) {
      all.push_back(slot);
      if (all.size() % 3 == 0) some.push_back(slot);
    }
    for (const std::vector<SearchTexts::Slot>* candidates : {&all, &some}) {
      for (const char* q : kQueries) {
        auto found = texts_.find(lower_case(q), *candidates);
        ASSERT_TRUE(found) << where << ": " << found.error();
        for (size_t i = 0; i < candidates->size(); ++i)
          EXPECT_EQ((*found)[i], holds(slots_.at((*candidates)[i]), q))
              << where << ": query \"" << q << "\" in slot " << (*candidates)[i];
      }
    }
  }

 private:
  SearchTexts& texts_;
  std::map<SearchTexts::Slot, Text> slots_;
};

const std::vector<Text> kTexts = {
    {"note 10", "Alpha beta", {"Work"}},
    {"Note 2", "ÄBC straße", {}},
    {"", "中文内容测试", {}},
    {"same", "x", {}},
    {"tail", "the end", {}},  // with the next in file order: "endstart" must not match
    {"start", "y", {"水果", "猕猴桃"}},
    {"stray", "龘\x80", {}},
    {"long", std::string(119, '-') + "Boundary " + std::string(300, '-') + " needle at the END", {"Late tag"}},
    {"cut", "x \xE9\xBE", {}},
    {"lead", "\xE9龘", {}},
};

enum class Storage { File, NoFile, FullDisk };

class SearchTextsTest : public ::testing::TestWithParam<Storage> {
 protected:
  void SetUp() override {
    if (GetParam() == Storage::NoFile) disk.faults.scratch_fails = true;
    if (GetParam() == Storage::FullDisk) disk.faults.disk_full_at = 3 << 20;
    texts.reset(dir.path());
  }
  // Enough text to pass the writes' gathering and, on a full disk, to fill it.
  void add_filler(Kept& kept, int n) {
    for (int i = 0; i < n; ++i)
      kept.add({"filler " + std::to_string(i), std::string(40 << 10, static_cast<char>('k' + i % 8)), {}});
  }

  testing::TempDir dir;
  testing::FaultyFileSystem disk;
  ScopedFileSystem use{disk};
  SearchTexts texts;
};

TEST_P(SearchTextsTest, SearchesMeanSubstringsOfTheLowerCasedTextThroughEveryChange) {
  Kept kept(texts);
  for (const Text& t : kTexts) kept.add(t);
  kept.expect_searches("as added");

  add_filler(kept, 100);  // 4 MB: past the full disk
  EXPECT_EQ(texts.in_file(), GetParam() == Storage::File);
  kept.expect_searches("after the filler");

  // Changed and deleted texts: the old words are gone, the new found, slots reused.
  kept.remove(kept.slots().begin()->first);
  const SearchTexts::Slot ends = std::next(kept.slots().begin(), 3)->first;
  ASSERT_EQ(kept.slots().at(ends).title, "tail");
  kept.remove(ends);
  kept.add({"Tail", "no longer ends the same way", {"Work"}});
  kept.expect_searches("after changes");

  // Most of the filler gone: the file is written afresh, the rest still found.
  const uint64_t before = texts.file_bytes();
  std::vector<SearchTexts::Slot> filler;
  for (const auto& [slot, t] : kept.slots())
    if (t.title.starts_with("filler") && t.title != "filler 7") filler.push_back(slot);
  for (SearchTexts::Slot s : filler) kept.remove(s);
  if (texts.in_file()) {
    EXPECT_LT(texts.file_bytes(), before / 2);
    EXPECT_LE(texts.file_bytes(), std::max<uint64_t>(1 << 20, 2 * texts.live_bytes()));
  }
  kept.expect_searches("after compaction");
  uint64_t live = 0;
  for (const auto& [slot, t] : kept.slots()) {
    live += texts.text(slot).size();
    std::string all = t.title + "\n" + t.body;
    for (const std::string& tag : t.tags) all += "\n" + tag;
    EXPECT_EQ(texts.text(slot), lower_case(all)) << t.title;
  }
  EXPECT_EQ(texts.live_bytes(), live);
}

INSTANTIATE_TEST_SUITE_P(Storages, SearchTextsTest,
                         ::testing::Values(Storage::File, Storage::NoFile, Storage::FullDisk),
                         [](const auto& info) {
                           switch (info.param) {
                             case Storage::File: return "File";
                             case Storage::NoFile: return "NoFile";
                             case Storage::FullDisk: return "FullDisk";
                           }
                           return "";
                         });

// The texts live in the page cache, not in the process: a whole library leaves little of
// itself in the process's own memory.
TEST(SearchTexts, TheFileHoldsTheTextsNotTheProcess) {
  testing::TempDir dir;
  SearchTexts texts;
  texts.reset(dir.path());
  ASSERT_TRUE(texts.in_file());
  for (int i = 0; i < 2000; ++i) texts.add("t", std::string(4000, 'a'), {});
  EXPECT_EQ(texts.live_bytes(), 2000u * 4002);
  EXPECT_EQ(texts.file_bytes(), 2000u * 4002);
#ifdef _WIN32  // no unnamed files there: a hidden one, deleted when closed
  texts.reset(dir.path() / "elsewhere");
#endif
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));  // nothing named, nothing lingers
}

// A search for a character no text holds reads none of the texts, nor does one that each
// text's first bytes hold; one found further in must read them.
TEST(SearchTexts, WhatTheSignaturesAndFirstBytesAnswerIsNotRead) {
  testing::TempDir dir;
  testing::FaultyFileSystem disk;
  ScopedFileSystem use{disk};
  SearchTexts texts;
  texts.reset(dir.path());
  std::vector<SearchTexts::Slot> slots;
  for (int i = 0; i < 300; ++i)
    slots.push_back(texts.add("t", "请把内容整理 email " + std::to_string(i) + std::string(300, '.') + "tail", {}));
  disk.faults.scratch_read_fails = true;
  const std::pair<const char*, long> answered[] = {
      {"龘", 0}, {"ж", 0}, {"q", 0}, {"#", 0}, {"请龘", 0}, {"请", 300}, {"email", 300}, {"t\n请把", 300},
  };
  for (const auto& [needle, hits] : answered) {
    auto found = texts.find(needle, slots);
    ASSERT_TRUE(found) << needle;
    EXPECT_EQ(std::count(found->begin(), found->end(), true), hits) << needle;
  }
  EXPECT_FALSE(texts.find("tail", slots));  // past the first bytes: read, and it cannot be
}

// A file that can no longer be read loses its texts: the library reads them again, into
// memory, and the search answers as before.
class SearchFileFails : public testing::VaultTest {
 protected:
  std::vector<std::string> titles(const std::string& query) {
    std::vector<std::string> out;
    const Json answer = call("rows", Json{{"view", "library"}, {"order", "title"}, {"query", query}}.dump());
    for (const Json& r : answer["rows"]) out.push_back(r["title"]);
    return out;
  }
  testing::FaultyFileSystem disk;
  ScopedFileSystem use{disk};
};

TEST_F(SearchFileFails, TheLibraryIsReadAgainIntoMemory) {
  add("Alpha", "one");
  add("Beta", "two 猕猴桃");
  EXPECT_EQ(titles("a"), (std::vector<std::string>{"Alpha", "Beta"}));
  disk.faults.scratch_read_fails = true;
  EXPECT_EQ(titles("猕猴"), (std::vector<std::string>{"Beta"}));
  add("Gamma", "three");
  EXPECT_EQ(titles("THREE"), (std::vector<std::string>{"Gamma"}));
  EXPECT_EQ(titles("o"), (std::vector<std::string>{"Alpha", "Beta"}));
}

}  // namespace
}  // namespace tessary
