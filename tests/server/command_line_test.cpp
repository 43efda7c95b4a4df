// tessary-server's command line: what it accepts, what it refuses and why, and the database
// address it connects to.
#include "server/command_line.h"

#include <gtest/gtest.h>

#include <fstream>

#include "server/database_url.h"
#include "tests/support/temp_dir.h"

namespace tessary::server {
namespace {

using tessary::testing::TempDir;

TEST(CommandLine, RefusesWhatCannotWorkAndSaysWhy) {
  const struct {
    std::vector<std::string> args;
    std::string error;  // a part of the error text
  } cases[] = {
      {{"--bogus"}, "未知的参数：--bogus"},
      {{"--database"}, "--database 需要一个值"},
      {{"--data", "d", "--database", "postgresql://h/db"}, "只能选一个"},
      {{"--database", "mysql://h/db"}, "需要 postgresql://"},
      {{"--database", "postgresql://ann:secret@h/db"}, "--database-password-file FILE"},
      {{"--database", "postgresql://ann:@h/db"}, "PGPASSWORD"},
      {{"--database", "postgres://h/db?sslmode=require&password=secret"}, "must not carry"},
      {{"--database-password-file", "f"}, "--database-password-file 只用于 --database"},
      {{"--data", "d", "--database-password-file", "f"}, "只用于 --database"},
      {{"--tls-cert", "c"}, "需要同时给出"},
      {{"--listen", "nowhere"}, "HOST:PORT"},
  };
  for (const auto& c : cases) {
    auto line = parse_command_line(c.args, "/home/ann/.local/share");
    ASSERT_FALSE(line) << c.args[0];
    EXPECT_NE(line.error().find(c.error), std::string::npos) << line.error();
    // The password itself is never repeated back.
    EXPECT_EQ(line.error().find("secret"), std::string::npos) << line.error();
  }
}

TEST(CommandLine, AcceptsAnAddressWithoutAPasswordAndAPasswordFile) {
  for (const std::string url :
       {"postgresql://ann@db.example/tessary",
        "postgresql://ann@db.example:5432/tessary?sslmode=require",
        "postgresql:///tessary?host=/run/postgresql", "postgresql://db.example/x?passwordless=1",
        "postgresql://a%40b@db.example/tessary", "postgresql://ann@[::1]:5432/tessary"}) {
    auto line = parse_command_line({"--database", url, "--database-password-file", "/run/pw"}, "");
    ASSERT_TRUE(line) << url << ": " << line.error();
    EXPECT_EQ(line->database, url);
    EXPECT_EQ(line->database_password_file, "/run/pw");
    EXPECT_TRUE(line->data.empty());
  }
}

// The file's first line reaches libpq as the URL's password parameter, percent-encoded so
// that no character of it can end the parameter or start another.
TEST(CommandLine, ThePasswordFilesFirstLineJoinsTheAddress) {
  TempDir dir;
  const std::string file = (dir / "pw").string();
  // Binary: the bytes as written, not a "\r\n" for every "\n" as Windows' text mode has it.
  std::ofstream(file, std::ios::binary) << "p@ss w&rd=%?/é\r\nsecond line\n";
  CommandLine line;
  line.database_password_file = file;
  line.database = "postgresql://ann@db.example/tessary";
  EXPECT_EQ(*postgres_connection_url(line),
            "postgresql://ann@db.example/tessary?password=p%40ss%20w%26rd%3D%25%3F%2F%C3%A9");
  line.database = "postgresql://ann@db.example/tessary?sslmode=require";
  EXPECT_EQ(*postgres_connection_url(line),
            "postgresql://ann@db.example/tessary?sslmode=require&password=p%40ss%20w%26rd%3D%25%3F"
            "%2F%C3%A9");

  line.database_password_file.clear();  // PGPASSWORD, read by libpq itself
  EXPECT_EQ(*postgres_connection_url(line), line.database);

  std::ofstream(dir / "empty") << "\nsecond\n";
  line.database_password_file = (dir / "empty").string();
  EXPECT_FALSE(postgres_connection_url(line));
  line.database_password_file = (dir / "missing").string();
  auto missing = postgres_connection_url(line);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace tessary::server
