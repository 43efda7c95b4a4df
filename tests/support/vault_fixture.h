#pragma once
// A vault in a temporary directory with a recording platform and a settable clock.

#include <gtest/gtest.h>

#include <memory>

#include "core/base/json_strict.h"
#include "core/command/app_state.h"
#include "core/command/vault_command.h"
#include "tests/support/fake_platform.h"
#include "tests/support/temp_dir.h"

namespace tessary::testing {

class VaultTest : public ::testing::Test {
 protected:
  void SetUp() override { open(); }

  // (Re)opens the app over the same data directory.
  void open() {
    app.reset();
    auto store = open_store(dir.path() / "data");
    ASSERT_TRUE(store) << store.error();
    store->set_clock([this] { return now; });
    app = std::make_unique<AppState>(std::move(store).value(), platform);
  }

  // Runs an action that must succeed and answers its parsed result.
  Json call(std::string_view action, std::string_view payload = "null") {
    auto r = vault(*app, action, payload);
    EXPECT_TRUE(r) << action << ": " << r.error();
    if (!r) return Json();
    return Json::parse(*r);
  }
  // Runs an action that must fail and answers its error text.
  std::string error_of(std::string_view action, std::string_view payload = "null") {
    auto r = vault(*app, action, payload);
    EXPECT_FALSE(r) << action << " succeeded: " << *r;
    return r ? std::string() : r.error();
  }
  // Saves a new entry and answers its id.
  std::string add(const std::string& title, const std::string& body = "body",
                  Json tags = Json::array());
  VaultStore& store() { return **app->lock_store(); }

  TempDir dir;
  FakePlatform platform;
  TimePoint now = system_now();
  std::unique_ptr<AppState> app;
};

}  // namespace tessary::testing
