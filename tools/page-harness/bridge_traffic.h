#pragma once
// What passed over the page's bridge, as tests need to see and steer it: how often each
// action was invoked with which payloads, and answers to replace. Only the harness's
// event-loop thread touches it.

#include <map>
#include <optional>
#include <string>

#include "core/base/json_strict.h"

namespace tessary {

struct BridgeTraffic {
  std::map<std::string, int> counts;  // action -> invocations
  Json payloads = Json::object();     // action -> [payload text, ...]

  // Answers replaced before they reach the page: every answer of an action listed in
  // `fail` becomes that error text; `warning` replaces the member of that name in every
  // snapshot and overview answer (the core fills it only when an automatic backup fails).
  // Answers of an action listed in `delay` reach the page that many milliseconds late.
  std::map<std::string, std::string> fail;
  std::optional<std::string> warning;
  std::map<std::string, int> delay;
  int restarts = 0;  // restarts the page asked the updater for

  void forget_overrides() {
    fail.clear();
    warning.reset();
    delay.clear();
  }

  void note_invocation(const std::string& action, const std::string& payload) {
    ++counts[action];
    payloads[action].push_back(payload);
  }
  void forget_invocations() {
    counts.clear();
    payloads = Json::object();
  }
};

}  // namespace tessary
