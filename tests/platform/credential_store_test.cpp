#include "core/platform/credential_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/support/environment.h"
#include "tests/support/private_access.h"
#include "tests/support/temp_dir.h"

namespace tessary {
namespace {

using testing::TempDir;

// Both stores keep one token per account, replace it, and forget it.
void exercise(CredentialStore& store) {
  ASSERT_TRUE(store.save_token("acct-1", "token-one"));
  ASSERT_TRUE(store.save_token("acct-2", "token=two; with spaces"));
  ASSERT_TRUE(store.save_token("acct-1", "token-one-b"));
  EXPECT_EQ(**store.read_token("acct-1"), "token-one-b");
  EXPECT_EQ(**store.read_token("acct-2"), "token=two; with spaces");
  EXPECT_FALSE(*store.read_token("acct-3"));
  ASSERT_TRUE(store.delete_token("acct-1"));
  ASSERT_TRUE(store.delete_token("acct-1"));  // already gone
  EXPECT_FALSE(*store.read_token("acct-1"));
  EXPECT_EQ(**store.read_token("acct-2"), "token=two; with spaces");
  ASSERT_TRUE(store.delete_token("acct-2"));
}

TEST(FileCredentialStore, KeepsTokensInAFileOnlyTheUserCanRead) {
  TempDir dir;
  auto store = open_file_store(dir.path());
  EXPECT_EQ(store->kind(), "file");
  exercise(*store);
  ASSERT_TRUE(store->save_token("acct", "secret"));
  EXPECT_EQ(testing::open_to_others(dir / "credentials.json"), "");
  EXPECT_FALSE(std::filesystem::exists(dir / "credentials.json.tmp"));
  // Another object over the same folder (the CLI beside the desktop program) sees it.
  EXPECT_EQ(**open_credential_store("file", dir.path())->read_token("acct"), "secret");
}

TEST(FileCredentialStore, ACorruptFileIsAnErrorNotAnEmptyStore) {
  TempDir dir;
  std::ofstream(dir / "credentials.json") << "{broken";
  auto store = open_file_store(dir.path());
  EXPECT_FALSE(store->read_token("acct"));
  EXPECT_FALSE(store->save_token("acct", "t"));
}

// These run under tests/support/with-keyring.sh, which provides a private Secret Service.
const char* keyring_mode() { return std::getenv("TESSARY_TEST_KEYRING"); }

TEST(KeyringStore, UsesTheSecretServiceWhenItAnswers) {
  if (!keyring_mode() || std::string(keyring_mode()) != "unlocked")
    GTEST_SKIP() << "needs an unlocked Secret Service (with-keyring.sh unlocked)";
  TempDir dir;
  auto store = open_credential_store(dir.path());
  EXPECT_EQ(store->kind(), "keyring");
  exercise(*store);
  EXPECT_FALSE(std::filesystem::exists(dir / "credentials.json"));
}

TEST(KeyringStore, ALockedKeyringFailsWithAClearText) {
  if (!keyring_mode() || std::string(keyring_mode()) != "locked")
    GTEST_SKIP() << "needs a locked Secret Service (with-keyring.sh locked)";
  TempDir dir;
  auto store = open_credential_store(dir.path());
  ASSERT_EQ(store->kind(), "keyring");
  auto saved = store->save_token("acct", "tok-8f3a1c");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().rfind("系统密钥环不可用：", 0), 0u) << saved.error();
  EXPECT_EQ(saved.error().find("tok-8f3a1c"), std::string::npos);
}

TEST(CredentialStoreChoice, FallsBackToTheFileWithoutASessionBus) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no session bus: its Credential Manager always answers";
#endif
  if (keyring_mode()) GTEST_SKIP() << "a Secret Service is running";
  TempDir dir;
  testing::set_environment("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  EXPECT_EQ(open_credential_store(dir.path())->kind(), "file");
  EXPECT_EQ(open_credential_store("keyring", dir.path()), nullptr);
}

}  // namespace
}  // namespace tessary
