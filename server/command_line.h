#pragma once
// tessary-server's command line:
//   tessary-server [--data DIR | --database postgresql://… [--database-password-file FILE]]
//                  [--listen HOST:PORT] [--tls-cert FILE --tls-key FILE] [--releases DIR]
//                  [--signup | --no-signup] [--trusted-proxy ADDR]...
//                  [--quota-records N] [--quota-bytes N] [--quota-pushes N]
//                  [--connections-per-address N]
//   tessary-server [--data DIR | --database … [--database-password-file FILE]]
//                  user add|reset|disable EMAIL
//   tessary-server --help | --version

#include <string>
#include <vector>

#include "core/base/result.h"
#include "server/record_sync.h"
#include "server/storage.h"

namespace tessary::server {

struct CommandLine {
  std::string data;                    // the SQLite folder; empty when a database URL is given
  std::string database;                // postgresql://…, never with a password in it
  std::string database_password_file;  // its first line is the database password
  std::string host = "127.0.0.1";
  int port = 8080;
  std::string tls_cert, tls_key, releases;
  // Open sign-up: by default only for a service on a loopback address with no proxy in
  // front (one person's own machine); --signup or --no-signup decide otherwise.
  bool signup = true;
  Quota quota;
  unsigned connections_per_address = 64;  // clients behind one NAT share an address
  // Addresses of reverse proxies whose X-Forwarded-For names the client.
  std::vector<std::string> trusted_proxies;
  std::string user_verb;  // add, reset or disable; empty when serving
  bool help = false;      // --help or --version: print and exit, nothing else is read
  bool version = false;
  std::string user_email;
};

inline constexpr const char* kUsage =
    "Usage: tessary-server [--data DIR | --database postgresql://USER@HOST/DB\n"
    "                         [--database-password-file FILE]]\n"
    "                      [--listen HOST:PORT] [--tls-cert FILE --tls-key FILE]\n"
    "                      [--releases DIR] [--signup | --no-signup] [--trusted-proxy ADDR]...\n"
    "                      [--quota-records N] [--quota-bytes N] [--quota-pushes N]\n"
    "                      [--connections-per-address N]\n"
    "  or:  tessary-server [--data DIR | --database ... [--database-password-file FILE]]\n"
    "                      user add|reset|disable EMAIL\n";

// --help: the usage, then every option.
inline constexpr const char* kHelp =
    "Tessary's sync service: sign-in pages, sync of each account's entries, downloads\n"
    "and the update endpoint.\n"
    "\n"
    "Options:\n"
    "  --data DIR                   keep everything in a SQLite database in DIR\n"
    "                               (default $XDG_DATA_HOME/tessary-server)\n"
    "  --database URL               use PostgreSQL at postgresql://USER@HOST/DB instead;\n"
    "                               several services may share it\n"
    "  --database-password-file FILE  the database password is the first line of FILE\n"
    "                               (or PGPASSWORD); never part of the --database address\n"
    "  --listen HOST:PORT           the address to serve on (default 127.0.0.1:8080)\n"
    "  --tls-cert FILE              serve HTTPS with this certificate (PEM) ...\n"
    "  --tls-key FILE               ... and this private key (PEM)\n"
    "  --releases DIR               the folder of the downloads and update files\n"
    "  --signup                     let anyone create an account\n"
    "  --no-signup                  only `user add` creates accounts (the default, except\n"
    "                               on a loopback address with no proxy in front)\n"
    "  --trusted-proxy ADDR         a reverse proxy whose X-Forwarded-For names the\n"
    "                               client; may be given more than once\n"
    "  --quota-records N            entries an account may keep (default 50000)\n"
    "  --quota-bytes N              bytes an account's entries may take (default 256 MiB)\n"
    "  --quota-pushes N             pushes an account may make per minute (default 1200)\n"
    "  --connections-per-address N  open connections one client address may hold\n"
    "                               (default 64)\n"
    "  --help                       print this help and exit\n"
    "  --version                    print the version and exit\n"
    "\n"
    "Commands:\n"
    "  user add EMAIL               create an account; the password is read from\n"
    "                               standard input (its first line)\n"
    "  user reset EMAIL             set a new password, read the same way\n"
    "  user disable EMAIL           refuse the account's sign-ins and sessions\n";

// Why an address with a password in it is refused, and what to use instead.
inline constexpr const char* kPasswordInUrlText =
    "--database 地址中不能含密码（命令行对本机所有用户可见，例如 ps）。"
    "请用 --database-password-file FILE（读取第一行）或环境变量 PGPASSWORD 提供密码。\n"
    "The --database address must not carry a password (every local user can see the "
    "command line, e.g. with ps). Give it with --database-password-file FILE (its first "
    "line) or the PGPASSWORD environment variable.";

// `data_home` is $XDG_DATA_HOME (or ~/.local/share), where --data defaults to a folder.
Result<CommandLine> parse_command_line(const std::vector<std::string>& args,
                                       const std::string& data_home);

// The address open_storage connects to: --database with the password file's first line
// added, when one is given. Without one, libpq takes PGPASSWORD (or ~/.pgpass) itself.
Result<std::string> postgres_connection_url(const CommandLine& line);

// Opens the storage the command line names; `warn` hears what went wrong without stopping it.
// A data folder that others may write to is refused with DataFolderOpenToOthers.
Result<std::unique_ptr<Storage>> open_storage(const CommandLine& line,
                                              const StartWarning& warn = {});

// Runs `user add|reset|disable`; the password (add, reset) is the first line of `password`.
// Answers the line to print.
Result<std::string> run_user_command(Storage& storage, const CommandLine& line,
                                     const std::string& password);

}  // namespace tessary::server
