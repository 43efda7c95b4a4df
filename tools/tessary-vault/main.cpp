// tessary-vault: the vault command from a terminal or a script.
//   tessary-vault [--data-dir DIR] [--save-to PATH] ACTION [PAYLOAD]
//   tessary-vault [--data-dir DIR] --deep-link URL|-
// PAYLOAD is JSON text; "-" reads it from standard input; absent means null. The result is
// printed on one line; a failure prints the error text alone on standard error, exit 1.
// --deep-link completes a sign-in with the callback URL the browser was sent to, prints the
// resulting status text and exits 0 when the account is signed in, 1 otherwise. "-" reads
// the URL from the first line of standard input: the one-time token it carries then never
// appears in the process's argument list, which every local user can read.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

#include "core/account/session_token.h"
#include "core/account/sign_in.h"
#include "core/command/app_state.h"
#include "core/command/restore_parts.h"
#include "core/command/sign_in_actions.h"
#include "core/command/vault_command.h"
#include "core/net/service_config.h"
#include "core/base/utf8_path.h"
#include "core/platform/console.h"
#include "core/platform/data_dir.h"
#include "tools/tessary-vault/cli_platform.h"
#include "tools/tessary-vault/output_writer.h"

namespace {

int usage() {
  std::fputs(
      "usage: tessary-vault [--data-dir DIR] [--save-to PATH] ACTION [PAYLOAD]\n"
      "       tessary-vault [--data-dir DIR] --deep-link URL|-\n"
      "  PAYLOAD is JSON text; '-' reads it from standard input; absent means null.\n"
      "  --deep-link - reads the callback URL from the first line of standard input.\n",
      stderr);
  return 2;
}

// The first line of `in` without its line ending ("\n" or "\r\n"); empty at end of input.
std::string first_line(std::istream& in) {
  std::string line;
  std::getline(in, line);
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

tessary::Result<void> print(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
    return tessary::fail(std::strerror(errno));
  return tessary::ok();
}

int fail_with(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tessary;
  use_plain_standard_streams();
  std::filesystem::path data_dir = default_data_dir();
  CliPlatform platform;
  std::optional<std::string> deep_link;
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; i += 2) {
    std::string option = argv[i];
    if (option == "--help") return usage();
    if (i + 1 >= argc) return usage();
    if (option == "--data-dir")
      data_dir = utf8_path(argv[i + 1]);
    else if (option == "--save-to")
      platform.save_to = utf8_path(argv[i + 1]);
    else if (option == "--deep-link")
      deep_link = argv[i + 1];
    else
      return usage();
  }
  if (deep_link ? i != argc : (i >= argc || argc - i > 2)) return usage();
  // A mistyped action must not create a data folder and a vault on its way to failing.
  if (!deep_link && !is_vault_action(argv[i]))
    return fail_with(error_text(fail(ErrorCode::UnknownAction)));
  auto client = make_service_client();
  if (!client) return fail_with(client.error());
  auto store = open_store(data_dir);
  if (!store) return fail_with(store.error());
  // A map refused leaves the reads as they were.
  (void)store->map_for_reading(int64_t{1} << 30);
  // A failure leaves the token where it was; the next start tries again.
  (void)move_session_token_out_of_vault(*store);
  AppState app(std::move(store).value(), platform, std::move(client).value());
  app.one_call = true;
  if (deep_link) {
    if (*deep_link == "-") deep_link = first_line(std::cin);
    (void)complete_sign_in(app, *deep_link);
    auto status = app.status();
    const std::string text = status ? status_text(*status) : status.error();
    std::fprintf(stdout, "%s\n", text.c_str());
    return status && status->token == Status::Pending ? 0 : 1;
  }
  std::string action = argv[i];
  std::string payload = i + 1 < argc ? argv[i + 1] : "null";
  if (payload == "-")
    payload.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  // A backup larger than one import call accepts goes in parts, with progress.
  if (action == "import") {
    auto result = restore_in_parts(app, payload, [](size_t sent, size_t total) {
      std::fprintf(stderr, "已发送 %zu / %zu 条\n", sent, total);
    });
    if (!result) return fail_with(result.error());
    *result += '\n';
    auto printed = print(*result);
    return printed ? 0 : fail_with(printed.error());
  }
  // Printed as it is built: a snapshot of a large library is never held whole.
  OutputWriter output(stdout);
  auto printed =
      vault(app, action, payload, [&](std::string_view piece) { return output.write(piece); });
  if (printed) printed = output.write("\n");
  auto written = output.finish();
  if (printed) printed = std::move(written);
  return printed ? 0 : fail_with(printed.error());
}
