#pragma once
// tessary-server's command line:
//   tessary-server [--data DIR | --database postgresql://…] [--listen HOST:PORT]
//                  [--tls-cert FILE --tls-key FILE] [--releases DIR] [--no-signup]
//                  [--trusted-proxy ADDR]...
//   tessary-server [--data DIR | --database …] user add|reset|disable EMAIL

#include <string>
#include <vector>

#include "core/base/result.h"
#include "server/storage.h"

namespace tessary::server {

struct CommandLine {
  std::string data;      // the SQLite folder; empty when a database URL is given
  std::string database;  // postgresql://…
  std::string host = "127.0.0.1";
  int port = 8080;
  std::string tls_cert, tls_key, releases;
  bool signup = true;
  // Addresses of reverse proxies whose X-Forwarded-For names the client.
  std::vector<std::string> trusted_proxies;
  std::string user_verb;  // add, reset or disable; empty when serving
  std::string user_email;
};

inline constexpr const char* kUsage =
    "usage: tessary-server [--data DIR | --database postgresql://...] [--listen HOST:PORT]\n"
    "                      [--tls-cert FILE --tls-key FILE] [--releases DIR] [--no-signup]\n"
    "                      [--trusted-proxy ADDR]...\n"
    "       tessary-server [--data DIR | --database ...] user add|reset|disable EMAIL\n";

// `data_home` is $XDG_DATA_HOME (or ~/.local/share), where --data defaults to a folder.
Result<CommandLine> parse_command_line(const std::vector<std::string>& args,
                                       const std::string& data_home);

// Opens the storage the command line names; `warn` hears what went wrong without stopping it.
Result<std::unique_ptr<Storage>> open_storage(const CommandLine& line,
                                              const StartWarning& warn = {});

// Runs `user add|reset|disable`; the password (add, reset) is the first line of `password`.
// Answers the line to print.
Result<std::string> run_user_command(Storage& storage, const CommandLine& line,
                                     const std::string& password);

}  // namespace tessary::server
