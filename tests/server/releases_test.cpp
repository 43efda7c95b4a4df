// Downloads and the update endpoint, checked with the program's own updater.

#include <fstream>

#include "core/update/updater.h"
#include "tests/server/server_fixture.h"
#include "tests/support/minisign_tool.h"

namespace tessary::testing {
namespace {

class ReleasesTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    releases = dir.path() / "releases";
    std::filesystem::create_directories(releases);
    // The service is built from the options inside start(), so the folder has to be set before
    // that call.
    options.releases = releases.string();
    start();
    make_minisign_key(dir.path(), "release");
  }

  // Publishes version 0.3.0 of the program for linux/x86_64, as the README tells maintainers.
  void publish() {
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before the signer reads it.
    std::ofstream(releases / "tessary-0.3.0-x86_64", std::ios::binary) << "#!/bin/sh\necho 0.3.0\n";
    std::string sig =
        minisign_sign(dir.path(), "release", releases / "tessary-0.3.0-x86_64", "version:0.3.0");
    std::ofstream(releases / "tessary-0.3.0-x86_64.minisig") << sig;
    // The file name joins the system and architecture that the update address carries as separate
    // parts. The document holds an absolute download address, so publish() needs the url that
    // start() filled in.
    std::ofstream(releases / "linux-x86_64.json")
        << release_document(url + "/download/tessary-0.3.0-x86_64", sig, "Faster sync").dump();
  }

  // Updaters made here differ only in the version they claim to run. The executable is a file in
  // the test's own folder, which install() replaces.
  Updater updater_at(const std::string& version) {
    UpdaterConfig c;
    c.current_version = version;
    c.arch = "x86_64";
    c.public_key_base64 = minisign_public_key(dir.path(), "release");
    c.executable = dir.path() / "tessary";
    return Updater(c, std::make_shared<HttpClient>(HttpClientOptions{.service_url = url}));
  }

  std::filesystem::path releases;
};

// The first check runs before anything is published and must answer "null", the same as for a
// program that is already up to date. The handle in the offer then ties download and install to
// that check, so all three use the same Updater.
TEST_P(ReleasesTest, TheProgramFindsDownloadsAndInstallsAPublishedRelease) {
  Updater before = updater_at("0.2.0");
  EXPECT_EQ(*before.check(std::chrono::seconds(5)), "null");
  publish();
  auto found = before.check(std::chrono::seconds(5));
  ASSERT_TRUE(found) << found.error();
  Json offer = Json::parse(*found);
  EXPECT_EQ(offer["version"], "0.3.0");
  EXPECT_EQ(offer["body"], "Faster sync");
  // An old program is put in place first, so that the comparison after install shows a
  // replacement.
  std::ofstream(dir.path() / "tessary") << "old";
  auto downloaded = before.download(offer["handle"]);
  ASSERT_TRUE(downloaded) << downloaded.error();
  ASSERT_TRUE(before.install(offer["handle"]));
  EXPECT_EQ(slurp(dir.path() / "tessary"), "#!/bin/sh\necho 0.3.0\n");

  Updater current = updater_at("0.3.0");
  EXPECT_EQ(*current.check(std::chrono::seconds(5)), "null");
}

// The listing and the direct downloads are checked separately, since a name left out of the page
// could still be fetched by its address.
TEST_P(ReleasesTest, OnlyTheFolderIsServedAndNamesAreEscaped) {
  publish();
  std::ofstream(releases / "a<b>.txt") << "x";
  std::ofstream(releases / ".hidden") << "secret";
  std::ofstream(dir.path() / "outside") << "secret";
  httplib::Client c(url);
  auto page = c.Get("/download/");
  ASSERT_TRUE(page && page->status == 200);
  EXPECT_NE(page->body.find("tessary-0.3.0-x86_64.minisig"), std::string::npos);
  // The raw name must not appear in the page, since a browser would read its middle as a tag.
  EXPECT_EQ(page->body.find("a<b>"), std::string::npos);
  EXPECT_EQ(page->body.find(".hidden"), std::string::npos);
  EXPECT_EQ(page->body.find("linux-x86_64.json"), std::string::npos);
  EXPECT_FALSE(page->get_header_value("Content-Security-Policy").empty());

  EXPECT_EQ(c.Get("/download/tessary-0.3.0-x86_64")->body, "#!/bin/sh\necho 0.3.0\n");
  // Hidden names, an encoded slash, encoded dots and a name that does not exist all get the same
  // 404, so the answer does not tell whether the file is there.
  for (const char* bad : {"/download/.hidden", "/download/..%2Foutside", "/download/%2E%2E/outside",
                          "/download/nothing"})
    EXPECT_EQ(c.Get(bad)->status, 404) << bad;
  // A malformed system, architecture or version is 400, while a well-formed target with no release
  // published, such as aarch64 below, is 204.
  for (const char* bad :
       {"/api/desktop/update/linux/x86%2064/0.2.0", "/api/desktop/update/li.nux/x86_64/0.2.0",
        "/api/desktop/update/linux/x86_64/not-a-version"})
    EXPECT_EQ(c.Get(bad)->status, 400) << bad;
  EXPECT_EQ(c.Get("/api/desktop/update/linux/aarch64/0.2.0")->status, 204);
}

INSTANTIATE_TEST_SUITE_P(Storage, ReleasesTest, ::testing::Values(Backend::kSqlite), backend_name);

}  // namespace
}  // namespace tessary::testing
