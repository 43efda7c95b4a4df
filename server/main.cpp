// tessary-server: the sign-in, sync, downloads and update service.

#include <cstdlib>
#include <iostream>
#include <iterator>
#include <thread>

#include "core/platform/console.h"
#include "server/command_line.h"
#include "server/service.h"
#include "server/system.h"

using namespace tessary;
using namespace tessary::server;

namespace {

// The stop callback captures nothing, so it reaches the service, a local of main, through this
// pointer.
Service* running = nullptr;

}  // namespace

// Exits with 2 when the command line or the data folder's mode is refused, 1 when something fails
// while running, and 0 otherwise.
int main(int argc, char** argv) {
  use_plain_standard_streams();
  auto line = parse_command_line(std::vector<std::string>(argv + 1, argv + argc),
                                 default_data_home());
  if (!line) {
    std::cerr << line.error() << "\n";
    return 2;
  }
  if (line->help) {
    std::cout << kUsage << "\n" << kHelp << std::flush;
    // The flush above comes first, so text that could not be written, say to a full disk, shows in
    // the stream state and gives 1.
    return std::cout ? 0 : 1;
  }
  if (line->version) {
    std::cout << "tessary-server " << TESSARY_VERSION << "\n" << std::flush;
    return std::cout ? 0 : 1;
  }
  auto storage =
      open_storage(*line, [](const std::string& warning) { std::cerr << warning << "\n"; });
  if (!storage) {
    const Error& e = storage.take_error();
    std::cerr << error_text(e) << "\n";
    if (e.code != ErrorCode::Text) std::cerr << error_text(e, Language::English) << "\n";
    // A folder refused for its mode is a mistake in the command line, not a failure to run.
    return e.code == ErrorCode::DataFolderOpenToOthers ? 2 : 1;
  }
  // An account command works on the opened storage and exits before any service is built or
  // address bound.
  if (!line->user_verb.empty()) {
    std::string password;
    // The password is standard input up to its end, line breaks included; "disable" needs none and
    // must not wait for input.
    if (line->user_verb != "disable")
      password.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    auto done = run_user_command(**storage, *line, password);
    if (!done) {
      std::cerr << done.error() << "\n";
      return 1;
    }
    std::cout << *done << "\n";
    return 0;
  }

  ServiceOptions options;
  options.host = line->host;
  options.port = line->port;
  options.tls_cert = line->tls_cert;
  options.tls_key = line->tls_key;
  options.releases = line->releases;
  options.signup = line->signup;
  options.trusted_proxies = line->trusted_proxies;
  options.quota = line->quota;
  options.connections_per_address = line->connections_per_address;
  // A stop request stops the service after the requests in progress.
  prepare_for_stop_requests();
  // Ownership moves out of `storage` here, so it must not be dereferenced below.
  Service service(options, std::shared_ptr<Storage>(std::move(*storage)));
  auto address = service.bind();
  if (!address) {
    std::cerr << address.error() << "\n";
    return 1;
  }
  // Flushed at once, so a program reading through a pipe gets the address while the service runs.
  std::cout << *address << std::endl;

  // Set before the callback is registered, since a stop request may come right after and would
  // dereference null.
  running = &service;
  on_stop_request([] { running->stop(); });
  service.run();
  return 0;
}
