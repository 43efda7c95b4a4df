/*
 * Passes status codes and bodies straight to read_release, with no network, and checks its three
 * outcomes. An error means the check failed, an empty inner value means there is no update, and a
 * filled one carries the release's fields. The last argument is the running version that a release
 * must exceed.
 */
#include "core/update/release_document.h"

#include <gtest/gtest.h>

namespace tessary {
namespace {

const std::string kSig = "dW50cnVzdGVkIGNvbW1lbnQ6IHgK";  // base64 of "untrusted comment: x\n"

// extra is pasted in unescaped after the signature, so it must begin with a comma.
std::string doc(const std::string& version, const std::string& extra = "") {
  return R"({"version":")" + version + R"(","url":"https://example.com/tessary","signature":")" +
         kSig + "\"" + extra + "}";
}

TEST(ReleaseDocument, ANewerVersionIsAnUpdate) {
  auto r = read_release(200, doc("0.3.0", R"(,"notes":"修复 <b>","pub_date":"2026-12-01T00:00:00Z","minimum_os":{"windows":22000})"), "0.2.0");
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(*r);
  EXPECT_EQ((*r)->version, "0.3.0");
  EXPECT_EQ((*r)->notes, "修复 <b>");
  EXPECT_EQ((*r)->signature, "untrusted comment: x\n");
  EXPECT_EQ((*r)->minimum_os_json, R"({"windows":22000})");
  EXPECT_EQ((*read_release(200, doc("0.3.0"), "0.2.0"))->minimum_os_json, "{}");
}

TEST(ReleaseDocument, NoUpdateForNoContentOrAnOlderOrEqualVersion) {
  // A pre-release ranks below its final version, so 0.2.0-rc.1 is older than the running 0.2.0.
  for (auto [status, body] : {std::pair<long, std::string>{204, ""}, {200, doc("0.2.0")},
                              {200, doc("0.1.9")}, {200, doc("0.2.0-rc.1")}}) {
    auto r = read_release(status, body, "0.2.0");
    ASSERT_TRUE(r) << body << ": " << r.error();
    EXPECT_FALSE(*r) << body;
  }
}

TEST(ReleaseDocument, MalformedAnswersAreFailedChecks) {
  // The last case holds "version" twice and is refused, rather than letting either value win.
  const std::string cases[][2] = {
      {"500", doc("0.3.0")},
      {"404", ""},
      {"200", "garbage"},
      {"200", "[]"},
      {"200", R"({"url":"u","signature":"x"})"},
      {"200", R"({"version":"0.3.0","signature":")" + kSig + "\"}"},
      {"200", R"({"version":"0.3.0","url":"u"})"},
      {"200", R"({"version":"0.3.0","url":"u","signature":"***"})"},
      {"200", R"({"version":"soon","url":"u","signature":")" + kSig + "\"}"},
      {"200", doc("0.3.0", R"(,"minimum_os":"win10")")},
      {"200", doc("0.3.0", R"(,"version":"0.4.0")")},
  };
  for (const auto& c : cases) {
    auto r = read_release(std::stol(c[0]), c[1], "0.2.0");
    EXPECT_FALSE(r) << c[0] << " " << c[1];
  }
}

}  // namespace
}  // namespace tessary
