/*
 * Answers a lookup of a text by its enum value in Chinese or English, from one constant table. The
 * value is turned straight into an array index, with no search and no range check, so the table
 * has to follow the enum's order, and two static assertions stop the build when it does not. The
 * lookup that takes values starts from the same stored text and copies it into a new string,
 * filling the numbered placeholders on the way. Nothing here changes at run time, so the calls
 * need no lock and no order among themselves.
 */
#include "server/service_texts.h"

#include <array>

namespace tessary::server {

namespace {

using enum ServiceText;

// The array's length is deduced from this list, and its views point at string literals, which live
// as long as the program. A placeholder has to appear in both languages, because a caller passes
// one list of values whichever language is chosen. Some limits are written out in the words, such
// as the 8 in ChosenPasswordLabel or the 200, 50,000, 20 and 50 in ChangeOverLimits, while
// PasswordTooShort gets its number through {1}; when a limit changes, the written ones must be
// edited in both languages.
constexpr std::array kTexts = {
    ServiceTextEntry{SignInTitle, "登录 Tessary", "Sign in to Tessary"},
    ServiceTextEntry{SignUpTitle, "注册 Tessary 账号", "Create a Tessary account"},
    ServiceTextEntry{DownloadsTitle, "下载 Tessary", "Download Tessary"},
    ServiceTextEntry{EmailLabel, "邮箱", "Email"},
    ServiceTextEntry{PasswordLabel, "密码", "Password"},
    ServiceTextEntry{ChosenPasswordLabel, "密码（至少 8 个字符）",
                     "Password (at least 8 characters)"},
    ServiceTextEntry{RepeatPasswordLabel, "再次输入密码", "Repeat the password"},
    ServiceTextEntry{CurrentPasswordLabel, "当前密码", "Current password"},
    ServiceTextEntry{NewPasswordLabel, "新密码（至少 8 个字符）",
                     "New password (at least 8 characters)"},
    ServiceTextEntry{RepeatNewPasswordLabel, "再次输入新密码", "Repeat the new password"},
    ServiceTextEntry{SignInButton, "登录", "Sign in"},
    ServiceTextEntry{SignUpButton, "注册", "Create account"},
    ServiceTextEntry{ChangePassword, "修改密码", "Change password"},
    ServiceTextEntry{SignUpLink, "注册账号", "Create an account"},
    ServiceTextEntry{HaveAccountLink, "已有账号，去登录", "Have an account? Sign in"},
    ServiceTextEntry{NoDownloads, "暂无可下载的版本。", "No version is available to download yet."},
    ServiceTextEntry{NotFoundTitle, "未找到", "Not found"},
    ServiceTextEntry{NoSuchPage, "没有这个页面。", "There is no such page."},
    ServiceTextEntry{NoSuchFile, "没有这个文件。", "There is no such file."},
    ServiceTextEntry{BackToDownloads, "返回下载页", "Back to downloads"},
    ServiceTextEntry{WrongPassword, "邮箱或密码不正确", "Wrong email or password"},
    ServiceTextEntry{TooManyAttempts, "尝试次数过多，请在 {1} 秒后再试",
                     "Too many attempts; try again in {1} seconds"},
    ServiceTextEntry{AccountDisabled, "该账号已停用", "This account has been disabled"},
    ServiceTextEntry{BadReturnTitle, "无效的返回地址", "Invalid return address"},
    ServiceTextEntry{BadReturnText, "请回到 Tessary 重新登录。",
                     "Go back to Tessary and sign in again."},
    ServiceTextEntry{PageExpiredTitle, "页面已过期", "This page has expired"},
    ServiceTextEntry{PageExpiredText, "请回到 Tessary 重新打开登录页。",
                     "Go back to Tessary and open the sign-in page again."},
    ServiceTextEntry{SignInUnavailableTitle, "暂时无法登录", "Signing in is unavailable"},
    ServiceTextEntry{TryAgainLater, "服务器暂不可用，请稍后再试。",
                     "The service is unavailable; please try again later."},
    ServiceTextEntry{SignedInTitle, "登录成功", "Signed in"},
    ServiceTextEntry{ReturningText, "正在返回 Tessary。如果没有自动打开，请点击下面的链接。",
                     "Returning to Tessary. If it does not open by itself, follow the link below."},
    ServiceTextEntry{OpenTessary, "打开 Tessary", "Open Tessary"},
    ServiceTextEntry{AlreadySignedInTitle, "已登录", "You are signed in"},
    ServiceTextEntry{ConnectInAppText, "请在 Tessary 应用中点击登录，以连接此账号。",
                     "To connect this account, choose Sign in in the Tessary app."},
    ServiceTextEntry{SignUpClosedTitle, "未开放注册", "Sign-up is closed"},
    ServiceTextEntry{SignUpClosedText, "此服务不接受新账号注册，请联系管理员。",
                     "This service takes no new accounts; please contact its administrator."},
    ServiceTextEntry{InvalidEmail, "请输入有效的邮箱地址", "Please enter a valid email address"},
    ServiceTextEntry{PasswordTooShort, "密码至少需要 {1} 个字符",
                     "The password needs at least {1} characters"},
    ServiceTextEntry{PasswordTooLong, "密码过长", "The password is too long"},
    ServiceTextEntry{PasswordsDiffer, "两次输入的密码不一致", "The two passwords differ"},
    ServiceTextEntry{NewPasswordsDiffer, "两次输入的新密码不一致", "The two new passwords differ"},
    ServiceTextEntry{AccountCreated, "账号已创建，请登录。",
                     "Your account is ready; please sign in."},
    ServiceTextEntry{PasswordChangedTitle, "密码已修改", "Password changed"},
    ServiceTextEntry{PasswordChangedText, "各设备需要重新登录后才能继续同步。",
                     "Every device must sign in again before it syncs."},
    ServiceTextEntry{ServiceUnavailable, "服务器暂不可用", "The service is unavailable"},
    ServiceTextEntry{ServiceBusy, "服务器繁忙，请稍后再试",
                     "The service is busy; please try again later"},
    ServiceTextEntry{InternalError, "服务器内部错误", "Internal service error"},
    ServiceTextEntry{RequestTooLarge, "请求过大", "The request is too large"},
    ServiceTextEntry{UnsupportedFormat, "不支持的请求格式", "Unsupported request format"},
    ServiceTextEntry{MissingToken, "请求缺少 token", "The request has no token"},
    ServiceTextEntry{InvalidCredentials, "登录凭据无效或已过期",
                     "The sign-in credentials are invalid or have expired"},
    ServiceTextEntry{SessionExpired, "登录已过期，请重新登录",
                     "Your sign-in has expired; please sign in again"},
    ServiceTextEntry{PushTooLarge, "同步请求过大", "The sync request is too large"},
    ServiceTextEntry{StorageFull, "服务器磁盘已满，暂时无法保存修改，请稍后再同步",
                     "The service's disk is full and cannot save changes now; please sync later"},
    ServiceTextEntry{TooManyPushes, "同步过于频繁，请稍后再试",
                     "Syncing too often; please try again later"},
    ServiceTextEntry{PushUnreadable, "同步请求无法读取：{1}",
                     "The sync request cannot be read: {1}"},
    ServiceTextEntry{PushNotObject, "同步请求不是对象", "The sync request is not an object"},
    ServiceTextEntry{ProtocolMismatch, "同步协议不兼容，请更新应用",
                     "Incompatible sync protocol; please update the app"},
    ServiceTextEntry{PushWithoutChanges, "同步请求缺少修改", "The sync request has no changes"},
    ServiceTextEntry{TooManyChanges, "一次最多同步 {1} 项修改",
                     "At most {1} changes can be synced at once"},
    ServiceTextEntry{EntryTwice, "同一条目在一次同步中出现两次",
                     "The same entry appears twice in one sync"},
    ServiceTextEntry{
        RecordsQuotaFull,
        "同步空间已满：每个账号最多保存 {1} 条，本次修改未保存。"
        "请永久删除不需要的条目后再同步。",
        "Sync space is full: an account keeps at most {1} entries, and these changes "
        "were not saved. Delete entries you no longer need for good, then sync again."},
    ServiceTextEntry{BytesQuotaFull,
                     "同步空间已满：每个账号最多保存 {1} MB，本次修改未保存。"
                     "请永久删除不需要的条目后再同步。",
                     "Sync space is full: an account keeps at most {1} MB, and these changes were "
                     "not saved. Delete entries you no longer need for good, then sync again."},
    ServiceTextEntry{ChangeNotObject, "第 {1} 项修改不是对象", "Change {1} is not an object"},
    ServiceTextEntry{ChangeUnreadable, "第 {1} 项修改：{2}", "Change {1}: {2}"},
    ServiceTextEntry{ChangeWithoutOperation, "第 {1} 项修改缺少有效的 operation_id",
                     "Change {1} has no valid operation_id"},
    ServiceTextEntry{ChangeBadSuperseded,
                     "第 {1} 项修改的 superseded_operations 无效：应为最多 {2} 个 operation_id "
                     "的数组",
                     "Change {1} has invalid superseded_operations: expected an array of at most "
                     "{2} operation_id values"},
    ServiceTextEntry{ChangeBadExpired, "第 {1} 项修改的 expired 无效",
                     "Change {1} has an invalid expired"},
    ServiceTextEntry{ChangeWithoutBase, "第 {1} 项修改缺少有效的 base_revision",
                     "Change {1} has no valid base_revision"},
    ServiceTextEntry{ChangeBadId, "第 {1} 项修改的 id 无效", "Change {1} has an invalid id"},
    ServiceTextEntry{ChangeBadConflictOf, "第 {1} 项修改的 conflict_of 无效",
                     "Change {1} has an invalid conflict_of"},
    ServiceTextEntry{ChangeBadTime, "第 {1} 项修改的时间无效", "Change {1} has an invalid time"},
    ServiceTextEntry{ChangeOverLimits,
                     "第 {1} 项修改不符合限制：标题最多 200 字，正文不能为空且最多 50,000 "
                     "字，标签最多 20 个、每个最多 50 字",
                     "Change {1} is over the limits: a title of at most 200 characters, a body "
                     "that is not empty and has at most 50,000 characters, at most 20 tags of at "
                     "most 50 characters each"},
};

// The table is looked up by position: an entry out of place is a build error.
constexpr bool in_enum_order() {
  // With the first two entries swapped, kTexts[0].which would be 1 at index 0 and the build would
  // stop. An entry left out or doubled in the middle shifts the ones after it and is caught the
  // same way.
  for (size_t i = 0; i < kTexts.size(); ++i)
    if (static_cast<size_t>(kTexts[i].which) != i) return false;
  return true;
}
static_assert(in_enum_order());
// The order check walks the entries that are present, so it cannot notice one missing from the
// end; this fixes the length as well. ChangeOverLimits has to stay the last enumerator, or the new
// last one has to be named here along with its entry.
static_assert(kTexts.size() == static_cast<size_t>(ChangeOverLimits) + 1);

}  // namespace

// The view points into the table and stays valid for the whole run, so callers may keep it without
// copying. `which` must be a real enumerator, as a number cast from elsewhere would index past the
// array.
std::string_view service_text(ServiceText which, Language language) {
  const ServiceTextEntry& e = kTexts[static_cast<size_t>(which)];
  // Chinese is the fallback: every Language value other than English gets it.
  return language == Language::English ? e.en : e.zh;
}

// Works in one pass from left to right, appending to a new string. For "Change {1}: {2}" with the
// values "3" and "bad {1}" the result is "Change 3: bad {1}": an inserted value is not scanned
// again, so braces in it stay as they are.
std::string service_text(ServiceText which, Language language,
                         std::initializer_list<std::string_view> values) {
  const std::string_view text = service_text(which, language);
  std::string out;
  // Just a starting size; the string grows when the values are longer than the placeholders they
  // replace.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A placeholder is exactly three bytes with one digit from 1 to 9, so "{10}" is plain text.
    // The length test comes before the two reads ahead and still admits a placeholder at the very
    // end: in a text of 10 bytes its brace is at 7, and 9 < 10. Comparing bytes is sound for the
    // Chinese texts too, as UTF-8 uses no ASCII byte inside a longer character.
    if (text[i] == '{' && i + 2 < text.size() && text[i + 2] == '}' && text[i + 1] >= '1' &&
        text[i + 1] <= '9') {
      const size_t n = static_cast<size_t>(text[i + 1] - '1');
      // A placeholder without a value is left in the text: the brace is copied below, and the
      // digit and closing brace follow in the next rounds.
      if (n < values.size()) {
        out += values.begin()[n];
        // Two steps here and one from the loop pass over the three bytes of the placeholder.
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::span<const ServiceTextEntry> service_texts() { return kTexts; }

}  // namespace tessary::server
