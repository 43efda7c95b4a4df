/*
 * Checks the two ways of writing a file: through a temporary sibling that is renamed over the
 * target, and straight into the target. Both report failure with the system's error text.
 */
#include "core/backup/file_output.h"

#include <gtest/gtest.h>

#include "tests/backup/backup_test_support.h"
#include "tests/support/temp_dir.h"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;

TEST(FileOutput, AtomicWriteGoesThroughTheTmpSibling) {
  TempDir dir;
  std::ofstream(dir / "prompts.md") << "old";
  ASSERT_TRUE(write_file_atomically(dir / "prompts.md", "new"));
  EXPECT_EQ(read_file(dir / "prompts.md"), "new");
  EXPECT_FALSE(fs::exists(dir / "prompts.tmp"));
  // A name without an extension has to work too, and the large content must arrive whole.
  ASSERT_TRUE(write_file_atomically(dir / "noext", std::string(100000, 'z')));
  EXPECT_EQ(read_file(dir / "noext").size(), 100000u);

  // The rename fails: the old target stays whole and the temporary file is left.
  fs::create_directories(dir / "restore.json" / "x");
  // A file cannot be renamed over a directory, so this fails after the content has already reached
  // the sibling.
  auto r = write_file_atomically(dir / "restore.json", "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Is a directory");
  EXPECT_EQ(read_file(dir / "restore.tmp"), "{}");
}

TEST(FileOutput, DirectWriteReplacesAndReportsTheSystemText) {
  TempDir dir;
  std::ofstream(dir / "x.md") << "a much longer old content";
  ASSERT_TRUE(write_file_directly(dir / "x.md", "short"));
  EXPECT_EQ(read_file(dir / "x.md"), "short");
  // The writer does not create a missing parent folder.
  auto r = write_file_directly(dir / "missing" / "x.md", "y");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory");
}

}  // namespace
}  // namespace tessary::testing
