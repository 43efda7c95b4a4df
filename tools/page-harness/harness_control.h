#pragma once
// The harness's control endpoint for tests, under /__harness/ on the page's own origin:
//   GET  state     {"counts":{action:n},"payloads":{action:[payload text]},"asked":[...],
//                  "restarts":n}
//   POST reset     forgets invocations, platform scripts, what was asked and overrides
//   POST script    {"save_file"|"folder"|"open"|"run_command"|"tray": answer}; see
//                  HarnessPlatform::script
//   POST override  {"fail":{action:error text},"warning":text or null,"delay":{action:ms},
//                  "update_supported":bool}; replaces the previous overrides (see
//                  BridgeTraffic; snapshots say update_supported true unless told)
//   POST rows      {"owner":o,"rows":[record + "operation_id" + "base_revision"]}: stores
//                  rows as given, in one transaction (states a page cannot make itself)
//   POST meta      {"key":k,"value":text}
//   POST status    {"status":text}
//   POST vault     {"action":a,"payload":any}: the vault command itself, answered as the
//                  bridge's envelope and announced as a caller without a window would be
//                  (not counted as page traffic)
//   POST emit      announces to every page that anything may have changed
// POST bodies must be sent as application/json, which a page on another site cannot do
// without a preflight this server never grants.

#include "tools/page-harness/bridge_traffic.h"
#include "tools/page-harness/page_server.h"

namespace tessary {

class AppState;
class HarnessPlatform;
class VaultBridge;

class HarnessControl {
 public:
  HarnessControl(AppState& app, HarnessPlatform& platform, BridgeTraffic& traffic,
                 VaultBridge& bridge)
      : app_(app), platform_(platform), traffic_(traffic), bridge_(bridge) {}

  ServedReply handle(const ServedRequest& request);

 private:
  Result<std::string> run(const std::string& name, const Json& body);
  Result<void> store_rows(const Json& body);

  AppState& app_;
  HarnessPlatform& platform_;
  BridgeTraffic& traffic_;
  VaultBridge& bridge_;
};

}  // namespace tessary
