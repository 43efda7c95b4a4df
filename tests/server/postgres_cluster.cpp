// The throwaway PostgreSQL cluster of the service's tests: Debian's PostgreSQL 15 in a
// temporary folder, started on first use and stopped when the test process ends.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <pqxx/pqxx>
#include <sstream>

#include "tests/server/server_fixture.h"
#include "tests/server/spawn_actions.h"

// posix_spawnp takes the child's environment as an explicit argument, so run() hands this one over
// and the tools see the same variables as the test process.
extern char** environ;

namespace tessary::testing {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPgBin = "/usr/lib/postgresql/15/bin";
constexpr const char* kPasswordRole = "tessary_pw";

// Runs a program to its end and returns its exit code, or -1 when it could not be spawned or was
// ended by a signal. The argv pointers point into args, which is taken by value and so outlives
// the spawn; the closing null marks the end of the list.
int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  SpawnActions spawn;
  posix_spawn_file_actions_addopen(&spawn.actions, 1, "/dev/null", O_WRONLY, 0);
  if (posix_spawnp(&pid, argv[0], &spawn.actions, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Binding with port 0 makes the kernel choose a free port, and getsockname reads the choice back.
// The socket is closed before returning so that PostgreSQL can bind the number itself. Returns -1
// if either call fails.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// PostgreSQL refuses to run as root: as root the cluster belongs to `postgres`.
std::vector<std::string> as_cluster_owner(std::vector<std::string> args) {
  if (geteuid() != 0) return args;
  // The "--" ends runuser's own options: {"initdb", "-D", d} becomes runuser -u postgres -- initdb
  // -D d, and -D reaches initdb.
  args.insert(args.begin(), {"runuser", "-u", "postgres", "--"});
  return args;
}

// The constructor creates, configures and starts the cluster; any early return leaves running
// false, which the functions handing out new databases turn into an empty URL. The counter is
// shared by all of them, so no two names from one process are equal.
struct Cluster {
  fs::path folder;
  int port = 0;
  bool running = false;
  std::atomic<int> databases{0};

  Cluster() {
    if (!fs::exists(fs::path(kPgBin) / "initdb")) return;
    char name[] = "/tmp/tessary-pg-XXXXXX";
    if (!mkdtemp(name)) return;
    folder = name;
    // mkdtemp creates the folder for its creator alone, so as root it must change hands before
    // initdb, running as postgres, can write in it.
    if (geteuid() == 0) {
      passwd* pg = getpwnam("postgres");
      if (!pg || chown(name, pg->pw_uid, pg->pw_gid) != 0) return;
    }
    const std::string data = (folder / "data").string();
    if (run(as_cluster_owner({std::string(kPgBin) + "/initdb", "-D", data, "-A", "trust", "-U",
                              "postgres", "--no-sync"})) != 0)
      return;
    // Everyone is trusted but the one role that must prove its password (over TCP).
    const fs::path hba = folder / "data" / "pg_hba.conf";
    // PostgreSQL obeys the first line of pg_hba.conf that matches, so the password rule has to
    // come before the trust lines written by initdb. The old text is collected in memory first
    // because the next open empties the file.
    std::stringstream rules;
    rules << "host all " << kPasswordRole << " 127.0.0.1/32 scram-sha-256\n"
          << std::ifstream(hba).rdbuf();
    std::ofstream(hba, std::ios::trunc) << rules.str();
    port = free_port();
    // The Unix socket goes into the temporary folder instead of the system's directory, and fsync
    // is off because this data need not survive a crash of the machine.
    const std::string opts = "-p " + std::to_string(port) + " -k " + folder.string() +
                             " -c listen_addresses=127.0.0.1 -c fsync=off";
    running = run(as_cluster_owner({std::string(kPgBin) + "/pg_ctl", "-D", data, "-o", opts, "-l",
                                    (folder / "log").string(), "-w", "start"})) == 0;
  }
  ~Cluster() {
    // Immediate mode skips the clean shutdown, which is no loss as the data is deleted next. The
    // -w makes pg_ctl wait, so the server is gone before its folder is.
    if (running)
      run(as_cluster_owner({std::string(kPgBin) + "/pg_ctl", "-D", (folder / "data").string(), "-m",
                            "immediate", "-w", "stop"}));
    // With an error_code, remove_all reports a failure there instead of throwing out of a
    // destructor.
    std::error_code ec;
    if (!folder.empty()) fs::remove_all(folder, ec);
  }
  std::string base() const { return "postgresql://postgres@127.0.0.1:" + std::to_string(port); }
  // Immediate mode drops open sessions without a final checkpoint, so the server comes back
  // through crash recovery. pg_ctl reuses the options of the last start, port included, and
  // earlier URLs stay valid.
  bool restart() {
    return run(as_cluster_owner({std::string(kPgBin) + "/pg_ctl", "-D", (folder / "data").string(),
                                 "-m", "immediate", "-l", (folder / "log").string(), "-w",
                                 "restart"})) == 0;
  }
};

Cluster& the_cluster() {
  static Cluster cluster;
  return cluster;
}

}  // namespace

// The source name is whatever follows the last slash: with the counter at 1, a URL ending in
// /t12_1 gives t12_1_copy2. PostgreSQL refuses to copy a template that has other sessions, so the
// caller must close its connections first. CREATE DATABASE cannot run inside a transaction block,
// hence nontransaction.
std::string copy_postgres_database(const std::string& url) {
  Cluster& cluster = the_cluster();
  const std::string from = url.substr(url.rfind('/') + 1);
  const std::string name = from + "_copy" + std::to_string(++cluster.databases);
  pqxx::connection admin(cluster.base() + "/postgres");
  pqxx::nontransaction(admin).exec("CREATE DATABASE " + name + " TEMPLATE " + from);
  return cluster.base() + "/" + name;
}

bool restart_postgres_cluster() { return the_cluster().restart(); }

// Process 4321 asking for the second database gets t4321_2. An empty string means there is no
// running cluster, and the fixture then skips the test.
std::string fresh_postgres_database() {
  Cluster& cluster = the_cluster();
  if (!cluster.running) return {};
  const std::string name =
      "t" + std::to_string(getpid()) + "_" + std::to_string(++cluster.databases);
  pqxx::connection admin(cluster.base() + "/postgres");
  pqxx::nontransaction(admin).exec("CREATE DATABASE " + name);
  return cluster.base() + "/" + name;
}

std::string postgres_database_with_password(const std::string& password) {
  Cluster& cluster = the_cluster();
  if (!cluster.running) return {};
  const std::string name =
      "p" + std::to_string(getpid()) + "_" + std::to_string(++cluster.databases);
  pqxx::connection admin(cluster.base() + "/postgres");
  pqxx::nontransaction work(admin);
  // Roles belong to the whole cluster, so from the second call on the role already exists and that
  // error is swallowed. The ALTER below then sets the password anew, which also replaces it for
  // databases made by earlier calls.
  work.exec("DO $$BEGIN CREATE ROLE " + std::string(kPasswordRole) +
            " LOGIN; EXCEPTION WHEN duplicate_object THEN NULL; END$$");
  work.exec("ALTER ROLE " + std::string(kPasswordRole) + " PASSWORD " + work.quote(password));
  work.exec("CREATE DATABASE " + name + " OWNER " + kPasswordRole);
  return "postgresql://" + std::string(kPasswordRole) +
         "@127.0.0.1:" + std::to_string(cluster.port) + "/" + name;
}

const char* postgres_missing_reason() { return "PostgreSQL is not installed"; }

// The work object rolls back unless commit is reached, so SQL that throws leaves the database
// unchanged.
void run_postgres_sql(const std::string& url, const std::string& sql) {
  pqxx::connection c(url);
  pqxx::work t(c);
  t.exec(sql);
  t.commit();
}

}  // namespace tessary::testing
