/*
 * Turns error codes and fixed interface phrases into Chinese or English text, all from constant
 * tables. For an error, error_text finds its row through user_text, picks the pattern of the
 * language and fills the slots from the error's detail, values and cause; write_user_error does so
 * once for each language and writes both as one JSON object. Messages, dialog words and shell
 * words are looked up by their own enums, and only messages have slots to fill. These lookups
 * index by the enum's numeric value, so the order of rows is part of the contract. Nothing here
 * changes after compilation, so the functions need no order of calls and no lock.
 */
#include "core/base/user_texts.h"

#include <array>
#include <cstdlib>

namespace tessary {

namespace {

using enum ErrorCode;

// In the order of ErrorCode: user_text() indexes by code, and a test holds them in step.
constexpr UserText kTexts[] = {
    {Text, "text", "{detail}", "{detail}"},

    {DatabaseFailed, "database-failed", "数据库读写失败（{detail}）",
     "The library database could not be read or written ({detail})"},
    {DiskFull, "disk-full", "磁盘空间已满（{detail}）", "The disk is full ({detail})"},
    {DatabaseDiskFull, "database-disk-full", "磁盘空间已满：{detail}",
     "The disk is full: {detail}"},
    {NotAVault, "not-a-vault", "数据库文件无法识别，未做任何改动：{detail}",
     "The database file is not recognised; nothing was changed: {detail}"},
    {NewerSchema, "newer-schema",
     "此版本不能读取新版数据库。请安装较新版本；备份文件仍可用文本编辑器查看。",
     "This version cannot read a database made by a newer version. Install a newer version; "
     "the backup files can still be read in a text editor."},
    {DamagedRows, "damaged-rows",
     "有 {1} 个条目的数据无法读取，未显示，在数据库中保持原样：{pairs}",
     "{1} entries cannot be read; they are not shown and stay unchanged in the database: {pairs}"},
    {LimitsExceeded, "limits-exceeded",
     "标题、正文或标签不符合限制。正文最多 50,000 字，标签最多 20 个。",
     "The title, body or tags exceed the limits. A body holds at most 50,000 characters, an "
     "entry at most 20 tags."},
    {EntryNotFound, "entry-not-found", "找不到条目", "The entry was not found"},
    {EntryPurged, "entry-purged", "条目已永久删除", "The entry was deleted permanently"},
    {SavePurgedEntry, "save-purged-entry", "此条目已永久删除，请新建条目。",
     "This entry was deleted permanently. Create a new entry instead."},
    {EntryNotInTrash, "entry-not-in-trash", "条目不在回收站", "The entry is not in the trash"},

    {CredentialFileDamaged, "credential-file-damaged", "凭据文件已损坏：{detail}",
     "The credentials file is damaged: {detail}"},
    {KeyringUnavailable, "keyring-unavailable", "系统密钥环不可用：{detail}",
     "The system keyring is unavailable: {detail}"},
    {DataFolderOpenToOthers, "data-folder-open-to-others",
     "数据目录 {detail} 可被其他用户写入，因此未使用。请换一个只有你能写入的目录，或先执行 "
     "chmod go-w。",
     "The data folder {detail} can be written by other users, so it was not used. Choose a "
     "folder only you can write to, or run chmod go-w on it first."},

    {StoreUnavailable, "store-unavailable", "数据库暂不可用，请重新启动应用",
     "The library database is unavailable. Restart the application."},
    {PoisonedStatusLock, "poisoned-status-lock", "poisoned lock: another task failed inside",
     "poisoned lock: another task failed inside"},
    {MissingEntryId, "missing-entry-id", "缺少条目 ID", "The entry ID is missing"},
    {UnknownAction, "unknown-action", "未知操作", "Unknown action"},
    {InvalidSettings, "invalid-settings", "无效设置", "Invalid settings"},
    {HotkeyMissingKey, "hotkey-missing-key", "无效的快捷键“{1}”：缺少按键",
     "Invalid shortcut \"{1}\": the key is missing"},
    {HotkeyExtraPlus, "hotkey-extra-plus", "无效的快捷键“{1}”：多余的“+”",
     "Invalid shortcut \"{1}\": an extra \"+\""},
    {HotkeyNotAModifier, "hotkey-not-a-modifier",
     "无效的快捷键“{1}”：“{2}”不是修饰键（可用 Ctrl、Alt、Shift、Super）",
     "Invalid shortcut \"{1}\": \"{2}\" is not a modifier (use Ctrl, Alt, Shift or Super)"},
    {HotkeyRepeatedModifier, "hotkey-repeated-modifier", "无效的快捷键“{1}”：修饰键“{2}”重复",
     "Invalid shortcut \"{1}\": the modifier \"{2}\" is repeated"},
    {HotkeyUnknownKey, "hotkey-unknown-key", "无效的快捷键“{1}”：不认识的按键“{2}”",
     "Invalid shortcut \"{1}\": unknown key \"{2}\""},
    {HotkeyNeedsModifier, "hotkey-needs-modifier",
     "无效的快捷键“{1}”：需要 Ctrl、Alt 或 Super，否则这个键就不能再用来打字",
     "Invalid shortcut \"{1}\": it needs Ctrl, Alt or Super, or the key could no longer be "
     "used for typing"},
    {BadBackupRoot, "bad-backup-root", "备份目录无效：{detail}",
     "The backup folder is invalid: {detail}"},
    {BadListQuery, "bad-list-query", "无效的列表请求：“{1}”", "Invalid list request: \"{1}\""},
    {NotASnapshotAction, "not-a-snapshot-action", "the action does not answer a snapshot",
     "the action does not answer a snapshot"},

    {NoNetworkClient, "no-network-client", "没有可用的网络客户端",
     "No network client is available"},
    {ServiceUnreachable, "service-unreachable", "无法连接同步服务（{detail}）",
     "Cannot reach the sync service ({detail})"},
    {AnswerTooLarge, "answer-too-large", "服务器的回答过大，已停止接收（上限 {1} MB）",
     "The server's answer is too large; receiving stopped (limit {1} MB)"},
    {BadServiceUrl, "bad-service-url",
     "TESSARY_SERVICE_URL 无效：{detail}。只接受不带路径的 https:// 地址，或本机回环地址"
     "（127.0.0.0/8、[::1]、localhost）上的 http:// 地址。",
     "TESSARY_SERVICE_URL is invalid: {detail}. Only an https:// address without a path, or an "
     "http:// address on a loopback address (127.0.0.0/8, [::1], localhost), is accepted."},
    {MissingCaFile, "missing-ca-file", "TESSARY_CA_FILE 指向的证书文件不存在：{detail}",
     "The certificate file named by TESSARY_CA_FILE does not exist: {detail}"},
    {BadCallback, "bad-callback", "无效登录回跳地址", "The sign-in return address is invalid"},
    {NoPendingSignIn, "no-pending-sign-in", "没有等待中的登录，请从应用重新登录",
     "No sign-in is waiting. Sign in again from the application."},
    {StateMismatch, "state-mismatch", "登录请求不匹配，请重新登录",
     "The sign-in request does not match. Sign in again."},
    {SignInExpired, "sign-in-expired", "登录请求已过期，请重试",
     "The sign-in request expired. Try again."},
    {NoToken, "no-token", "登录未完成，请重试", "Sign-in did not complete. Try again."},
    {ExchangeRefused, "exchange-refused", "登录凭据无效或已过期，请重新登录",
     "The sign-in credentials are invalid or expired. Sign in again."},
    {NoSessionCookie, "no-session-cookie", "服务器没有建立会话",
     "The server did not start a session"},
    {NoAccount, "no-account", "登录未返回账号", "Sign-in returned no account"},
    {BadAccountId, "bad-account-id", "无效账号标识", "The account identifier is invalid"},
    {SignInFirst, "sign-in-first", "请先登录账号", "Sign in to an account first"},
    {SignInToSync, "sign-in-to-sync", "请重新登录以继续同步；本地内容仍可使用。",
     "Sign in again to continue syncing; local content is still available."},
    {AccountSwitched, "account-switched", "账号已切换", "The account was switched"},
    {BadAcknowledgement, "bad-acknowledgement", "无效同步确认", "Invalid sync acknowledgement"},
    {BadAcknowledgedOperation, "bad-acknowledged-operation", "无效同步操作",
     "Invalid sync operation"},
    {SessionExpired, "session-expired", "登录已过期，请重新登录。本地修改已保留。",
     "The session expired. Sign in again. Local changes are kept."},
    {ProtocolIncompatible, "protocol-incompatible",
     "同步协议不兼容，请更新应用；本地查看和导出仍可用。",
     "The sync protocol is incompatible. Update the application; viewing and exporting still "
     "work."},
    {StillPending, "still-pending", "仍有本地修改等待同步",
     "Local changes are still waiting to sync"},
    {RemoteRecordTooLong, "remote-record-too-long",
     "服务器发来的条目超出标题、正文或标签的长度限制，同步已停止；本地内容未被改动。",
     "The server sent an entry whose title, body or tags exceed the length limits. Sync stopped; "
     "local content was not changed."},
    {SyncTimedOut, "sync-timed-out", "同步超时，已停止；本地修改已保留。",
     "Sync timed out and stopped; local changes are kept."},
    {SyncCancelled, "sync-cancelled", "同步已取消；本地修改已保留。",
     "Sync was cancelled; local changes are kept."},
    {SyncServiceAnswered, "sync-service-answered", "服务器返回 {detail}，同步尚未完成。",
     "The server answered {detail}; sync did not complete."},
    {SyncPaused, "sync-paused", "同步暂停：服务器暂不可用；本地修改已保留。",
     "Sync paused: the server is unavailable for now; local changes are kept."},
    {SyncPausedBecause, "sync-paused-because", "同步暂停：{detail}；本地修改已保留。",
     "Sync paused: {detail}; local changes are kept."},

    {ExportFormat, "export-format", "导出格式应为 md 或 txt",
     "The export format must be md or txt"},
    {SaveToFolder, "save-to-folder", "{detail} 是文件夹，未写入。请选择一个文件。",
     "{detail} is a folder; nothing was written. Choose a file."},
    {SaveToNonFile, "save-to-non-file",
     "{detail} 不是文件、管道或终端（例如套接字），无法写入，未做任何改动。",
     "{detail} is not a file, a pipe or a terminal (a socket, for one) and cannot be written "
     "to; nothing was changed."},
    {PendingBeforeUpdate, "pending-before-update", "请先同步待上传内容，再安装更新。",
     "Sync the changes waiting to upload before installing the update."},
    {AutomaticBackupFailed, "automatic-backup-failed",
     "自动备份失败：{cause}。请检查备份目录，或从设置手动备份。",
     "Automatic backup failed: {cause}. Check the backup folder, or back up manually from the "
     "settings."},
    {NotABackup, "not-a-backup", "请选择Tessary备份中的 restore.json",
     "Choose the restore.json of a Tessary backup"},
    {TooManyRecords, "too-many-records", "备份条目过多", "The backup holds too many entries"},
    {InvalidRecord, "invalid-record", "备份包含无效条目，未恢复任何内容",
     "The backup contains an invalid entry; nothing was restored"},
    {PartlyRestored, "partly-restored", "已恢复前 {1} 条中的 {2} 条新条目，其余未恢复：{cause}",
     "Restored {2} new entries of the first {1}; the rest were not restored: {cause}"},

    {BadUpdateKey, "bad-update-key", "更新公钥无效", "The update public key is invalid"},
    {BadSignatureFormat, "bad-signature-format", "更新签名格式无效",
     "The update signature's format is invalid"},
    {UnsupportedSignatureAlgorithm, "unsupported-signature-algorithm", "更新签名算法不受支持",
     "The update signature's algorithm is not supported"},
    {UnknownSignatureKey, "unknown-signature-key", "更新签名来自未知的密钥",
     "The update is signed with an unknown key"},
    {BadTrustedComment, "bad-trusted-comment", "更新签名的可信注释无效",
     "The update signature's trusted comment is invalid"},
    {SignatureVersionMissing, "signature-version-missing", "更新签名未注明对应的版本 {detail}",
     "The update signature does not name version {detail}"},
    {BadPackageSignature, "bad-package-signature", "更新包签名无效",
     "The update package's signature is invalid"},
    {UpdateInfoMissing, "update-info-missing", "更新信息缺少 {detail}",
     "The update information lacks {detail}"},
    {UpdateInfoInvalid, "update-info-invalid", "更新信息的 {detail} 无效",
     "The update information's {detail} is invalid"},
    {UpdateServiceAnswered, "update-service-answered", "更新服务返回 {detail}",
     "The update service answered {detail}"},
    {UpdateServiceUnreachable, "update-service-unreachable", "无法连接更新服务（{detail}）",
     "Cannot reach the update service ({detail})"},
    {UpdateInfoUnreadable, "update-info-unreadable", "更新信息无法读取：{detail}",
     "The update information cannot be read: {detail}"},
    {UpdateInfoNotObject, "update-info-not-object", "更新信息无法读取：不是对象",
     "The update information cannot be read: it is not an object"},
    {BadUpdateVersion, "bad-update-version", "更新信息的版本号无效：{detail}",
     "The update information's version number is invalid: {detail}"},
    {PackageIncomplete, "package-incomplete", "更新包文件不完整",
     "The update package file is incomplete"},
    {UnsupportedArchitecture, "unsupported-architecture", "当前处理器架构不支持自动更新",
     "Automatic updates are not supported on this processor architecture"},
    {UpdateNotFound, "update-not-found", "未找到该更新，请重新检查更新",
     "This update was not found. Check for updates again."},
    {NoUpdateKey, "no-update-key", "此版本未配置更新签名密钥，请从下载页更新",
     "This version has no update signing key. Update from the downloads page."},
    {BadPackageUrl, "bad-package-url", "更新包地址无效：{detail}",
     "The update package address is invalid: {detail}"},
    {DownloadFailed, "download-failed", "更新包下载失败：{cause}",
     "The update package could not be downloaded: {cause}"},
    {InstallFailed, "install-failed", "无法安装更新：{cause}",
     "The update cannot be installed: {cause}"},
    {UpdateNotDownloaded, "update-not-downloaded", "更新尚未下载",
     "The update has not been downloaded"},

    {TooManyAttempts, "too-many-attempts", "尝试次数过多，请稍后再试",
     "Too many attempts. Try again later."},
};

// A pattern in both languages whose slots are a single digit in braces, {1} to {9}. message_text
// fills them; the named slots of the error table, such as {detail}, mean nothing here and would be
// shown as written.
struct MessageWords {
  std::string_view zh;
  std::string_view en;
};

// In the order of MessageText.
constexpr MessageWords kMessages[] = {
    {"等待同步", "Waiting to sync"},
    {"已发送 {1} / {2} 条", "Sent {1} / {2} entries"},
};

// Fixed words without slots, used for both the dialog and the shell table. They are handed out
// exactly as stored, so a brace in them would reach the screen.
struct DialogWords {
  std::string_view zh;
  std::string_view en;
};

// In the order of DialogText.
constexpr DialogWords kDialogWords[] = {
    {"选择备份目录", "Choose the backup folder"},
};

// In the order of ShellText.
constexpr DialogWords kShellWords[] = {
    {"搜索并复制提示词", "Search and copy a prompt"},
    {"打开完整窗口", "Open the full window"},
    {"退出Tessary", "Quit Tessary"},
    {"Tessary", "Tessary"},
    {"Tessary · 快速复制", "Tessary · Quick copy"},
    {"导出提示词", "Export prompts"},
    {"撤销", "Undo"},
    {"重做", "Redo"},
    {"剪切", "Cut"},
    {"复制", "Copy"},
    {"粘贴", "Paste"},
    {"粘贴为纯文本", "Paste as plain text"},
    {"全选", "Select all"},
    {"复制图片", "Copy image"},
    {"复制图片地址", "Copy image address"},
};
// Catches a missing or surplus row, not two rows that changed places. The last enumerator has the
// value 14, so 15 rows are required. When an enumerator is added after EditCopyImageAddress, this
// line has to name the new last one, or the count it checks stays the old one.
static_assert(std::size(kShellWords) == static_cast<size_t>(ShellText::EditCopyImageAddress) + 1,
              "one entry per ShellText");

// Fills the {pairs} slot. values[0] is the total as text and the rest alternate name, description:
// {"3", "a", "x", "b", "y"} gives "a (x); b (y)…" in English, since (5 - 1) / 2 = 2 pairs differ
// from the total of 3. The total is compared as text, so it must be written as std::to_string
// writes it; "02" for two pairs would add the ellipsis too. Empty values add nothing.
void append_pairs(std::string& out, const Error& e, Language language) {
  const bool zh = language == Language::Chinese;
  // Starts behind the total and needs both halves of a pair, so a last name without a description
  // is left out instead of being read past the end.
  for (size_t i = 1; i + 1 < e.values.size(); i += 2) {
    // The separator goes before every pair but the first, so none is left hanging before the
    // ellipsis or the end.
    if (i > 1) out += zh ? "；" : "; ";
    out += e.values[i];
    out += zh ? "（" : " (";
    out += e.values[i + 1];
    out += zh ? "）" : ")";
  }
  // The first value counts them all; fewer named than counted: there are more.
  if (!e.values.empty() && std::to_string((e.values.size() - 1) / 2) != e.values[0])
    out += zh ? "……" : "…";
}

}  // namespace

// Finds the row directly by the number of the code, without a search. The reference points into
// the constant table, so a caller may keep it.
const UserText& user_text(ErrorCode code) {
  const auto at = static_cast<size_t>(code);
  // The bound is tested first, so that the second test never reads outside the table. That second
  // test catches rows in the wrong order, which would otherwise show the sentence of a different
  // error.
  if (at >= std::size(kTexts) || kTexts[at].code != code) std::abort();  // table out of step
  return kTexts[at];
}

// A view of the table itself, not a copy; it stays valid for the whole run.
std::span<const UserText> user_texts() { return kTexts; }

// The index is not checked here, so every DialogText needs its row at the same position in
// kDialogWords. The view returned points at a string literal and does not expire.
std::string_view dialog_text(DialogText which, Language language) {
  const DialogWords& words = kDialogWords[static_cast<size_t>(which)];
  // Chinese is the only language tested for; a third Language value would get the English words
  // until this line and its counterparts in the other lookups are extended.
  return language == Language::Chinese ? words.zh : words.en;
}

// Works like dialog_text on the shell table, where the static_assert above keeps the number of
// rows in step with the enum.
std::string_view shell_text(ShellText which, Language language) {
  const DialogWords& words = kShellWords[static_cast<size_t>(which)];
  return language == Language::Chinese ? words.zh : words.en;
}

// Copies the pattern in one pass and puts values[0] in place of {1}, values[1] in place of {2}.
// ImportProgress in English with {"3", "10"} gives "Sent 3 / 10 entries". A slot without a value
// stays visible as "{1}". Inserted values are not scanned again, so braces inside them are
// harmless text.
std::string message_text(MessageText which, Language language,
                         std::initializer_list<std::string_view> values) {
  const MessageWords& words = kMessages[static_cast<size_t>(which)];
  const std::string_view pattern = language == Language::Chinese ? words.zh : words.en;
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // values.size() serves as the mark for "no slot here". The length test comes first, so that
    // the two bytes after i are read only when they exist. The digit '1' becomes index 0; '0'
    // becomes -1, which turns into a huge size_t and so fails the test below. Working byte by byte
    // is fine for Chinese, as no byte of a multi-byte UTF-8 character equals a brace.
    const size_t slot = i + 2 < pattern.size() && pattern[i] == '{' && pattern[i + 2] == '}'
                            ? static_cast<size_t>(pattern[i + 1] - '1')
                            : values.size();
    if (slot < values.size()) {
      // std::initializer_list has no operator[], hence the index on its begin pointer.
      out += values.begin()[slot];
      // Together with the loop's own ++i this steps over the three bytes of the slot.
      i += 2;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// Goes from the name back to the row, the reverse of user_text. The match is exact, including
// case, and walks the whole table if need be. An unknown name is an ordinary outcome here and
// gives nullptr, which the caller must test, while a code without a row aborts in user_text.
const UserText* user_text_named(std::string_view name) {
  for (const UserText& t : kTexts)
    if (t.name == name) return &t;
  return nullptr;
}

// Only the outermost code is reported as "code". An underlying cause gets no member of its own; it
// shows up inside the two sentences where the pattern has {cause}. The object is appended at the
// writer's current position, so the caller must be at a place where a value may stand.
void write_user_error(JsonWriter& w, const Error& error) {
  w.begin_object();
  w.key("code"), w.string(user_text(error.code).name);
  w.key("en"), w.string(error_text(error, Language::English));
  w.key("zh"), w.string(error_text(error, Language::Chinese));
  w.end_object();
}

// Alternates between copying plain text and filling one slot, with `at` just behind the last byte
// dealt with. Inserted text is not scanned again, so a detail that contains "{1}" appears as it
// is. InstallFailed caused by NoNetworkClient gives "The update cannot be installed: No network
// client is available".
std::string error_text(const Error& error, Language language) {
  const UserText& t = user_text(error.code);
  const std::string_view pattern = language == Language::Chinese ? t.zh : t.en;
  std::string out;
  // Only an estimate that avoids regrowth in the common case; values and causes may make the text
  // longer.
  out.reserve(pattern.size() + error.detail.size());
  size_t at = 0;
  while (at < pattern.size()) {
    const size_t open = pattern.find('{', at);
    // Without an opening brace, close becomes npos as well, so the one test below covers both a
    // pattern with no more slots and a brace that is never closed. Searching from open ignores a
    // stray closing brace before it.
    const size_t close = open == std::string_view::npos ? open : pattern.find('}', open);
    // `at` is left where it was, so the append after the loop still writes the rest, an unclosed
    // brace included.
    if (close == std::string_view::npos) break;
    out.append(pattern, at, open - at);
    const std::string_view slot = pattern.substr(open + 1, close - open - 1);
    if (slot == "detail") {
      out += error.detail;
    } else if (slot == "cause") {
      // The cause is told in the same language and may have a cause itself, so a chain of failures
      // unfolds from the outside in. The recursion ends at an error without a cause or whose
      // pattern has no {cause}; a null cause leaves the slot empty.
      if (error.cause) out += error_text(*error.cause, language);
    } else if (slot == "pairs") {
      append_pairs(out, error, language);
    } else if (slot.size() == 1 && slot[0] >= '1' && slot[0] <= '9') {
      // {1} is values[0]. A number beyond the values given vanishes from the sentence, unlike in
      // message_text, which leaves the slot standing.
      const size_t i = static_cast<size_t>(slot[0] - '1');
      if (i < error.values.size()) out += error.values[i];
    } else {
      // A slot of unknown name, such as {0} or {10}, is kept with both braces, so that a misspelt
      // slot can be seen in the text.
      out.append(pattern, open, close - open + 1);
    }
    at = close + 1;
  }
  // For a string_view the second argument is a start position; for a const char* it would be a
  // length, so the type of pattern matters here. When the pattern ends with a slot, `at` equals
  // its size, which append accepts and adds nothing.
  out.append(pattern, at);
  return out;
}

}  // namespace tessary
