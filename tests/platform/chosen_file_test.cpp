// write_chosen_file: what each kind of path a user may name ends up as.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>

#include "core/platform/atomic_write.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/temp_dir.h"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;

const std::string kBig(300 * 1024, 'x');  // more than one piece to the disk
const std::string kWritten = "one\n" + kBig + "end\n";

Result<void> write_pieces(const fs::path& target) {
  return write_chosen_file(target, [](const auto& append) -> Result<void> {
    TRY_VOID(append("one\n"));
    TRY_VOID(append(kBig));
    return append("end\n");
  });
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

#ifdef _WIN32
// Windows has no FIFOs in the file system, no device nodes to make and no sockets with
// names: a file is replaced, the NUL device written to and left as it is.
TEST(ChosenFile, AFileIsReplacedAndTheNulDeviceWrittenTo) {
  TempDir dir;
  std::ofstream(dir / "old.md") << "old";
  for (const char* named : {"fresh.md", "old.md"}) {
    ASSERT_TRUE(write_pieces(dir / named)) << named;
    EXPECT_EQ(read_all(dir / named), kWritten) << named;
  }
  ASSERT_TRUE(write_pieces("NUL"));
  EXPECT_FALSE(fs::is_regular_file(dir / "NUL"));
}

TEST(ChosenFile, PipesDevicesSocketsAndLinksArePosixOnly) {
  GTEST_SKIP() << "named pipes, device nodes, sockets and /dev/stdout are POSIX's";
}
#else
// Everything a descriptor gives until its end, on a thread of its own.
std::future<std::string> drain(int fd) {
  return std::async(std::launch::async, [fd] {
    std::string got;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) got.append(buffer, n);
    ::close(fd);
    return got;
  });
}

std::future<std::string> drain_fifo(const fs::path& fifo) {
  return std::async(std::launch::async, [fifo] {
    const int fd = ::open(fifo.c_str(), O_RDONLY);  // waits for the writer
    return fd < 0 ? std::string("open failed") : drain(fd).get();
  });
}

TEST(ChosenFile, FilesAndLinksToThemAreReplacedWholeAndLinksStay) {
  TempDir dir;
  fs::create_directory(dir / "real");
  std::ofstream(dir / "real" / "old.md") << "old";
  fs::create_symlink("real/old.md", dir / "link.md");
  fs::create_symlink("link.md", dir / "chain.md");
  fs::create_symlink("real/new.md", dir / "dangling.md");
  const struct {
    const char* named;
    const char* lands_in;
  } cases[] = {
      {"fresh.md", "fresh.md"},    {"real/old.md", "real/old.md"}, {"link.md", "real/old.md"},
      {"chain.md", "real/old.md"}, {"dangling.md", "real/new.md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    fs::remove(dir / "real" / "old.md");
    std::ofstream(dir / "real" / "old.md") << "old";
    ASSERT_TRUE(write_pieces(dir / c.named));
    EXPECT_EQ(read_all(dir / c.lands_in), kWritten);
    EXPECT_EQ(fs::status(dir / c.lands_in).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
  for (const char* link : {"link.md", "chain.md", "dangling.md"})
    EXPECT_TRUE(fs::is_symlink(dir / link)) << link;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir / "real")) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"new.md", "old.md"}));  // no temporaries
}

TEST(ChosenFile, PipesAndDevicesAreWrittenToAndStayWhatTheyAre) {
  TempDir dir;
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto read = drain_fifo(fifo);
  ASSERT_TRUE(write_pieces(fifo));
  EXPECT_EQ(read.get(), kWritten);
  EXPECT_TRUE(fs::is_fifo(fifo));

  // A node of the null device of our own: as root a bug here must not replace /dev/null.
  fs::path device = dir / "null";
  if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    if (::geteuid() == 0) GTEST_SKIP() << "cannot make a device node here as root";
    device = "/dev/null";  // which a user cannot replace
  }
  ASSERT_TRUE(write_pieces(device));
  EXPECT_TRUE(fs::is_character_file(device));
}

TEST(ChosenFile, TheProcessOwnFilesAreWrittenThroughTheirDescriptors) {
  TempDir dir;
  // A regular file behind a descriptor: written at its offset, never replaced under it.
  const int fd = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "head:", 5), 5);
  struct stat before {};
  ::fstat(fd, &before);
  ASSERT_TRUE(write_pieces("/proc/self/fd/" + std::to_string(fd)));
  ASSERT_EQ(::write(fd, ":tail", 5), 5);
  ::close(fd);
  EXPECT_EQ(read_all(dir / "out"), "head:" + kWritten + ":tail");
  struct stat after {};
  ::stat((dir / "out").c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino);

  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  auto read = drain(ends[0]);
  ASSERT_TRUE(write_pieces("/dev/fd/" + std::to_string(ends[1])));
  ::close(ends[1]);
  EXPECT_EQ(read.get(), kWritten);
}

TEST(ChosenFile, FoldersAndSocketsAreRefusedAndLeftAlone) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  fs::create_symlink("folder", dir / "link");
  const fs::path socket_path = dir / "socket";
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const struct {
    fs::path target;
    ErrorCode code;
  } cases[] = {
      {dir / "folder", ErrorCode::SaveToFolder},
      {dir / "link", ErrorCode::SaveToFolder},
      {socket_path, ErrorCode::SaveToNonFile},
  };
  for (const auto& c : cases) {
    auto r = write_pieces(c.target);
    ASSERT_FALSE(r) << c.target;
    EXPECT_EQ(r.take_error().code, c.code) << c.target;
    EXPECT_EQ(r.take_error().detail, c.target.string());
  }
  ::close(s);
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  EXPECT_TRUE(fs::is_empty(dir / "folder"));
  EXPECT_TRUE(fs::is_socket(socket_path));
}

TEST(ChosenFile, WritesToAPipeGoThroughTheFileSystemSeam) {
  FaultyFileSystem faulty;
  ScopedFileSystem scoped(faulty);
  faulty.faults.short_writes = 4093;
  {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    auto read = drain(ends[0]);
    ASSERT_TRUE(write_pieces("/dev/fd/" + std::to_string(ends[1])));
    ::close(ends[1]);
    EXPECT_EQ(read.get(), kWritten);
    EXPECT_EQ(faulty.written, kWritten.size());
  }
  for (const bool open_fails : {false, true}) {
    faulty.faults = {};
    (open_fails ? faulty.faults.open_fails : faulty.faults.write_fails) = true;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    auto read = drain(ends[0]);
    auto r = write_pieces("/dev/fd/" + std::to_string(ends[1]));
    ::close(ends[1]);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), system_error_text(open_fails ? EACCES : EIO).detail);
    EXPECT_EQ(read.get(), "");
  }
}

#endif

}  // namespace
}  // namespace tessary::testing
