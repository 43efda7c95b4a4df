// What tessary-server does with the system around it, where the test needs POSIX to set
// that up: a full disk (a tmpfs in a namespace of its own), TLS checked with openssl, the
// data folder's mode and the umask.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/server/server_fixture.h"
#include "tests/server/server_process.h"
#include "tests/server/spawn_actions.h"

extern char** environ;

namespace tessary::testing {
namespace {

// A shell in user and mount namespaces of its own (unshare -rm, root or not) with a 2 MiB
// tmpfs mounted at `mount` for the service's data, run a command line at a time, so that
// the disk can be filled and freed around the real program. The program's standard error
// goes to `log`, outside the tmpfs.
class SmallDisk {
 public:
  SmallDisk(const std::string& mount, const std::string& log) {
    static const char* script = R"sh(
mnt=$1 log=$2 bin=$3
mount -t tmpfs -o size=2m tmpfs "$mnt" 2>/dev/null || { echo "cannot mount a tmpfs"; exit 0; }
echo mounted
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait' EXIT
while read -r command folder arg; do
  case $command in
    user) printf 'correct horse\n' | "$bin" --data "$mnt/$folder" user add "$arg" >/dev/null 2>>"$log"
          echo "user $?";;
    start) "$bin" --data "$mnt/$folder" --listen 127.0.0.1:0 2>>"$log" & pid=$!;;
    stop) kill -TERM "$pid"; wait "$pid"; echo "stopped $?"; pid=;;
    fill) dd if=/dev/zero of="$mnt/fill" bs=4096 2>/dev/null; echo filled;;
    free) rm -f "$mnt/fill"; echo freed;;
  esac
done
)sh";
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC)) return;
    SpawnActions spawn;
    posix_spawn_file_actions_adddup2(&spawn.actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&spawn.actions, out[1], 1);
    posix_spawn_file_actions_addopen(&spawn.actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"unshare",         "-rm", "sh", "-c", script, "sh", mount, log,
                                     TESSARY_SERVER_BIN};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const bool spawned =
        posix_spawnp(&pid_, argv[0], &spawn.actions, nullptr, argv.data(), environ) == 0;
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    if (!spawned) pid_ = -1;
    first_line = pid_ > 0 ? line() : "unshare could not be run";
  }
  ~SmallDisk() {
    if (to_ >= 0) close(to_);  // the shell stops the program and ends
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    if (from_ >= 0) close(from_);
  }
  bool mounted() const { return first_line == "mounted"; }
  // Sends a command and answers the line it prints ("" after 30 s without one).
  std::string say(const std::string& command) {
    const std::string text = command + "\n";
    if (write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "";
    return line();
  }
  std::string first_line;

 private:
  std::string line() {
    std::string out;
    char c;
    pollfd p{from_, POLLIN, 0};
    while (poll(&p, 1, 30000) == 1 && read(from_, &c, 1) == 1 && c != '\n') out.push_back(c);
    return out;
  }
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
};

TEST(ServerProgram, StartsOnAFullDiskReadsThereAndWritesOnceThereIsRoomAgain) {
  TempDir dir;
  const std::string mount = (dir.path() / "disk").string(), log = (dir.path() / "log").string();
  std::filesystem::create_directory(mount);
  SmallDisk disk(mount, log);
  if (!disk.mounted())
    GTEST_SKIP() << "no tmpfs in a user namespace here (unshare -rm): " << disk.first_line;
  auto stderr_text = [&] {
    std::ifstream f(log);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  };
  ASSERT_EQ(disk.say("user data ann@example.com"), "user 0") << stderr_text();
  std::string url = disk.say("start data");
  ASSERT_TRUE(url.starts_with("http://127.0.0.1:")) << url << stderr_text();
  const std::string session = session_at(url, "ann@example.com");
  auto push = [&](const std::string& id, const std::string& operation) {
    httplib::Client c(url);
    Json change = pushed_change(id, "b", 0, operation);
    return c.Post("/api/prompts/sync", {{"Authorization", "Bearer " + session}},
                  Json{{"changes", {change}}, {"protocol", 2}}.dump(), "application/json");
  };
  auto first = push("e1", "op-1");
  ASSERT_TRUE(first && first->status == 200);
  const int64_t r1 = Json::parse(first->body)["acknowledgements"][0]["accepted_revision"];
  ASSERT_EQ(disk.say("stop"), "stopped 0");

  ASSERT_EQ(disk.say("fill"), "filled");
  // A database that cannot even be made fails clearly.
  EXPECT_EQ(disk.say("user fresh bob@example.com"), "user 1");
  EXPECT_NE(stderr_text().find("fresh/server.sqlite3"), std::string::npos) << stderr_text();

  url = disk.say("start data");
  ASSERT_TRUE(url.starts_with("http://127.0.0.1:")) << url << stderr_text();
  EXPECT_NE(stderr_text().find("the disk is full"), std::string::npos) << stderr_text();
  httplib::Client c(url);
  auto pulled = c.Get("/api/prompts/sync", {{"Authorization", "Bearer " + session}});
  ASSERT_TRUE(pulled);
  EXPECT_EQ(pulled->status, 200);
  EXPECT_EQ(Json::parse(pulled->body)["changes"].size(), 1u);
  EXPECT_EQ(c.Get("/login/?return=mirabo%3A%2F%2Fauth%3Fstate%3D" + std::string(64, 'a'))->status,
            200);
  auto refused = push("e2", "op-2");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(Json::parse(refused->body)["error"], server::kStorageFullText);

  ASSERT_EQ(disk.say("free"), "freed");
  auto accepted = push("e2", "op-2");
  ASSERT_TRUE(accepted);
  ASSERT_EQ(accepted->status, 200) << accepted->body;
  // The counter was raised before this push: above r1 by far more than one.
  EXPECT_GT(Json::parse(accepted->body)["acknowledgements"][0]["accepted_revision"], r1 + 1000);
  EXPECT_EQ(disk.say("stop"), "stopped 0");
}

TEST(ServerProgram, ServesHttpsWithTheGivenCertificateAndNothingInPlainText) {
  TempDir dir;
  const std::string cert = (dir.path() / "cert.pem").string(),
                    key = (dir.path() / "key.pem").string();
  auto made =
      run_program({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                   "-subj", "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                   "-keyout", key, "-out", cert},
                  "");
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // A certificate given as the key: the server does not start.
  EXPECT_EQ(run_server_command({"--data", (dir.path() / "data").string(), "--listen", "127.0.0.1:0",
                                "--tls-cert", cert, "--tls-key", cert},
                               "")
                .exit_code,
            1);

  RunningServer server({"--data", (dir.path() / "data").string(), "--listen", "127.0.0.1:0",
                        "--tls-cert", cert, "--tls-key", key});
  ASSERT_TRUE(server.address.starts_with("https://127.0.0.1:")) << server.address;
  const std::string port = server.address.substr(server.address.rfind(':') + 1);

  // A client that trusts only this certificate gets the sign-in page; its cookie is Secure.
  httplib::SSLClient tls("127.0.0.1", std::stoi(port));
  tls.set_ca_cert_path(cert.c_str());
  tls.enable_server_certificate_verification(true);
  auto page = tls.Get("/login/?return=mirabo%3A%2F%2Fauth%3Fstate%3D" + std::string(64, 'a'));
  ASSERT_TRUE(page) << httplib::to_string(page.error());
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->get_header_value("Set-Cookie").find("; Secure"), std::string::npos);
  EXPECT_EQ(page->get_header_value("Strict-Transport-Security"), "max-age=31536000");

  // Only forward-secret AEAD suites: a client offering nothing else is refused.
  struct Offer {
    std::vector<std::string> args;
    bool served;
  } offers[] = {
      {{"-tls1_2", "-cipher", "AES128-SHA"}, false},            // static RSA, CBC
      {{"-tls1_2", "-cipher", "AES128-GCM-SHA256"}, false},     // static RSA
      {{"-tls1_2", "-cipher", "ECDHE-RSA-AES128-SHA"}, false},  // CBC
      {{"-tls1_1"}, false},
      {{"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"}, true},
      {{"-tls1_3"}, true},
  };
  for (const Offer& o : offers) {
    std::vector<std::string> args = {"openssl", "s_client", "-connect", "127.0.0.1:" + port};
    args.insert(args.end(), o.args.begin(), o.args.end());
    auto said = run_program(args, "");
    const bool served = said.out.find("Cipher is (NONE)") == std::string::npos &&
                        said.out.find("Cipher is ") != std::string::npos;
    EXPECT_EQ(served, o.served) << o.args.back();
  }

  // Plain HTTP to the same port gets no answer.
  httplib::Client plain("http://127.0.0.1:" + port);
  plain.set_connection_timeout(5);
  plain.set_read_timeout(5);
  auto refused = plain.Get("/login/");
  EXPECT_FALSE(refused) << refused->status;
  // And the TLS port still serves afterwards.
  EXPECT_EQ(tls.Get("/download/")->status, 200);
}

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// --data names a folder that may hold other things: it is used as it is, never narrowed,
// and refused (as a command-line mistake) when other users may write to it.
TEST(ServerProgram, AnExistingDataFolderKeepsItsModeAndOneOpenToOthersIsRefused) {
  const struct {
    mode_t mode;
    bool accepted;
  } cases[] = {{0755, true}, {0750, true}, {0775, false}, {0757, false}, {01777, false}};
  for (const auto& c : cases) {
    TempDir dir;
    const std::filesystem::path data = dir.path() / "data";
    std::filesystem::create_directory(data);
    ASSERT_EQ(::chmod(data.c_str(), c.mode), 0);
    auto run = run_server_command({"--data", data.string(), "user", "add", "ann@example.com"},
                                  "correct horse\n");
    SCOPED_TRACE(::testing::Message() << std::oct << c.mode);
    EXPECT_EQ(mode_of(data), c.mode);
    EXPECT_EQ(std::filesystem::exists(data / "server.sqlite3"), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(run.exit_code, 0) << run.err;
    } else {
      EXPECT_EQ(run.exit_code, 2);
      EXPECT_EQ(run.err, "数据目录 " + data.string() +
                             " 可被其他用户写入，因此未使用。请换一个只有你能写入的目录，或先执行 "
                             "chmod go-w。\nThe data folder " +
                             data.string() +
                             " can be written by other users, so it was not used. Choose a folder "
                             "only you can write to, or run chmod go-w on it first.\n");
    }
  }
}

// The database, its WAL and its shared memory are the service's alone whatever the umask
// it is started with; files an earlier version left readable are narrowed.
TEST(ServerProgram, TheDatabaseFilesAreTheServicesAloneWhateverTheUmask) {
  TempDir dir;
  const std::filesystem::path made = dir.path() / "new" / "data";
  const std::filesystem::path kept = dir.path() / "kept";
  std::filesystem::create_directory(kept);
  ASSERT_EQ(::chmod(kept.c_str(), 0755), 0);
  std::ofstream(kept / "server.sqlite3").close();  // empty, as an earlier version left it
  ASSERT_EQ(::chmod((kept / "server.sqlite3").c_str(), 0644), 0);

  const mode_t old = ::umask(0);  // inherited by the server
  {
    RunningServer fresh({"--data", made.string(), "--listen", "127.0.0.1:0"});
    RunningServer earlier({"--data", kept.string(), "--listen", "127.0.0.1:0"});
    ::umask(old);
    ASSERT_TRUE(fresh.address.starts_with("http://")) << fresh.address;
    ASSERT_TRUE(earlier.address.starts_with("http://")) << earlier.address;
    EXPECT_EQ(mode_of(dir.path() / "new"), 0700u);
    EXPECT_EQ(mode_of(made), 0700u);
    EXPECT_EQ(mode_of(kept), 0755u);
    for (const auto& folder : {made, kept})
      for (const char* name : {"server.sqlite3", "server.sqlite3-wal", "server.sqlite3-shm"})
        EXPECT_EQ(mode_of(folder / name), 0600u) << folder / name;
  }
  ::umask(old);
}

}  // namespace
}  // namespace tessary::testing
