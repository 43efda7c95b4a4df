/*
 * Lets tests change the running core, the scripted platform and the bridge's traffic record over
 * HTTP. handle() answers the state query itself and checks method, content type and JSON syntax of
 * other requests before run() picks the command by name. run() gives back JSON text that is sent
 * as it is, or a failure that becomes an error reply. Rows, meta values and the status go to the
 * core without passing the bridge, while vault and emit go through it.
 */
#include "tools/page-harness/harness_control.h"

#include "core/command/app_state.h"
#include "shell/bridge/vault_bridge.h"
#include "tools/page-harness/harness_platform.h"

namespace tessary {

namespace {

ServedReply json_reply(int status, const Json& value) {
  return {status, "application/json", QByteArray::fromStdString(value.dump())};
}

const std::string kDone = R"({"ok":true})";

// A missing member, one of another type and a body that is not an object all read as empty text,
// so callers need no checks of their own.
std::string string_member(const Json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// {"status": token or text} or {"code": name, "detail": text}: a token the page knows, or
// a failure (a code of the table, or any text as it is).
Status status_named(const Json& body) {
  // A known code wins over `status`, which is then not looked at.
  if (const UserText* known = user_text_named(string_member(body, "code")))
    return {Status::Failed, Error{known->code, string_member(body, "detail")}};
  const std::string text = string_member(body, "status");
  // Both the token and its displayed text are accepted. Other text is not refused but becomes the
  // failure itself: {"status":"disk full"} matches no token and gives Failed with "disk full".
  for (auto token : {Status::Local, Status::Pending, Status::Syncing, Status::Synced})
    if (text == status_token(token) || text == status_text({token})) return {token};
  return {Status::Failed, fail(text)};
}

}  // namespace

ServedReply HarnessControl::handle(const ServedRequest& request) {
  // sizeof counts the terminating zero, hence the - 1: the prefix has 11 characters, so
  // "/__harness/state" leaves "state".
  const std::string name = request.path.mid(sizeof("/__harness/") - 1).toStdString();
  if (request.method == "GET" && name == "state") {
    Json counts = Json::object();
    for (const auto& [action, n] : traffic_.counts) counts[action] = n;
    return json_reply(200, {{"counts", counts},
                            {"payloads", traffic_.payloads},
                            {"asked", platform_.asked()},
                            {"restarts", traffic_.restarts}});
  }
  if (request.method != "POST") return json_reply(405, {{"error", "POST only"}});
  // A prefix test, so that "application/json; charset=utf-8" passes too.
  if (!request.headers.value("content-type").startsWith("application/json"))
    return json_reply(400, {{"error", "send the body as application/json"}});

  // An empty body counts as {}, so reset and emit can be posted without one.
  Json body = Json::object();
  if (!request.body.isEmpty()) {
    auto parsed = parse_json(request.body.toStdString());
    if (!parsed) return json_reply(400, {{"error", parsed.error()}});
    body = std::move(parsed).value();
  }
  Result<std::string> result = fail(ErrorCode::UnknownAction);
  // Reading a member of the wrong type throws, for example a `base_revision` given as text; the
  // caller gets that as an error reply.
  try {
    result = run(name, body);
  } catch (const Json::exception& e) {
    result = fail(e.what());
  }
  if (!result)
    return json_reply(result.take_error().code == ErrorCode::UnknownAction ? 404 : 400,
                      {{"error", result.error()}});
  return {200, "application/json", QByteArray::fromStdString(*result)};
}

Result<std::string> HarnessControl::run(const std::string& name, const Json& body) {
  // Stored rows, meta values and the status stay as they are. The updater flag is set here because
  // the platform's own reset() leaves it alone.
  if (name == "reset") {
    traffic_.forget_invocations();
    traffic_.forget_overrides();
    traffic_.restarts = 0;
    platform_.reset();
    platform_.set_update_supported(true);
    return kDone;
  }
  if (name == "script") {
    if (!body.is_object()) return fail("expected an object of answers");
    platform_.script(body);
    return kDone;
  }
  if (name == "override") {
    // Clearing first makes each override complete in itself: posting `fail` and then only `delay`
    // leaves just the delay, and an empty body removes them all.
    traffic_.forget_overrides();
    if (auto it = body.find("fail"); it != body.end() && it->is_object())
      for (const auto& [action, text] : it->items())
        traffic_.fail[action] = text.is_string() ? text.get<std::string>() : text.dump();
    if (auto it = body.find("warning"); it != body.end() && it->is_string())
      traffic_.warning = it->get<std::string>();
    // Delays that are not whole numbers, such as 1.5 or "200", are skipped without an error.
    if (auto it = body.find("delay"); it != body.end() && it->is_object())
      for (const auto& [action, ms] : it->items())
        if (ms.is_number_integer()) traffic_.delay[action] = ms.get<int>();
    auto supported = body.find("update_supported");
    // Only an explicit false turns updates off; a missing or non-boolean member means true.
    platform_.set_update_supported(supported == body.end() || !supported->is_boolean() ||
                                   supported->get<bool>());
    return kDone;
  }
  if (name == "rows") {
    TRY_VOID(store_rows(body));
    return kDone;
  }
  if (name == "meta") {
    TRY_ASSIGN(auto store, app_.lock_store());
    TRY_VOID(store->meta_set(string_member(body, "key"), string_member(body, "value")));
    return kDone;
  }
  if (name == "status") {
    TRY_VOID(app_.set_status(status_named(body)));
    return kDone;
  }
  if (name == "vault") {
    auto payload = body.find("payload");
    // As a caller without a window: what it changes is announced to every page.
    const std::string action = string_member(body, "action");
    // The bridge takes its payload as JSON text, so a missing payload is sent as the text null.
    const std::string text = payload == body.end() ? std::string("null") : payload->dump();
    return envelope(bridge_.run({.action = action, .payload = text})).toStdString();
  }
  if (name == "emit") {
    bridge_.announce({.all = true, .state = true});
    return kDone;
  }
  return fail(ErrorCode::UnknownAction);
}

Result<void> HarnessControl::store_rows(const Json& body) {
  const std::string owner = body.contains("owner") ? string_member(body, "owner") : kGuest;
  // Checked before the store is locked, so a malformed request never waits for it.
  auto rows = body.find("rows");
  if (rows == body.end() || !rows->is_array()) return fail("expected `rows`, an array");
  TRY_ASSIGN(auto store, app_.lock_store());
  return store->in_transaction([&]() -> Result<void> {
    // The first row that fails ends the loop with its error; the rows after it are not tried.
    for (const Json& row : *rows) {
      TRY_ASSIGN(Prompt p, read_prompt(row.dump()));
      std::optional<std::string> operation_id;
      if (auto op = row.find("operation_id"); op != row.end() && op->is_string())
        operation_id = op->get<std::string>();
      // A missing revision counts as 0.
      int64_t base_revision = row.value("base_revision", int64_t{0});
      TRY_VOID(store->upsert_entry(owner, p, operation_id, base_revision));
    }
    return ok();
  });
}

}  // namespace tessary
