#include "core/platform/atomic_write.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/support/faulty_file_system.h"
#include "tests/support/temp_dir.h"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// What a writer's caller can count on after each failure: the target whole (old or new,
// never a mix), the failure answered with the fault that caused it rather than one met
// while cleaning up, and nothing left beside the target but what the next write removes.
TEST(AtomicWrite, EachFailureLeavesTheTargetWholeAndAnswersItsCause) {
  struct Case {
    const char* name;
    Faults faults;
    int answered;      // the errno whose text the answer carries
    bool new_content;  // the target holds the new bytes, else the old ones
    bool leftover;     // a temporary of the target is left for remove_stale_temporaries
  };
  auto faults = [](auto set) {
    Faults f;
    set(f);
    return f;
  };
  const Case cases[] = {
      // The rename happened: the new content is in place, only its durability is unsure.
      {"folder sync fails", faults([](Faults& f) { f.dir_sync_fails = true; }), EIO, true, false},
      {"file sync fails", faults([](Faults& f) { f.sync_fails = true; }), EIO, false, false},
      {"rename fails", faults([](Faults& f) { f.rename_fails = true; }), EXDEV, false, false},
      {"rename and the clean-up fail",
       faults([](Faults& f) { f.rename_fails = f.remove_fails = true; }), EXDEV, false, true},
      {"write and the clean-up fail",
       faults([](Faults& f) { f.write_fails = f.remove_fails = true; }), EIO, false, true},
      {"a full disk and the clean-up fail",
       faults([](Faults& f) { f.disk_full_at = 3, f.remove_fails = true; }), ENOSPC, false, true},
  };
  // The same guarantees whether the bytes come whole or in pieces: small ones gathered,
  // one larger than what reaches the disk in one write.
  const std::string big(300 * 1024, 'x');
  const std::vector<std::string> pieces = {"new ", "content ", big, "end"};
  const std::string streamed = "new content " + big + "end";
  struct Writer {
    const char* name;
    std::function<Result<void>(const fs::path&)> write;
    std::string content;
  };
  const Writer writers[] = {
      {"whole", [](const fs::path& t) { return write_file_atomically(t, "new content"); },
       "new content"},
      {"in pieces",
       [&](const fs::path& t) {
         return write_file_atomically(t, [&](TemporaryFile& file) -> Result<void> {
           for (const auto& piece : pieces) TRY_VOID(file.append(piece));
           return ok();
         });
       },
       streamed},
  };
  for (const Writer& w : writers) {
    {
      SCOPED_TRACE(w.name);
      TempDir dir;
      ASSERT_TRUE(w.write(dir / "settings.json"));
      EXPECT_EQ(read_all(dir / "settings.json"), w.content);
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(w.name) + " / " + c.name);
      TempDir dir;
      const fs::path target = dir / "settings.json";
      ASSERT_TRUE(write_file_atomically(target, "old content"));

      FaultyFileSystem faulty;
      faulty.faults = c.faults;
      {
        ScopedFileSystem scoped(faulty);
        auto r = w.write(target);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), error_text(system_error_text(c.answered)));
      }
      EXPECT_EQ(read_all(target), c.new_content ? w.content : "old content");

      auto names = names_in(dir.path());
      if (!c.leftover) {
        EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
        continue;
      }
      ASSERT_EQ(names.size(), 2u);
      EXPECT_TRUE(is_temporary_name(names[0], "settings.json")) << names[0];
      remove_stale_temporaries(target, std::chrono::seconds(0));
      EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
    }
  }
}

// A writer that gives up halfway (its rows could not be read) leaves the old file and no
// temporary, and its own failure is the answer.
TEST(AtomicWrite, AWriterThatFailsHalfwayLeavesTheOldFile) {
  TempDir dir;
  const fs::path target = dir / "prompts.md";
  ASSERT_TRUE(write_file_atomically(target, "old content"));
  auto r = write_file_atomically(target, [](TemporaryFile& file) -> Result<void> {
    TRY_VOID(file.append(std::string(400 * 1024, 'y')));
    return Error{ErrorCode::Text, "rows unreadable"};
  });
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("rows unreadable"), std::string::npos) << r.error();
  EXPECT_EQ(read_all(target), "old content");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"prompts.md"});
}

}  // namespace
}  // namespace tessary::testing
