// tessary-vault: the vault command from a terminal or a script.
//   tessary-vault [--data-dir DIR] [--save-to PATH] ACTION [PAYLOAD]
//   tessary-vault [--data-dir DIR] --deep-link URL|-
//   tessary-vault --help | --version
// PAYLOAD is JSON text; "-" reads it from standard input; absent means null. The result is
// printed on one line; a failure prints the error text alone on standard error, exit 1, in
// the language of the settings (or of the environment when none was chosen).
// --deep-link completes a sign-in with the callback URL the browser was sent to, prints the
// resulting status text and exits 0 when the account is signed in, 1 otherwise. "-" reads
// the URL from the first line of standard input: the one-time token it carries then never
// appears in the process's argument list, which every local user can read.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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
#include "core/store/settings.h"
#include "tools/tessary-vault/cli_platform.h"
#include "tools/tessary-vault/output_writer.h"

namespace {

// Each action with what it does, in the help's order.
constexpr struct {
  const char* name;
  const char* text;
} kActions[] = {
    {"snapshot", "print the library, the settings and the sync status"},
    {"overview", "print the counts of the library, the trash and the conflicts"},
    {"rows", "print a range of rows of a view in an order"},
    {"entry", "print one entry in full ({\"id\":ID})"},
    {"save", "save an entry (a record; an empty id makes a new one)"},
    {"delete", "move an entry to the trash ({\"id\":ID})"},
    {"restore", "take an entry back out of the trash ({\"id\":ID})"},
    {"resolve", "mark a conflict copy resolved ({\"id\":ID})"},
    {"purge", "delete an entry in the trash for good ({\"id\":ID})"},
    {"record-use", "count a copy of an entry ({\"id\":ID})"},
    {"uses", "print how often each entry was copied"},
    {"settings", "store the settings (the snapshot's settings object)"},
    {"backup", "write a backup now: prompts.md to read, restore.json to restore"},
    {"import", "restore the entries of a backup's restore.json (the payload)"},
    {"export", "write entries to --save-to ({\"ids\":[...],\"format\":\"md\"|\"txt\"})"},
    {"open-export-folder", "open the folder of the last export"},
    {"before-update", "write the safety copy taken before an update"},
    {"update-compatible", "check that an update can read this library"},
    {"sync", "sync with the service now"},
    {"login", "start a sign-in in the browser; finish it with --deep-link"},
    {"cancel-login", "forget a sign-in started and not yet finished"},
    {"logout", "sign out; the library stays on this computer"},
    {"merge-guest", "move the entries kept before signing in into the account"},
    {"open-backups", "open the backups folder"},
    {"downloads", "open the downloads page"},
    {"open-main", "show the main window (nothing to show here)"},
    {"choose-backup", "pick the backups folder (a terminal has no picker: cancelled)"},
};

constexpr const char* kUsageLines =
    "Usage: tessary-vault [--data-dir DIR] [--save-to PATH] ACTION [PAYLOAD]\n"
    "  or:  tessary-vault [--data-dir DIR] --deep-link URL|-\n";

void print_help() {
  std::fputs(kUsageLines, stdout);
  std::fputs(
      "Runs one action of Tessary's vault command on the library of a data folder and\n"
      "prints its JSON answer on one line. PAYLOAD is JSON text; '-' reads it from\n"
      "standard input; absent means null.\n"
      "\n"
      "Options:\n"
      "  --data-dir DIR     the data folder (default $XDG_DATA_HOME/Tessary)\n"
      "  --save-to PATH     where export writes: a file (replaced whole), or a pipe or\n"
      "                     terminal written to directly, such as /dev/stdout\n"
      "  --deep-link URL    complete a sign-in with the link the browser was sent to and\n"
      "                     print the status; '-' reads it from standard input, so that\n"
      "                     it never shows in the process list\n"
      "  --help             print this help and exit\n"
      "  --version          print the version and exit\n"
      "\n"
      "Actions:\n",
      stdout);
  for (const auto& a : kActions) std::printf("  %-18s %s\n", a.name, a.text);
  std::fputs(
      "\n"
      "Messages follow the language of the settings (locale), or LANG when none is set.\n"
      "Exit status: 0 when the action succeeds, 1 when it fails (the reason on standard\n"
      "error), 2 for a wrong command line.\n",
      stdout);
}

int usage() {
  std::fputs(kUsageLines, stderr);
  std::fputs("Try 'tessary-vault --help' for more.\n", stderr);
  return 2;
}

// The language of the environment: English when the first of LC_ALL, LC_MESSAGES and LANG
// that is set names it, Chinese otherwise, as the settings default to.
tessary::Language environment_language() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value)
      return std::strncmp(value, "en", 2) == 0 ? tessary::Language::English
                                               : tessary::Language::Chinese;
  }
  return tessary::Language::Chinese;
}

// The settings' language when the user chose one, the environment's otherwise.
tessary::Language vault_language(tessary::VaultStore& store, tessary::Language fallback) {
  auto stored = store.meta_get("settings");
  if (!stored || !*stored) return fallback;
  auto settings = tessary::read_settings(store);
  if (!settings) return fallback;
  return settings->locale == "en" ? tessary::Language::English : tessary::Language::Chinese;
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

int fail_with(const tessary::Error& error, tessary::Language language) {
  return fail_with(tessary::error_text(error, language));
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tessary;
  use_plain_standard_streams();
  std::filesystem::path data_dir = default_data_dir();
  CliPlatform platform;
  std::optional<std::string> deep_link;
  Language language = environment_language();
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; i += 2) {
    std::string option = argv[i];
    if (option == "--help") {
      print_help();
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (option == "--version") {
      std::printf("tessary-vault %s\n", TESSARY_VERSION);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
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
    return fail_with(fail(ErrorCode::UnknownAction), language);
  auto client = make_service_client();
  if (!client) return fail_with(client.take_error(), language);
  auto store = open_store(data_dir);
  if (!store) return fail_with(store.take_error(), language);
  language = vault_language(*store, language);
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
    const std::string text =
        status ? status_text(*status, language) : error_text(status.take_error(), language);
    std::fprintf(stdout, "%s\n", text.c_str());
    return status && status->token == Status::Pending ? 0 : 1;
  }
  std::string action = argv[i];
  std::string payload = i + 1 < argc ? argv[i + 1] : "null";
  if (payload == "-")
    payload.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  // A backup larger than one import call accepts goes in parts, with progress.
  if (action == "import") {
    auto result = restore_in_parts(app, payload, [&](size_t sent, size_t total) {
      const std::string line = message_text(MessageText::ImportProgress, language,
                                            {std::to_string(sent), std::to_string(total)});
      std::fprintf(stderr, "%s\n", line.c_str());
    });
    if (!result) return fail_with(result.take_error(), language);
    *result += '\n';
    auto printed = print(*result);
    return printed ? 0 : fail_with(printed.take_error(), language);
  }
  // Printed as it is built: a snapshot of a large library is never held whole.
  OutputWriter output(stdout);
  auto printed =
      vault(app, action, payload, [&](std::string_view piece) { return output.write(piece); });
  if (printed) printed = output.write("\n");
  auto written = output.finish();
  if (printed) printed = std::move(written);
  return printed ? 0 : fail_with(printed.take_error(), language);
}
