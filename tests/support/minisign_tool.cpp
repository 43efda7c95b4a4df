/*
 * Drives the minisign program to make keys and signatures in a directory the test supplies, and
 * encodes the resulting files for use in a release document. make_minisign_key must run first for
 * a given directory and name, since signing and reading the public key find their files by that
 * name. Tool failures are reported as test failures from inside these helpers.
 */
#include "tests/support/minisign_tool.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "core/platform/process.h"

namespace tessary::testing {

// A file that cannot be opened yields an empty string, not an error.
std::string slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void make_minisign_key(const std::filesystem::path& dir, const std::string& name) {
  auto r = run_program("minisign", {"-G", "-W", "-p", (dir / (name + ".pub")).string(), "-s",
                                    (dir / (name + ".key")).string()});
  // ASSERT leaves this helper only; the calling test carries on unless it checks for the failure
  // itself.
  ASSERT_TRUE(r) << r.error();
}

std::string minisign_sign(const std::filesystem::path& dir, const std::string& name,
                          const std::filesystem::path& file, const std::string& trusted_comment,
                          bool legacy) {
  // The key name and mode are part of the file name, so signatures of one file do not overwrite
  // each other: pkg.bin signed by "a" in legacy mode gives pkg.bin.a.legacy.minisig.
  const auto sig =
      dir / (file.filename().string() + "." + name + (legacy ? ".legacy" : "") + ".minisig");
  std::vector<std::string> args{"-S",         "-s",          (dir / (name + ".key")).string(),
                                "-m",         file.string(), "-x",
                                sig.string(), "-t",          trusted_comment};
  if (legacy) args.insert(args.begin() + 1, "-l");
  auto r = run_program("minisign", args);
  // EXPECT, because ASSERT cannot be used in a function that returns a value.
  EXPECT_TRUE(r) << r.error();
  return slurp(sig);
}

std::string base64(std::string_view bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // The cast to uint8_t keeps bytes of 0x80 and above from sign-extending into the other bits.
    // "M" (77) alone gives indexes 19 and 16, so "TQ" and then "==" for the two absent bytes.
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

std::string minisign_public_key(const std::filesystem::path& dir, const std::string& name) {
  return base64(slurp(dir / (name + ".pub")));
}

Json release_document(const std::string& url, const std::string& signature,
                      const std::string& notes) {
  // The signature is encoded as the whole text of the file, comment lines included.
  return {{"version", "0.3.0"},
          {"notes", notes},
          {"pub_date", "2026-12-01T00:00:00Z"},
          {"url", url},
          {"signature", base64(signature)}};
}

}  // namespace tessary::testing
