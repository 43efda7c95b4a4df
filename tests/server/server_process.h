#pragma once
// tessary-server as its own process: a command that runs to its end, and a service left
// running in the background.

#include <string>
#include <vector>

#include "tests/support/run_cli.h"

namespace tessary::testing {

// Runs the program args[0] (looked up on PATH), feeding `input`; answers its exit code and
// output.
CliRun run_program(std::vector<std::string> args, const std::string& input);
// Runs tessary-server with `args`, feeding `input`; answers its exit code and output.
CliRun run_server_command(std::vector<std::string> args, const std::string& input);

// The service running in the background; the first line it prints is read as its address.
// Stopped when the object goes.
class RunningServer {
 public:
  explicit RunningServer(std::vector<std::string> args);
  ~RunningServer();
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;

  std::string address;  // empty when it did not start

 private:
  struct Process;
  Process* process_ = nullptr;
};

}  // namespace tessary::testing
