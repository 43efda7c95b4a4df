#include "core/command/sign_in_actions.h"

#include <charconv>
#include <chrono>
#include <exception>
#include <mutex>

#include "core/account/session_token.h"
#include "core/account/sign_in_proof.h"
#include "core/base/json_writer.h"
#include "core/base/user_texts.h"
#include "core/base/uuid.h"
#include "core/command/app_state.h"
#include "core/command/maintenance.h"
#include "core/command/snapshot.h"
#include "core/store/settings.h"

namespace tessary {

namespace {

long long epoch_seconds(TimePoint t) {
  return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
}

// Two random UUIDs' hexadecimal digits: 64 characters.
std::string new_state_token() {
  std::string token;
  for (int i = 0; i < 2; ++i)
    for (char c : new_uuid())
      if (c != '-') token.push_back(c);
  return token;
}

// A signed decimal with an optional leading + or -; anything else reads as 0.
long long parse_start_seconds(const std::optional<std::string>& text) {
  if (!text) return 0;
  std::string_view s = *text;
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-')) return 0;
  }
  long long value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return value;
}

// The language the sign-in page should speak: the program's own. Chinese when the settings
// cannot be read, as everywhere else.
std::string page_language(VaultStore& store) {
  auto settings = read_settings(store);
  return settings && settings->locale == "en" ? "en" : "zh";
}

// A finished or abandoned sign-in leaves nothing that could complete it later.
Result<void> forget_pending_sign_in(VaultStore& store) {
  TRY_VOID(store.meta_set("login-state", ""));
  return store.meta_set("login-verifier", "");
}

Result<HttpClient*> client_of(AppState& app) {
  if (!app.client) return fail(ErrorCode::NoNetworkClient);
  return app.client.get();
}

// Steps of a completion up to the stored session; the caller reports the outcome.
Result<void> run_sign_in(AppState& app, std::string_view callback_url,
                         std::unique_lock<std::mutex>& gate) {
  TRY_ASSIGN(auto query, read_callback_url(callback_url));
  gate.lock();

  {
    TRY_ASSIGN(auto store, app.lock_store());
    TRY_ASSIGN(auto expected_state, store->meta_get("login-state"));
    if (!expected_state || expected_state->empty()) return fail(ErrorCode::NoPendingSignIn);
    auto state = query.find("state");
    if (state == query.end() || state->second != *expected_state)
      return fail(ErrorCode::StateMismatch);
    TRY_ASSIGN(auto start_text, store->meta_get("login-start"));
    long long start = parse_start_seconds(start_text);
    // now - start > lifetime, written so that no value of start can overflow.
    if (start < epoch_seconds(store->now()) - kSignInLifetimeSeconds)
      return fail(ErrorCode::SignInExpired);
  }
  auto token = query.find("token");
  if (token == query.end()) return fail(ErrorCode::NoToken);
  std::optional<std::string> verifier;
  {
    TRY_ASSIGN(auto store, app.lock_store());
    TRY_ASSIGN(verifier, store->meta_get("login-verifier"));
  }

  TRY_ASSIGN(HttpClient * client, client_of(app));
  std::string body;
  JsonWriter w(body);
  w.begin_object();
  w.key("token"), w.string(token->second);
  // A sign-in started before verifiers existed has none; its token was issued without a
  // challenge, and the service takes its exchange without one.
  if (verifier && !verifier->empty()) w.key("verifier"), w.string(*verifier);
  w.end_object();
  TRY_ASSIGN(HttpResponse response, client->send({"POST",
                                                  "/api/auth/client-exchange",
                                                  {"Content-Type: application/json"},
                                                  std::move(body)}));
  TRY_ASSIGN(ExchangeAnswer answer, read_exchange_answer(response));

  {
    TRY_ASSIGN(auto store, app.lock_store());
    TRY_VOID(write_session_token(*store, answer.account_id, answer.session));
    TRY_VOID(store->meta_set("user", answer.user_json));
    TRY_VOID(store->meta_set("owner", answer.account_id));
    TRY_VOID(forget_pending_sign_in(*store));
  }
  return app.set_status({Status::Pending});
}

}  // namespace

Result<std::string> login(AppState& app) {
  SignInPage page{.state = new_state_token()};
  const std::string verifier = new_sign_in_verifier();
  page.challenge = sign_in_challenge(verifier);
  {
    TRY_ASSIGN(auto store, app.lock_store());
    page.language = page_language(*store);
    // Together: a state kept with an earlier sign-in's verifier could never complete.
    TRY_VOID(store->in_transaction([&]() -> Result<void> {
      TRY_VOID(store->meta_set("login-state", page.state));
      TRY_VOID(store->meta_set("login-verifier", verifier));
      return store->meta_set("login-start", std::to_string(epoch_seconds(store->now())));
    }));
  }
  TRY_ASSIGN(HttpClient * client, client_of(app));
  const std::string url = sign_in_url(client->service_url(), page);
  // Without a browser the sign-in can still go on: the page offers the address to copy.
  auto opened = app.platform.open_url(url);
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("ok"), w.boolean(true);
  w.key("opened"), w.boolean(opened.has_value());
  if (!opened) w.key("problem"), write_user_error(w, opened.take_error());
  w.key("url"), w.string(url);
  w.end_object();
  return out;
}

Result<void> cancel_login(AppState& app) {
  TRY_ASSIGN(auto store, app.lock_store());
  return forget_pending_sign_in(*store);
}

Result<void> complete_sign_in(AppState& app, std::string_view callback_url) {
  std::unique_lock<std::mutex> gate(app.sync_gate, std::defer_lock);
  Result<void> outcome = ok();
  try {
    outcome = run_sign_in(app, callback_url, gate);
  } catch (const std::exception& e) {
    // Nobody waits for this task's answer: an abnormal failure is reported like any other.
    outcome = fail(e.what());
  }
  if (!outcome) (void)app.set_status({Status::Failed, outcome.take_error()});
  app.platform.show_main_window();
  app.platform.emit_vault_changed();
  return outcome;
}

Result<void> logout(AppState& app, bool clear) {
  // A sync run in flight sees the waiting sign-out and ends within moments.
  app.sign_outs_waiting.fetch_add(1);
  std::unique_lock gate(app.sync_gate);
  app.sign_outs_waiting.fetch_sub(1);
  std::optional<std::string> session;
  {
    TRY_ASSIGN(auto store, app.lock_store());
    TRY_ASSIGN(std::string owner, store->current_owner());
    TRY_ASSIGN(session, read_session_token(*store, owner));
  }
  if (session && app.client) {
    // The session ends locally whatever the service answers, or when it cannot be reached.
    (void)app.client->send({"POST", "/api/auth/logout", {"Authorization: Bearer " + *session}, ""});
  }
  {
    TRY_ASSIGN(auto store, app.lock_store());
    // One transaction: another process on this data folder sees the account with all its
    // rows, or the guest without them, never the account half cleared.
    TRY_VOID(store->in_transaction([&]() -> Result<void> {
      TRY_ASSIGN(std::string owner, store->current_owner());
      // Signed out already: there is no account whose rows could be cleared.
      if (clear && owner != kGuest) TRY_VOID(store->delete_owner_rows(owner));
      TRY_VOID(end_session(*store, owner));
      TRY_VOID(store->meta_set("user", "null"));
      TRY_VOID(store->meta_set("owner", kGuest));
      return forget_pending_sign_in(*store);
    }));
  }
  TRY_VOID(app.set_status({Status::Local}));
  app.platform.emit_vault_changed();
  return run_maintenance(app);
}

}  // namespace tessary
