/*
 * Turns the service's arguments into one checked CommandLine, opens the storage it names and
 * carries out the account commands. Parsing fills the struct flag by flag and checks combinations
 * only after the last argument, so options may come in any order before a user command. Opening
 * the storage and running a user command both take that struct and rely on its checks, such as at
 * most one of data and database being set. Errors travel back as Result values, and nothing is
 * printed here.
 */
#include "server/command_line.h"

#include "server/credentials.h"
#include "server/database_url.h"

namespace tessary::server {

namespace {

// Splits at the last colon, so a bracketed IPv6 host keeps its own: "[::1]:8080" gives host "::1"
// and port 8080. `line` is written only once both halves have passed.
Result<void> read_listen(const std::string& text, CommandLine& line) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return fail("--listen 需要 HOST:PORT：" + text);
  std::string host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  const std::string port = text.substr(colon + 1);
  // At most five digits reach stoi, so it cannot throw; 99999 still converts and is then refused
  // by the range check. Port 0 passes.
  if (port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) > 65535)
    return fail("--listen 的端口无效：" + text);
  line.host = host;
  line.port = std::stoi(port);
  return ok();
}

bool loopback(const std::string& host) {
  return host.starts_with("127.") || host == "::1" || host == "localhost";
}

// Eighteen digits always fit in int64_t, so stoll cannot overflow. A sign is refused as a
// non-digit, while 0 is accepted and left to the caller to judge.
Result<int64_t> read_count(const std::string& flag, const std::string& text) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
    return fail(flag + " 需要一个非负整数：" + text);
  return std::stoll(text);
}

}  // namespace

Result<CommandLine> parse_command_line(const std::vector<std::string>& args,
                                       const std::string& data_home) {
  CommandLine line;
  // Stays empty until a flag is given, which keeps an explicit choice apart from the default
  // worked out after the loop. The last of several flags wins.
  std::optional<bool> signup;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Moves `i` onto the value, so the loop's own increment lands on the next flag. `a` still
    // refers to the flag itself, which is what the error messages name.
    auto next = [&]() -> Result<std::string> {
      if (i + 1 >= args.size()) return fail(a + " 需要一个值");
      return args[++i];
    };
    if (a == "--help" || a == "--version") {
      // A fresh struct drops the options read so far, and returning here skips the combination
      // checks below.
      CommandLine asked;
      (a == "--help" ? asked.help : asked.version) = true;
      return asked;
    }
    if (a == "--data") {
      TRY_ASSIGN(line.data, next());
    } else if (a == "--database") {
      TRY_ASSIGN(line.database, next());
    } else if (a == "--database-password-file") {
      TRY_ASSIGN(line.database_password_file, next());
    } else if (a == "--listen") {
      TRY_ASSIGN(std::string v, next());
      TRY_VOID(read_listen(v, line));
    } else if (a == "--tls-cert") {
      TRY_ASSIGN(line.tls_cert, next());
    } else if (a == "--tls-key") {
      TRY_ASSIGN(line.tls_key, next());
    } else if (a == "--releases") {
      TRY_ASSIGN(line.releases, next());
    } else if (a == "--trusted-proxy") {
      TRY_ASSIGN(std::string v, next());
      if (v.empty()) return fail("--trusted-proxy 需要一个地址");
      line.trusted_proxies.push_back(std::move(v));
    } else if (a == "--no-signup") {
      signup = false;
    } else if (a == "--signup") {
      signup = true;
    } else if (a == "--connections-per-address") {
      TRY_ASSIGN(std::string v, next());
      TRY_ASSIGN(int64_t n, read_count(a, v));
      if (n < 1 || n > 65535) return fail(a + " 需要 1 到 65535 之间的数：" + v);
      line.connections_per_address = static_cast<unsigned>(n);
    } else if (a == "--quota-records") {
      TRY_ASSIGN(std::string v, next());
      TRY_ASSIGN(line.quota.max_records, read_count(a, v));
    } else if (a == "--quota-bytes") {
      TRY_ASSIGN(std::string v, next());
      TRY_ASSIGN(line.quota.max_bytes, read_count(a, v));
    } else if (a == "--quota-pushes") {
      TRY_ASSIGN(std::string v, next());
      TRY_ASSIGN(line.quota.pushes_per_minute, read_count(a, v));
    } else if (a == "user") {
      // The command must end the line: with "--data d user add EMAIL", i is 2 and i + 3 equals the
      // size, 5. An option after the email is refused.
      if (i + 2 >= args.size() || i + 3 != args.size())
        return fail(std::string("user 命令需要动作和邮箱\n") + kUsage);
      line.user_verb = args[i + 1];
      line.user_email = args[i + 2];
      if (line.user_verb != "add" && line.user_verb != "reset" && line.user_verb != "disable")
        return fail("未知的 user 动作：" + line.user_verb);
      // Leaves only the loop; the checks below apply to user commands too.
      break;
    } else {
      return fail("未知的参数：" + a + "\n" + kUsage);
    }
  }
  if (!line.data.empty() && !line.database.empty()) return fail("--data 与 --database 只能选一个");
  if (!line.database.empty() && !line.database.starts_with("postgresql://") &&
      !line.database.starts_with("postgres://"))
    return fail("--database 需要 postgresql:// 地址");
  if (url_carries_password(line.database)) return fail(kPasswordInUrlText);
  if (!line.database_password_file.empty() && line.database.empty())
    return fail("--database-password-file 只用于 --database");
  if (line.tls_cert.empty() != line.tls_key.empty())
    return fail("--tls-cert 与 --tls-key 需要同时给出");
  // Has to wait for the whole line, since --listen or --trusted-proxy may follow any other option.
  line.signup = signup.value_or(loopback(line.host) && line.trusted_proxies.empty());
  if (line.data.empty() && line.database.empty()) {
    if (data_home.empty()) return fail("没有 --data，也无法确定 XDG_DATA_HOME 或 HOME");
    line.data = data_home + "/tessary-server";
  }
  return line;
}

// The password joins the address only in the returned string; `line.database` stays without it.
Result<std::string> postgres_connection_url(const CommandLine& line) {
  if (line.database_password_file.empty()) return line.database;
  TRY_ASSIGN(const std::string password, read_password_file(line.database_password_file));
  return url_with_password(line.database, password);
}

Result<std::unique_ptr<Storage>> open_storage(const CommandLine& line, const StartWarning& warn) {
  if (!line.database.empty()) {
    TRY_ASSIGN(const std::string url, postgres_connection_url(line));
    return open_postgres_storage(url, warn);
  }
  return open_sqlite_storage(line.data, warn);
}

Result<std::string> run_user_command(Storage& storage, const CommandLine& line,
                                     const std::string& password_input) {
  auto email = normalise_email(line.user_email);
  if (!email) return fail("邮箱地址无效：" + line.user_email);
  // Without a newline, find gives npos and the whole input is taken. A trailing carriage return is
  // dropped next, so "secret\r\n" yields "secret".
  std::string password = password_input.substr(0, password_input.find('\n'));
  if (!password.empty() && password.back() == '\r') password.pop_back();

  TRY_ASSIGN(std::optional<Account> existing, storage.account_by_email(*email));
  if (line.user_verb == "disable") {
    if (!existing) return fail("没有这个账号：" + *email);
    // The account is disabled before its sessions and tokens are ended. These are separate calls,
    // so a failure partway leaves the earlier steps in place.
    TRY_VOID(storage.set_disabled(existing->id, true));
    TRY_VOID(storage.end_sessions(existing->id));
    TRY_VOID(storage.end_sign_in_tokens(existing->id));
    return "disabled " + *email;
  }
  if (auto problem = password_problem(password)) return fail(*problem + "（从标准输入读取）");
  TRY_ASSIGN(std::string hash, hash_password(password));
  if (line.user_verb == "add") {
    if (existing) return fail(std::string(kEmailTakenText) + "：" + *email);
    Account account{new_account_id(), *email, hash, false};
    TRY_VOID(storage.add_account(account));
    return "added " + *email + " " + account.id;
  }
  // reset: a new password, the account enabled again, every session and unused sign-in
  // token ended (a token handed out for the old password must not outlive it).
  if (!existing) return fail("没有这个账号：" + *email);
  // Enabling comes last: if an earlier step fails, a disabled account stays disabled. This branch
  // is reached by elimination, so a verb newly accepted by the parser would land here unless
  // handled above.
  TRY_VOID(storage.set_password(existing->id, hash));
  TRY_VOID(storage.end_sessions(existing->id));
  TRY_VOID(storage.end_sign_in_tokens(existing->id));
  TRY_VOID(storage.set_disabled(existing->id, false));
  return "reset " + *email;
}

}  // namespace tessary::server
