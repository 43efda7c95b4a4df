// The dispatcher's payload handling: the first byte picks an action, the rest is the
// payload. Every answer must be a result or an error; nothing may crash.
#include <cstdint>
#include <string_view>

#include "core/command/app_state.h"
#include "core/command/vault_command.h"
#include "tests/support/fake_platform.h"
#include "tests/support/temp_dir.h"

namespace {
struct World {
  tessary::testing::TempDir dir;
  tessary::testing::FakePlatform platform;
  std::unique_ptr<tessary::AppState> app;
  World() {
    auto store = tessary::open_store(dir.path());
    if (!store) abort();
    app = std::make_unique<tessary::AppState>(std::move(store).value(), platform);
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  static const char* actions[] = {"save", "delete", "restore", "resolve",
                                  "purge", "settings", "snapshot", "Snapshot"};
  if (size == 0) return 0;
  const char* action = actions[data[0] % (sizeof actions / sizeof *actions)];
  std::string_view payload(reinterpret_cast<const char*>(data + 1), size - 1);
  (void)tessary::vault(*world.app, action, payload);
  return 0;
}
