#pragma once
// The one call between a front end and the core: an action with its payload, who asks,
// and whether the day's automatic backup may wait. Answers the action's JSON and what the
// call changed, so that the caller can tell every window without any channel on the side.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace tessary {

class AppState;

// What a call changed.
struct Changes {
  bool all = false;               // anything may have changed (an import, a sign-in, a sync pull...)
  std::vector<std::string> ids;   // entries whose rows changed (their ids), when !all
  bool state = false;             // status, settings, owner, warnings or counts changed
  bool any() const { return all || state || !ids.empty(); }
};

// Takes an answer in pieces, in order, as it is built.
using AnswerSink = std::function<Result<void>(std::string_view piece)>;

struct VaultCall {
  std::string_view action;
  std::string_view payload;    // JSON text; empty means null
  std::string_view window;     // the calling page's window name; empty for the CLI and tests
  // The caller tells the windows what the answer's `changes` name (the desktop program's
  // bridge); otherwise a changing action raises the platform's vault-changed event. Either
  // way a change is announced once.
  bool caller_announces = false;
  // When set, a snapshot answered to anyone but a window goes here as it is built (see
  // write_snapshot) and VaultAnswer::json stays empty.
  const AnswerSink* answer_to = nullptr;
};

struct VaultAnswer {
  std::string json;  // the action's answer
  Changes changes;
};

// Runs the action. A window caller gets, in place of the snapshot that the action answers
// everyone else, {"changes":{"all":bool,"ids":[...],"state":bool}} (and for save "id" and
// "entry", the saved entry as the `entry` action answers it),
// and from `snapshot` itself the snapshot with the status and warnings as codes. Safe to
// call from several threads at once.
Result<VaultAnswer> call_vault(AppState& app, const VaultCall& call);

}  // namespace tessary
