#include "tests/support/minisign_tool.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "core/platform/process.h"

namespace tessary::testing {

std::string slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void make_minisign_key(const std::filesystem::path& dir, const std::string& name) {
  auto r = run_program("minisign", {"-G", "-W", "-p", (dir / (name + ".pub")).string(), "-s",
                                    (dir / (name + ".key")).string()});
  ASSERT_TRUE(r) << r.error();
}

std::string minisign_sign(const std::filesystem::path& dir, const std::string& name,
                          const std::filesystem::path& file, const std::string& trusted_comment,
                          bool legacy) {
  const auto sig =
      dir / (file.filename().string() + "." + name + (legacy ? ".legacy" : "") + ".minisig");
  std::vector<std::string> args{"-S",         "-s",          (dir / (name + ".key")).string(),
                                "-m",         file.string(), "-x",
                                sig.string(), "-t",          trusted_comment};
  if (legacy) args.insert(args.begin() + 1, "-l");
  auto r = run_program("minisign", args);
  EXPECT_TRUE(r) << r.error();
  return slurp(sig);
}

}  // namespace tessary::testing
