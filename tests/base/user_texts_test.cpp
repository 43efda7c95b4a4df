/*
 * Checks the table that turns error codes into Chinese and English sentences. One test walks the
 * whole table and renders each code with its slots filled; the others compare chosen sentences
 * exactly, including how causes and lists of values are worked in. Without a language argument
 * error_text answers in Chinese.
 */
#include "core/base/user_texts.h"

#include <gtest/gtest.h>

#include <set>

#include "core/base/result.h"

namespace tessary {
namespace {

// Whether `text` holds a character of the CJK blocks (ideographs, their punctuation and the
// fullwidth forms), which an English sentence must not.
bool has_cjk(std::string_view text) {
  // The step is the length of a whole character, taken from its lead byte, so the text must be
  // valid UTF-8 for the loop to stay on character starts.
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // The ranges tested below lie between U+0800 and U+FFFF, which UTF-8 writes in three bytes;
    // the bound keeps a cut-off character from being read past the end.
    if (n == 3 && i + 2 < text.size()) {
      // Joins 4, 6 and 6 payload bits: "中" is E4 B8 AD, giving 0x4000 + 0xE00 + 0x2D = 0x4E2D,
      // which is in the first range.
      const unsigned cp = ((b & 0x0Fu) << 12) |
                          ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
                          (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
      if ((cp >= 0x3000 && cp <= 0x9FFF) || (cp >= 0xFF00 && cp <= 0xFFEF)) return true;
    }
    i += n;
  }
  return false;
}

// Every slot filled, so that the rendered sentence shows all of a code's own words.
Error filled(ErrorCode code) {
  // The cause is plain text without a code, so it adds no Chinese of its own to the English
  // sentence.
  Error e = fail(code, fail("inner"));
  e.detail = "DETAIL";
  e.values = {"1", "id", "why"};
  return e;
}

TEST(UserTexts, EveryCodeHasANameAndBothTextsAndEnglishHasNoChinese) {
  std::set<std::string_view> names;
  const auto texts = user_texts();
  ASSERT_FALSE(texts.empty());
  for (size_t i = 0; i < texts.size(); ++i) {
    // A code's number is its index in the table, so the order of the enum and of the table must
    // agree.
    const auto code = static_cast<ErrorCode>(i);
    const UserText& t = user_text(code);  // aborts when the table is out of step
    // Compares addresses, not contents: the lookup must return the table's own element.
    EXPECT_EQ(&t, &texts[i]);
    EXPECT_FALSE(t.name.empty());
    // insert() reports false for a name already present; names must be unique because
    // user_text_named looks a text up by name.
    EXPECT_TRUE(names.insert(t.name).second) << "name used twice: " << t.name;
    EXPECT_EQ(user_text_named(t.name), &t);
    EXPECT_FALSE(t.zh.empty()) << t.name;
    EXPECT_FALSE(t.en.empty()) << t.name;
    const std::string english = error_text(filled(code), Language::English);
    EXPECT_FALSE(has_cjk(english)) << t.name << ": " << english;
    // A brace left in the sentence is a placeholder that nothing filled.
    EXPECT_EQ(english.find('{'), std::string::npos) << t.name << ": " << english;
    EXPECT_EQ(error_text(filled(code)).find('{'), std::string::npos) << t.name;
  }
  EXPECT_EQ(user_text_named("no-such-code"), nullptr);
}

// The Chinese texts users and scripts already know, byte for byte.
TEST(UserTexts, TheKnownChineseTextsAreUnchanged) {
  using enum ErrorCode;
  struct Case {
    Error error;
    const char* text;
  } cases[] = {
      {fail(LimitsExceeded), "标题、正文或标签不符合限制。正文最多 50,000 字，标签最多 20 个。"},
      {fail(StoreUnavailable), "数据库暂不可用，请重新启动应用"},
      {fail(MissingEntryId), "缺少条目 ID"},
      {fail(UnknownAction), "未知操作"},
      {fail(InvalidSettings), "无效设置"},
      {fail(EntryNotFound), "找不到条目"},
      {fail(SignInFirst), "请先登录账号"},
      {fail(SignInToSync), "请重新登录以继续同步；本地内容仍可使用。"},
      {fail(SessionExpired), "登录已过期，请重新登录。本地修改已保留。"},
      {fail(ProtocolIncompatible), "同步协议不兼容，请更新应用；本地查看和导出仍可用。"},
      {fail(SyncPaused), "同步暂停：服务器暂不可用；本地修改已保留。"},
      {fail(SyncPausedBecause, "维护中"), "同步暂停：维护中；本地修改已保留。"},
      {fail(SyncServiceAnswered, "502 Bad Gateway"), "服务器返回 502 Bad Gateway，同步尚未完成。"},
      {fail(ExportFormat), "导出格式应为 md 或 txt"},
      {fail(PendingBeforeUpdate), "请先同步待上传内容，再安装更新。"},
      {fail(NotABackup), "请选择Tessary备份中的 restore.json"},
      {fail(TooManyAttempts), "尝试次数过多，请稍后再试"},
      {fail(InvalidRecord), "备份包含无效条目，未恢复任何内容"},
      {fail(NewerSchema),
       "此版本不能读取新版数据库。请安装较新版本；备份文件仍可用文本编辑器查看。"},
      {fail(AutomaticBackupFailed, fail(DiskFull, "No space left on device")),
       "自动备份失败：磁盘空间已满（No space left on device）。请检查备份目录，或从设置手动备份。"},
      {fail(UpdateInfoMissing, "url"), "更新信息缺少 url"},
      {fail(DownloadFailed, fail("404 Not Found")), "更新包下载失败：404 Not Found"},
      {Error{AnswerTooLarge, {}, {"4"}}, "服务器的回答过大，已停止接收（上限 4 MB）"},
      {fail("missing field `locale`"), "missing field `locale`"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(c.error), c.text);
}

TEST(UserTexts, ValuesAndCausesFollowTheLanguage) {
  using enum ErrorCode;
  // The values are stored once, total first, and each language places them itself: Chinese says
  // 500 and then 12, English 12 and then 500. The cause is rendered in the same language as the
  // sentence around it.
  Error partly = fail(PartlyRestored, fail(TooManyRecords));
  partly.values = {"500", "12"};
  EXPECT_EQ(error_text(partly), "已恢复前 500 条中的 12 条新条目，其余未恢复：备份条目过多");
  EXPECT_EQ(error_text(partly, Language::English),
            "Restored 12 new entries of the first 500; the rest were not restored: The backup "
            "holds too many entries");

  // Three rows named of four counted: the sentence says there are more.
  Error damaged{DamagedRows, {}, {"4", "a", "bad", "b", "worse", "c", "worst"}};
  EXPECT_EQ(
      error_text(damaged),
      "有 4 个条目的数据无法读取，未显示，在数据库中保持原样：a（bad）；b（worse）；c（worst）……");
  EXPECT_EQ(error_text(damaged, Language::English),
            "4 entries cannot be read; they are not shown and stay unchanged in the database: "
            "a (bad); b (worse); c (worst)…");
  // One counted and one named leaves nothing out, so no ellipsis follows.
  damaged.values = {"1", "a", "bad"};
  EXPECT_EQ(error_text(damaged), "有 1 个条目的数据无法读取，未显示，在数据库中保持原样：a（bad）");
}

}  // namespace
}  // namespace tessary
