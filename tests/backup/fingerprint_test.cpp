/*
 * Pins the content fingerprint to fixed values, so a change in hashing or in how records are
 * written shows up as a failure. The hash is checked first against known texts, then in pieces
 * against the whole. On top of it, lists of entries are hashed as the JSON array of their records,
 * which decides what counts as changed content.
 */
#include "core/backup/fingerprint.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/backup/siphash.h"
#include "core/base/json_strict.h"

namespace tessary {
namespace {

// Fingerprints computed by an independent SipHash-1-3 implementation.
TEST(Fingerprint, MatchesIndependentVectors) {
  std::ifstream in(std::string(TESSARY_TESTS_DIR) + "/backup/fingerprints.jsonl");
  ASSERT_TRUE(in) << "fixture missing";
  int cases = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    Json c = Json::parse(line);
    EXPECT_EQ(fingerprint_of(c["text"].get<std::string>()), c["fingerprint"].get<std::string>())
        << line;
    ++cases;
  }
  // Without a lower bound an empty fixture would pass with nothing compared.
  EXPECT_GE(cases, 4);
}

TEST(Fingerprint, PiecewiseHashingEqualsWholeHashing) {
  // Every split point of texts of every tail length: pieces must not change the hash.
  std::string text;
  // The text has length n in each round, from 0 to 19. SipHash takes 8 bytes at a time, so this
  // covers every remainder after zero, one and two full blocks.
  for (int n = 0; n <= 19; ++n, text.push_back(static_cast<char>('a' + n))) {
    const uint64_t whole = siphash13(text);
    for (size_t cut = 0; cut <= text.size(); ++cut) {
      for (size_t cut2 = cut; cut2 <= text.size(); ++cut2) {
        SipHash13 h;
        // Equal cut points give empty pieces, which must leave the hash unchanged.
        h.update(std::string_view(text).substr(0, cut));
        h.update(std::string_view(text).substr(cut, cut2 - cut));
        h.update(std::string_view(text).substr(cut2));
        ASSERT_EQ(h.finish(), whole) << n << " " << cut << " " << cut2;
      }
    }
  }
}

TEST(Fingerprint, RecordsWrittenAnewAndPurgedLeftOut) {
  // The fixture's one-record array, from a record stored with its keys in another order.
  auto p = read_record(
      R"({"revision":0,"tags":["工作","写作"],"title":"周报","id":"0b7c6f1e-2a44-4d3e-9a55-1c2d3e4f5a6b",)"
      R"("body":"请把以下要点整理成周报：\n- 进展\n- 风险","created_at":"2024-05-01T08:30:00.000Z",)"
      R"("updated_at":"2024-05-01T08:30:00.000Z"})");
  ASSERT_TRUE(p) << p.error();
  StoredEntry live{*p, "op", 3};
  StoredEntry purged{*p, std::nullopt, 0};
  purged.prompt.id = "zzz";
  purged.prompt.purged_at = "2024-06-01T00:00:00.000Z";
  EXPECT_EQ(content_fingerprint({live, purged}), "4640907756197357344");
  EXPECT_EQ(content_fingerprint({}), "8720338206562488308");  // "[]"
  // Two live records are joined by a bare comma in row order, with the purged one between them
  // leaving no gap.
  StoredEntry second = live;
  second.prompt.id = "1";
  EXPECT_EQ(
      content_fingerprint({live, purged, second}),
      fingerprint_of("[" + write_record(live.prompt) + "," + write_record(second.prompt) + "]"));

  // Moving an entry to the trash is a change of content, unlike purging, which removes it from the
  // hash.
  StoredEntry trashed = live;
  trashed.prompt.deleted_at = "2024-05-02T00:00:00.000Z";
  EXPECT_NE(content_fingerprint({trashed}), content_fingerprint({live}));
}

}  // namespace
}  // namespace tessary
