#include "core/update/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "core/base/json_strict.h"
#include "core/net/http_client.h"
#include "tests/support/memory_budget.h"
#include "tests/support/minisign_tool.h"
#include "tests/support/scripted_service.h"
#include "tests/support/temp_dir.h"

namespace tessary {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Ends in the same architecture and version that make() configures; change them together, or the
// updater asks for a path no handler answers.
const std::string kEndpoint = "/api/desktop/update/linux/x86_64/0.2.0";

// A release of "0.3.0" served by a scripted service, the key pairs "release" (trusted) and
// "other", and the program file an install replaces.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    make_minisign_key(dir.path(), "release");
    make_minisign_key(dir.path(), "other");
    std::ofstream(dir / "package", std::ios::binary) << "#!/bin/sh\necho new program 0.3.0\n";
    std::ofstream(dir / "tessary", std::ios::binary) << "old program";
    std::filesystem::permissions(dir / "tessary", std::filesystem::perms(0750));
    // The body is chosen when the request arrives, so a test may rewrite the package file or set
    // served_package after this handler is registered.
    service.on("GET", "/pkg", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(served_package.empty() ? slurp(dir / "package") : served_package,
                      "application/octet-stream");
    });
  }

  // Publishes a release at the update endpoint, taking the place of the answer registered before.
  // Members of extra overwrite those of the standard document, so {"url": ...} redirects the
  // download while the signature stays as given.
  void offer(const std::string& signature_text, Json extra = Json::object()) {
    Json doc = release_document(service.url() + "/pkg", signature_text, "<b>new</b>");
    doc.update(extra);
    service.on("GET", kEndpoint, [doc](const httplib::Request&, httplib::Response& res) {
      answer_json(res, 200, doc);
    });
  }

  // An empty key_name builds an updater with no trusted key at all, which differs from one that
  // trusts the wrong key.
  Updater make(std::string key_name = "release") {
    UpdaterConfig c{
        .current_version = "0.2.0",
        .arch = "x86_64",
        .public_key_base64 = key_name.empty() ? "" : minisign_public_key(dir.path(), key_name),
        .executable = dir / "tessary"};
    return Updater(c, client);
  }

  // Checks and returns the release's handle, or 0 when the check failed or found nothing. It uses
  // EXPECT because ASSERT cannot be used in a function that returns a value.
  uint64_t found(Updater& u) {
    auto r = u.check(15s);
    EXPECT_TRUE(r) << r.error();
    if (!r) return 0;
    Json j = Json::parse(*r);
    return j.is_object() ? j["handle"].get<uint64_t>() : 0;
  }

  TempDir dir;
  ScriptedService service;
  // Must stay declared after service: members are initialised in order of declaration, and this
  // one calls service.url().
  std::shared_ptr<HttpClient> client =
      std::make_shared<HttpClient>(HttpClientOptions{.service_url = service.url()});
  // Bytes to serve in place of the package file; empty means the file itself.
  std::string served_package;
};

TEST_F(UpdaterTest, ChecksTheEndpointForThisBuildAndDescribesTheRelease) {
  auto updater = make();
  service.on("GET", kEndpoint,
             [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  EXPECT_EQ(*updater.check(15s), "null");

  offer(minisign_sign(dir.path(), "release", dir / "package", "version:0.3.0"),
        {{"minimum_os", {{"windows", 22000}}}});
  auto r = updater.check(15s);
  ASSERT_TRUE(r) << r.error();
  Json j = Json::parse(*r);
  EXPECT_EQ(j["version"], "0.3.0");
  EXPECT_EQ(j["current_version"], "0.2.0");
  EXPECT_EQ(j["body"], "<b>new</b>");
  EXPECT_EQ(j["date"], "2026-12-01T00:00:00Z");
  EXPECT_EQ(j["document"]["minimum_os"], Json({{"windows", 22000}}));
  EXPECT_NE(j["handle"], Json::parse(*updater.check(15s))["handle"]);  // each check its own
  // One request for the 204 answer and two for the offered release: a repeated check asks the
  // service again.
  EXPECT_EQ(service.requests_to("GET", kEndpoint).size(), 3u);
}

TEST_F(UpdaterTest, AFailedOrSlowCheckIsAnError) {
  auto updater = make();
  // Status 200 alone is not enough: a body that is not JSON also fails the check.
  service.on("GET", kEndpoint, [](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    res.set_content("<html>oops</html>", "text/html");
  });
  EXPECT_FALSE(updater.check(15s));
  service.on("GET", kEndpoint,
             [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  EXPECT_EQ(updater.check(15s).error(), "更新服务返回 500");
  service.on("GET", kEndpoint, [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(1500ms);
    res.status = 204;
  });
  EXPECT_FALSE(updater.check(200ms));  // the page's time-out, not the client's 30 s
}

TEST_F(UpdaterTest, InstallsOnlyAVerifiedPackageAndKeepsTheProgramsMode) {
  // The version is one of several tab-separated fields in the signed comment, so it has to be
  // found behind the timestamp.
  offer(minisign_sign(dir.path(), "release", dir / "package", "timestamp:1\tversion:0.3.0"));
  auto updater = make();
  uint64_t handle = found(updater);
  // A handle from a check alone is not installable, and the refused attempt leaves the program
  // untouched.
  EXPECT_EQ(updater.install(handle).error(), "更新尚未下载");
  EXPECT_EQ(slurp(dir / "tessary"), "old program");

  ASSERT_TRUE(updater.download(handle));
  auto installed = updater.install(handle);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(slurp(dir / "tessary"), slurp(dir / "package"));
#ifndef _WIN32  // no modes to keep there
  EXPECT_EQ(std::filesystem::status(dir / "tessary").permissions(), std::filesystem::perms(0750));
#endif
  // Nothing but the program and the test's own files is left in its folder.
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".tessary")) << e.path();

  // Releasing ends the handle for both steps, even though its package had been downloaded and
  // installed.
  ASSERT_TRUE(updater.release(handle));
  EXPECT_FALSE(updater.install(handle));
  EXPECT_FALSE(updater.download(handle));
}

TEST_F(UpdaterTest, RefusesWhatIsNotSignedForThisVersionByTheTrustedKey) {
  std::string tampered = slurp(dir / "package");
  // Turns the 'b' of "#!/bin" into 'c' (0x62 to 0x63). The length stays the same, so only the
  // content can give the change away.
  tampered[3] ^= 0x01;
  // signer makes the signature over the genuine package, while trusted_key is what the updater is
  // configured with. An empty served sends the genuine package.
  struct Case {
    const char* name;
    std::string signer, comment, trusted_key, served;
    Json extra = Json::object();
  } cases[] = {
      {"one flipped byte", "release", "version:0.3.0", "release", tampered},
      {"another key", "other", "version:0.3.0", "release", ""},
      {"no version stated", "release", "timestamp:1", "release", ""},
      {"another version", "release", "version:0.2.9", "release", ""},
      {"no key configured", "release", "version:0.3.0", "", ""},
      {"a file: address",
       "release",
       "version:0.3.0",
       "release",
       "",
       {{"url", "file:///etc/passwd"}}},
      {"package missing",
       "release",
       "version:0.3.0",
       "release",
       "",
       {{"url", "http://127.0.0.1:1/none"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    offer(minisign_sign(dir.path(), c.signer, dir / "package", c.comment), c.extra);
    // Assigned on every pass, so the tampered bytes of the first case do not leak into the later
    // ones.
    served_package = c.served;
    auto updater = make(c.trusted_key);
    uint64_t handle = found(updater);
    auto r = updater.download(handle);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
    // A failed download must leave the handle as if nothing had been fetched.
    EXPECT_EQ(updater.install(handle).error(), "更新尚未下载");
    EXPECT_EQ(slurp(dir / "tessary"), "old program");
  }
}

// The second service also runs on this machine, but at another port, so being local is not enough
// for a package address to be accepted.
TEST_F(UpdaterTest, PlainHttpPackagesComeOnlyFromTheLoopbackServiceItself) {
  ScriptedService elsewhere;
  elsewhere.on("GET", "/pkg", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(slurp(dir / "package"), "application/octet-stream");
  });
  const std::string signature =
      minisign_sign(dir.path(), "release", dir / "package", "version:0.3.0");
  const std::string port = service.url().substr(service.url().rfind(':'));
  for (const std::string& url : {elsewhere.url() + "/pkg", "http://localhost" + port + "/pkg",
                                 std::string("http://example.com/pkg"),
                                 service.url() + "@example.com/pkg", service.url() + ".x/pkg"}) {
    offer(signature, {{"url", url}});
    auto updater = make();
    auto r = updater.download(found(updater));
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error(), "更新包地址无效：" + url);
  }
  // The refusal comes before any connection, not after a fetch.
  EXPECT_TRUE(elsewhere.requests().empty());

  // The same signature with the service's own address succeeds, which shows that the refusals
  // above were due to the address alone.
  offer(signature, {{"url", service.url() + "/pkg"}});
  auto updater = make();
  auto r = updater.download(found(updater));
  EXPECT_TRUE(r) << r.error();
}

// The package goes to disk while it is hashed: a download needs far less memory than the
// package's size, and a package beyond the bound is refused before any of it arrives.
TEST_F(UpdaterTest, APackageIsStreamedToDiskAndBounded) {
  {
    // The inner scope closes the stream, so the whole package is on disk before it is signed.
    std::ofstream big(dir / "package", std::ios::binary);
    big << "#!/bin/sh\necho new program 0.3.0\nexit 0\n";
    const std::string filler(1u << 20, '#');
    for (int i = 0; i < 128; ++i) big << filler;
  }
  offer(minisign_sign(dir.path(), "release", dir / "package", "version:0.3.0"));
  // The package is a little over 128 MiB and the budget 48 MiB, so holding it whole in memory
  // cannot succeed. The child reports its outcome as text, which is compared outside it.
  std::string outcome = run_with_memory_budget(size_t{48} << 20, [this] {
    // A client of the child's own: no connection shared with this process.
    client = std::make_shared<HttpClient>(HttpClientOptions{.service_url = service.url()});
    auto updater = make();
    auto checked = updater.check(15s);
    if (!checked) return checked.error();
    auto downloaded = updater.download(Json::parse(*checked)["handle"].get<uint64_t>());
    return downloaded ? std::string("downloaded") : downloaded.error();
  });
  EXPECT_EQ(outcome, "downloaded");

  service.on("GET", "/pkg", [](const httplib::Request&, httplib::Response& res) {
    // Declares a length one byte over the bound, the smallest size that must be refused.
    res.set_content_provider(kMaxPackageBytes + 1, "application/octet-stream",
                             [](size_t, size_t, httplib::DataSink& sink) {
                               std::string chunk(1u << 16, '#');
                               return sink.write(chunk.data(), chunk.size());
                             });
  });
  auto updater = make();
  // The release offered earlier still stands; only the package behind its address has changed.
  uint64_t handle = found(updater);
  auto r = updater.download(handle);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "更新包下载失败：服务器的回答过大，已停止接收（上限 256 MB）");
  EXPECT_EQ(updater.install(handle).error(), "更新尚未下载");
}

// Each pass drops one required member and expects the check itself to fail and name it, so no
// handle is ever given out for such a release.
TEST_F(UpdaterTest, ADocumentWithoutAddressOrSignatureIsAFailedCheck) {
  auto updater = make();
  for (const char* missing : {"url", "signature"}) {
    Json doc = {{"version", "0.3.0"}, {"url", service.url() + "/pkg"}, {"signature", "AAAA"}};
    doc.erase(missing);
    service.on("GET", kEndpoint, [doc](const httplib::Request&, httplib::Response& res) {
      answer_json(res, 200, doc);
    });
    auto r = updater.check(15s);
    ASSERT_FALSE(r) << missing;
    EXPECT_EQ(r.error(), std::string("更新信息缺少 ") + missing);
  }
}

TEST_F(UpdaterTest, IsSupportedOnlyWithAKeyAMachineAndAWritableProgram) {
  EXPECT_TRUE(make().supported());
  EXPECT_FALSE(make("").supported());
  UpdaterConfig other{.current_version = "0.2.0",
                      .arch = "",
                      .public_key_base64 = "x",
                      .executable = dir / "tessary"};
  EXPECT_FALSE(Updater(other, client).supported());
  other.arch = "x86_64";
  // The folder does not exist, so no program could be written there.
  other.executable = dir / "missing" / "tessary";
  EXPECT_FALSE(Updater(other, client).supported());
}

// The empty folder afterwards shows that neither a temporary file nor the missing parent folder
// was created.
TEST(ReplaceExecutable, LeavesNothingBehindWhenItCannotWrite) {
  TempDir dir;
  auto r = replace_executable(dir / "no-such-folder" / "tessary", "new");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("无法安装更新：")) << r.error();
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace tessary
