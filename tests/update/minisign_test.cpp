/*
 * Checks signature verification against output of an external signing tool, and the Base64 decoder
 * on its own. The suite makes one folder with two key pairs and a package, which its tests share
 * and only read or sign. Each case hands verify_minisign the package bytes, a signature, a public
 * key and the version the signed comment has to state.
 */
#include "core/update/minisign.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/minisign_tool.h"
#include "tests/support/temp_dir.h"

namespace tessary {
namespace {

using namespace testing;

// Key pairs and signatures made by Debian's real minisign tool.
class MinisignTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Made once for the whole suite and held by pointer, so that TearDownTestSuite decides when
    // the folder goes.
    dir = new TempDir();
    make_key("a");
    make_key("b");
    // The literal is split because \x7f would otherwise swallow the E as another hex digit. The
    // length is explicit because of the embedded zero byte: 1 + 15 + 2 = 18.
    std::ofstream(*dir / "package", std::ios::binary) << std::string("\x7f" "ELF new program\0\x01", 18);
  }
  static void TearDownTestSuite() { delete dir; }

  static void make_key(const std::string& name) { make_minisign_key(dir->path(), name); }
  // Signs the package with key `name`; legacy = plain "Ed" signature over the whole file.
  static std::string sign(const std::string& name, const std::string& comment, bool legacy) {
    return minisign_sign(dir->path(), name, *dir / "package", comment, legacy);
  }
  static std::string pub(const std::string& name) { return slurp(*dir / (name + ".pub")); }
  static std::string package() { return slurp(*dir / "package"); }

  static TempDir* dir;
};
TempDir* MinisignTest::dir = nullptr;

TEST_F(MinisignTest, AcceptsPrehashedAndPlainSignaturesForTheStatedVersion) {
  for (bool legacy : {false, true}) {
    std::string sig = sign("a", "timestamp:1700000000\tversion:0.3.0", legacy);
    auto r = verify_minisign(package(), sig, pub("a"), "0.3.0");
    EXPECT_TRUE(r) << (legacy ? "Ed: " : "ED: ") << r.error();
  }
}

TEST_F(MinisignTest, RefusesEverythingElse) {
  const std::string good = sign("a", "version:0.3.0", false);
  std::string tampered = package();
  tampered[5] ^= 0x01;
  std::string forged_comment = good;
  // 13 is the length of "version:0.3.0". The matching case asks for 0.9.0, so the version
  // comparison alone would be satisfied and only the signature over the comment can refuse it.
  forged_comment.replace(forged_comment.find("version:0.3.0"), 13, "version:0.9.0");

  struct Case {
    const char* name;
    std::string package, signature, key, version;
  } cases[] = {
      {"one flipped byte", tampered, good, pub("a"), "0.3.0"},
      {"another key", package(), sign("b", "version:0.3.0", false), pub("a"), "0.3.0"},
      {"no version word", package(), sign("a", "timestamp:1 file:package", false), pub("a"), "0.3.0"},
      {"another version", package(), sign("a", "version:0.2.9", false), pub("a"), "0.3.0"},
      {"version only as a prefix", package(), sign("a", "version:0.3.0-rc1", false), pub("a"), "0.3.0"},
      {"edited trusted comment", package(), forged_comment, pub("a"), "0.9.0"},
      {"garbage signature", package(), "not a signature", pub("a"), "0.3.0"},
      {"garbage key", package(), good, "untrusted comment: x\nAAAA\n", "0.3.0"},
  };
  for (const auto& c : cases) {
    auto r = verify_minisign(c.package, c.signature, c.key, c.version);
    ASSERT_FALSE(r) << c.name;
    EXPECT_FALSE(r.error().empty()) << c.name;
  }
}

TEST(Base64, DecodesStandardTextAndRefusesOtherInput) {
  EXPECT_EQ(*decode_base64("aGVsbG8="), "hello");
  // Empty text decodes successfully to an empty string, which is distinct from the failures below.
  EXPECT_EQ(*decode_base64(""), "");
  EXPECT_FALSE(decode_base64("aGVsbG8"));   // missing padding
  EXPECT_FALSE(decode_base64("aGVs bG8="));  // stray character
  EXPECT_FALSE(decode_base64("aGVsbG8-"));   // URL-safe alphabet
}

}  // namespace
}  // namespace tessary
