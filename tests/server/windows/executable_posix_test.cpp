// What the POSIX build checks of tessary-server and its system with POSIX's own means; on
// Windows each says what it lacks.
#include <gtest/gtest.h>

namespace tessary::testing {
namespace {

TEST(ServerProgram, StartsOnAFullDiskReadsThereAndWritesOnceThereIsRoomAgain) {
  GTEST_SKIP() << "no tmpfs to mount on Windows";
}

TEST(ServerProgram, ServesHttpsWithTheGivenCertificateAndNothingInPlainText) {
  GTEST_SKIP() << "the service for Windows is built without TLS here (libmicrohttpd without "
                  "GnuTLS), and there is no openssl to check it with";
}

TEST(ServerProgram, AnExistingDataFolderKeepsItsModeAndOneOpenToOthersIsRefused) {
  GTEST_SKIP() << "POSIX modes: Windows takes an existing folder with the access list it has";
}

TEST(ServerProgram, TheDatabaseFilesAreTheServicesAloneWhateverTheUmask) {
  GTEST_SKIP() << "Windows has no umask";
}

}  // namespace
}  // namespace tessary::testing
