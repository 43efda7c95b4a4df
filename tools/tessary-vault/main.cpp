// tessary-vault: the vault command from a terminal or a script.
//   tessary-vault [--data-dir DIR] [--save-to PATH] ACTION [PAYLOAD]
// PAYLOAD is JSON text; "-" reads it from standard input; absent means null. The result is
// printed on one line; a failure prints the error text alone on standard error, exit 1.

#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

#include "core/command/app_state.h"
#include "core/command/vault_command.h"
#include "core/platform/data_dir.h"
#include "tools/tessary-vault/cli_platform.h"

namespace {

int usage() {
  std::fputs(
      "usage: tessary-vault [--data-dir DIR] [--save-to PATH] ACTION [PAYLOAD]\n"
      "  PAYLOAD is JSON text; '-' reads it from standard input; absent means null.\n",
      stderr);
  return 2;
}

int fail_with(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tessary;
  std::filesystem::path data_dir = default_data_dir();
  CliPlatform platform;
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; i += 2) {
    std::string option = argv[i];
    if (option == "--help") return usage();
    if (i + 1 >= argc) return usage();
    if (option == "--data-dir") data_dir = argv[i + 1];
    else if (option == "--save-to") platform.save_to = std::filesystem::path(argv[i + 1]);
    else return usage();
  }
  if (i >= argc || argc - i > 2) return usage();
  std::string action = argv[i];
  std::string payload = i + 1 < argc ? argv[i + 1] : "null";
  if (payload == "-")
    payload.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());

  auto store = open_store(data_dir);
  if (!store) return fail_with(store.error());
  AppState app(std::move(store).value(), platform);
  auto result = vault(app, action, payload);
  if (!result) return fail_with(result.error());
  std::fwrite(result->data(), 1, result->size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}
