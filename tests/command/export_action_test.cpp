#include <gtest/gtest.h>

#include "core/backup/readable_text.h"
#include "tests/backup/backup_test_support.h"
#include "tests/support/system_texts.h"
#include "tests/support/vault_fixture.h"

namespace tessary::testing {
namespace {

class ExportTest : public VaultTest {
 protected:
  // Exports with the picker answering `file`; answers the result, which names the file.
  Json export_to(const std::filesystem::path& file, std::string_view payload) {
    platform.save_answer = file;
    Json answer = call("export", payload);
    EXPECT_EQ(answer["path"], file.string());
    answer.erase("path");
    return answer;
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
  const std::string first = "## First\n\n标签：x, y\n\n```\none\n```\n\n---\n\n";
  const std::string second = "## Second\n\n状态：回收站\n\n```\ntwo\n```\n\n---\n\n";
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

// The page leaves the trash and the conflict copies out unless the user asks for them (or
// selects them); a caller that does not say gets everything.
TEST_F(ExportTest, TrashAndConflictCopiesOnlyWhenAsked) {
  const std::string kept = add("Kept", "k");
  const std::string trashed = add("Trashed", "t");
  call("delete", Json{{"id", trashed}}.dump());
  Json copy = call("entry", Json{{"id", kept}}.dump());
  copy["id"] = "";
  copy["title"] = "Copy";
  copy["conflict_of"] = kept;
  call("save", copy.dump());
  const auto file = dir / "out.md";
  const std::string only_kept = "# Tessary\n\n## Kept\n\n```\nk\n```\n\n---\n\n";

  export_to(file, R"({"trash_and_conflicts":false})");
  EXPECT_EQ(read_file(file), only_kept);
  for (const char* payload :
       {R"({"trash_and_conflicts":true})", R"({"trash_and_conflicts":0})", "{}"}) {
    export_to(file, payload);
    const std::string text = read_file(file);
    EXPECT_NE(text.find("## Trashed"), std::string::npos) << payload;
    EXPECT_NE(text.find("## Copy"), std::string::npos) << payload;
  }
  export_to(file, Json{{"ids", {trashed}}, {"trash_and_conflicts", false}}.dump());
  EXPECT_EQ(read_file(file), "# Tessary\n\n");
  // The toast's way to the file: its folder.
  call("open-export-folder");
  EXPECT_EQ(platform.opened_folders, std::vector<std::filesystem::path>{dir.path()});
}

TEST_F(ExportTest, LenientPayloadReading) {
  add("Only", "one");
  const auto file = dir / "x";
  const std::string all = "# Tessary\n\n## Only\n\n```\none\n```\n\n---\n\n";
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

  platform.save_answer = dir / "missing" / "x.md";
  EXPECT_EQ(error_of("export", "{}"), no_such_file_text());
  platform.save_answer = dir.path();  // a folder is never replaced by a file
  EXPECT_EQ(error_of("export", "{}"), dir.path().string() + " 是文件夹，未写入。请选择一个文件。");
  EXPECT_EQ(platform.vault_changed.load(), 0);

  auto refused = write_readable_text(store(), "guest", {}, "pdf", Language::Chinese, dir / "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "导出格式应为 md 或 txt");
}

}  // namespace
}  // namespace tessary::testing
