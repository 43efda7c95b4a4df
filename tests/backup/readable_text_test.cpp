/*
 * Compares the complete output of render_readable_text with expected text, byte for byte, in its
 * Markdown and plain forms. Each test builds rows in memory with entry(), sets trash, conflict or
 * purge marks directly on the prompt, and passes the rows with a selection of ids, where an empty
 * selection means all rows. Calls that name no format or language expect Markdown with Chinese
 * labels, so a change of those defaults breaks most expectations here. The tests share no state
 * and can run in any order.
 */
#include "core/backup/readable_text.h"

#include <gtest/gtest.h>

namespace tessary {
namespace {

StoredEntry entry(std::string id, std::string title, std::string body,
                  std::vector<std::string> tags = {}) {
  Prompt p;
  p.id = std::move(id);
  p.title = std::move(title);
  p.body = std::move(body);
  p.tags = std::move(tags);
  return {p, std::nullopt, 0};
}

TEST(ReadableText, EmptyLibraryIsTheHeadingAlone) {
  EXPECT_EQ(render_readable_text({}, {}), "# Tessary\n\n");
  // An id that matches no row selects nothing; it must not fall back to the meaning of an empty
  // selection.
  EXPECT_EQ(render_readable_text({entry("a", "t", "b")}, {"nothing"}), "# Tessary\n\n");
}

TEST(ReadableText, Blocks) {
  auto both = entry("b", "", "  body kept\r\n  as is  ", {"x", "y"});
  both.prompt.deleted_at = "2024-01-01T00:00:00.000Z";
  both.prompt.conflict_of = "a";
  auto conflict = entry("c", "# *md* stays", "c");
  conflict.prompt.conflict_of = "a";
  // The CR and LF in the first title each become a space, giving two, while the CRLF inside a body
  // stays. An empty title still gets its heading, and the marks come in a fixed order: trash,
  // conflict, tags.
  EXPECT_EQ(render_readable_text({entry("a", "a\r\nb", "first"), both, conflict}, {}),
            "# Tessary\n\n"
            "## a  b\n\n```\nfirst\n```\n\n---\n\n"
            "## \n\n状态：回收站\n\n状态：冲突副本（保留待处理）\n\n标签：x, y\n\n"
            "```\n  body kept\r\n  as is  \n```\n\n---\n\n"
            "## # \\*md\\* stays\n\n状态：冲突副本（保留待处理）\n\n```\nc\n```\n\n---\n\n");
}

TEST(ReadableText, EnglishLabelsForAnEnglishReader) {
  auto both = entry("b", "T", "body", {"x", "y"});
  both.prompt.deleted_at = "2024-01-01T00:00:00.000Z";
  both.prompt.conflict_of = "a";
  EXPECT_EQ(render_readable_text({both}, {}, TextFormat::Plain, Language::English),
            "Tessary\n\nT\nStatus: trash\nStatus: conflict copy (kept for review)\nTags: x, y\n"
            "\nbody\n\n========================================\n\n");
}

TEST(ReadableText, SelectionKeepsRowOrderAndLeavesPurgedOut) {
  auto purged = entry("c", "gone", "x");
  purged.prompt.purged_at = "2024-01-01T00:00:00.000Z";
  std::vector<StoredEntry> rows = {entry("a", "A", "1"), entry("b", "B", "2"), purged};
  const std::string a = "## A\n\n```\n1\n```\n\n---\n\n", b = "## B\n\n```\n2\n```\n\n---\n\n";
  // The selection only filters: b is named first and twice but appears once, after a, and the
  // purged c stays out although it is named.
  EXPECT_EQ(render_readable_text(rows, {"b", "a", "c", "b"}), "# Tessary\n\n" + a + b);
  EXPECT_EQ(render_readable_text(rows, {"b", "zz"}), "# Tessary\n\n" + b);
  EXPECT_EQ(render_readable_text(rows, {}), "# Tessary\n\n" + a + b);
}

// The fence has one backtick more than the longest run in the body, and at least three: a run of 3
// gives 4, a run of 5 gives 6. After a final CR an extra LF is written, since CR and LF together
// would read as one line end.
TEST(ReadableText, MarkdownFencesAreLongerThanAnyBacktickRun) {
  const struct {
    const char* body;
    const char* shown;
  } cases[] = {
      {"", "```\n\n```"},
      {"a `b` ``c``", "```\na `b` ``c``\n```"},
      {"```\ncode", "````\n```\ncode\n````"},
      {"x ````` y", "``````\nx ````` y\n``````"},
      {"ends in CR\r", "```\nends in CR\r\n\n```"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render_readable_text({entry("a", "t", c.body)}, {}),
              std::string("# Tessary\n\n## t\n\n") + c.shown + "\n\n---\n\n")
        << c.body;
  }
}

// A # is escaped only where it starts a closing run, an & only where it begins an entity, and a
// backslash only before punctuation or at the end, so C:\dir stays as typed.
TEST(ReadableText, MarkdownTitlesEscapeOnlyWhatWouldTurnIntoMarkup) {
  const struct {
    const char* title;
    const char* shown;
  } cases[] = {
      {"Plain words, C# and 50% off!", "Plain words, C# and 50% off!"},
      {"ends in #", "ends in \\#"},
      {"ends in ## ", "ends in \\## "},
      {"##", "\\##"},
      {"  #", "  \\#"},
      {"a#b #c", "a#b #c"},
      {"<instructions>", "\\<instructions>"},
      {"*a* _b_ `c` [d](e) ~~f~~", "\\*a\\* \\_b\\_ \\`c\\` \\[d\\](e) \\~\\~f\\~\\~"},
      {"R&D &amp; &#35;", "R&D \\&amp; \\&#35;"},
      {"C:\\dir \\* end\\", "C:\\dir \\\\\\* end\\\\"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render_readable_text({entry("a", c.title, "b")}, {}),
              std::string("# Tessary\n\n## ") + c.shown + "\n\n```\nb\n```\n\n---\n\n")
        << c.title;
  }
  // A tag line is a paragraph, not a heading, so the # that ends a tag needs no escape there.
  EXPECT_EQ(render_readable_text({entry("a", "t", "b", {"*x*", "a#"})}, {}),
            "# Tessary\n\n## t\n\n标签：\\*x\\*, a#\n\n```\nb\n```\n\n---\n\n");
}

TEST(ReadableText, PlainTextHasNoMarkdownAndKeepsBodiesAsStored) {
  auto both = entry("b", "a\r\nb", "# kept\n  as is  ", {"x", "y"});
  both.prompt.deleted_at = "2024-01-01T00:00:00.000Z";
  both.prompt.conflict_of = "a";
  const std::string rule = "\n\n========================================\n\n";
  // Line ends in a title are flattened here too, but the body's leading # and trailing spaces pass
  // through without a fence or escapes.
  EXPECT_EQ(
      render_readable_text({entry("a", "First", "one"), both}, {}, TextFormat::Plain),
      "Tessary\n\nFirst\n\none" + rule +
          "a  b\n状态：回收站\n状态：冲突副本（保留待处理）\n标签：x, y\n\n# kept\n  as is  " +
          rule);
  EXPECT_EQ(render_readable_text({}, {}, TextFormat::Plain), "Tessary\n\n");
}

}  // namespace
}  // namespace tessary
