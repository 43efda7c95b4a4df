#include <gtest/gtest.h>

#include "core/backup/readable_text.h"
#include "tests/backup/backup_test_support.h"
#include "tests/support/system_texts.h"
#include "tests/support/vault_fixture.h"

namespace tessary::testing {
namespace {

class ExportTest : public VaultTest {
 protected:
  // Exports with the picker answering `file`; answers the result.
  Json export_to(const std::filesystem::path& file, std::string_view payload) {
    platform.save_answer = file;
    return call("export", payload);
  }
};

TEST_F(ExportTest, WritesTheReadableTextAndSuggestsAUtcDatedName) {
  now = at("2025-01-31T23:59:59.999Z");
  std::string b = add("Second", "two");
  std::string a = add("First", "one", {"x", "y"});
  Json trashed = call("delete", Json{{"id", b}}.dump());
  const auto md = dir / "out.md", txt = dir / "out.txt";

  EXPECT_EQ(export_to(md, R"({"ids":[],"format":"md"})"), Json({{"saved", true}}));
  EXPECT_EQ(export_to(txt, R"({"format":"txt","ids":null})"), Json({{"saved", true}}));
  EXPECT_EQ(platform.save_names,
            (std::vector<std::string>{"Tessary-2025-01-31.md", "Tessary-2025-01-31.txt"}));
  const std::string text = read_file(md);
  // Ids are random, so the block order is the order of the two ids.
  const std::string first = "## First\n\n标签：x, y\n\none\n\n---\n\n";
  const std::string second = "## Second\n\n状态：回收站\n\ntwo\n\n---\n\n";
  EXPECT_EQ(text, "# Tessary\n\n" + (a < b ? first + second : second + first));
  // Plain text: the same entries without Markdown.
  const std::string rule = "\n\n========================================\n\n";
  const std::string plain_first = "First\n标签：x, y\n\none" + rule;
  const std::string plain_second = "Second\n状态：回收站\n\ntwo" + rule;
  EXPECT_EQ(read_file(txt),
            "Tessary\n\n" + (a < b ? plain_first + plain_second : plain_second + plain_first));

  EXPECT_EQ(export_to(md, Json{{"ids", {b}}}.dump()), Json({{"saved", true}}));
  EXPECT_EQ(read_file(md), "# Tessary\n\n" + second);
}

TEST_F(ExportTest, LenientPayloadReading) {
  add("Only", "one");
  const auto file = dir / "x";
  const std::string all = "# Tessary\n\n## Only\n\none\n\n---\n\n";
  // Anything but a list of strings exports everything; anything but "txt" is Markdown.
  for (const char* payload : {R"({"ids":["nope",1],"format":"TXT"})", R"({"ids":"x","format":7})",
                              R"([1,2])", "null", R"({"format":"pdf"})"}) {
    platform.save_names.clear();
    EXPECT_EQ(export_to(file, payload), Json({{"saved", true}})) << payload;
    EXPECT_EQ(read_file(file), all) << payload;
    ASSERT_EQ(platform.save_names.size(), 1u);
    EXPECT_TRUE(platform.save_names[0].ends_with(".md")) << payload;
  }
}

TEST_F(ExportTest, CancelWritesNothingAndFailuresCarryTheSystemText) {
  platform.save_answer.reset();
  EXPECT_EQ(call("export", R"({"ids":[]})"), Json({{"saved", false}}));

  platform.save_answer = dir.path();  // a directory cannot be written as a file
  EXPECT_EQ(error_of("export", "{}"), is_a_directory_text());
  EXPECT_EQ(platform.vault_changed.load(), 0);

  auto refused = write_readable_text(store(), "guest", {}, "pdf", Language::Chinese, dir / "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "导出格式应为 md 或 txt");
}

}  // namespace
}  // namespace tessary::testing
