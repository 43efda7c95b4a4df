/*
 * Turns HTTP requests into calls on the shared storage and writes the answers. A one-time token is
 * exchanged for a session, whose plain token goes out in a cookie while the storage gets its hash.
 * Push and pull both resolve that session to an account first and stop when none comes back, since
 * the error answer is already written by then. Failed exchanges and failed session lookups draw on
 * one allowance per client. Storage errors go to the log in detail and reach the client as a
 * general text.
 */
#include "server/sync_api.h"

#include "core/base/json_strict.h"
#include "core/base/json_writer.h"
#include "server/credentials.h"
#include "server/record_sync.h"
#include "server/request_language.h"
#include "server/service_texts.h"

namespace tessary::server {

namespace {

// The exchange sends the session under this name; the methods here read it back from the
// Authorization header.
constexpr const char* kSessionCookie = "mirabo_session";

// Gives an empty string when the header is missing or has another scheme. The match is
// case-sensitive, and 7 is the length of "Bearer " with its space.
std::string bearer_token(const HttpRequest& req) {
  std::string h = req.header("Authorization");
  if (!h.starts_with("Bearer ")) return {};
  return h.substr(7);
}

std::string refusal_key(const HttpRequest& req) { return "refused " + req.client; }

void send_error(HttpResponse& res, int status, const HttpRequest& req, ServiceText which) {
  server::send_error(res, status, std::string(service_text(which, language_of(req))));
}

}  // namespace

// A wait of 0 lets the request go on; a positive one is put into the 429 text. When the count
// can't be read the request is refused with 503, so a storage failure doesn't lift the limit.
bool SyncApi::refusal_allowed(const HttpRequest& req, HttpResponse& res) {
  auto wait = limits_.wait(refusal_key(req), kRefusalTiers);
  if (!wait) {
    c_.log_problem("attempt count failed: " + wait.error());
    send_error(res, 503, req, ServiceText::ServiceUnavailable);
    return false;
  }
  if (*wait > 0) {
    send_error(
        res, 429,
        service_text(ServiceText::TooManyAttempts, language_of(req), {std::to_string(*wait)}));
    return false;
  }
  return true;
}

// A count that can't be stored is only logged, and the caller still sends its 401.
void SyncApi::refused(const HttpRequest& req) {
  if (auto counted = limits_.failed(refusal_key(req), kRefusalTiers); !counted)
    c_.log_problem("attempt count failed: " + counted.error());
}

void SyncApi::post_exchange(const HttpRequest& req, HttpResponse& res) {
  auto body = parse_json(req.body);
  if (!body || !body->is_object() || !body->contains("token") || !(*body)["token"].is_string())
    return send_error(res, 400, req, ServiceText::MissingToken);
  if (!refusal_allowed(req, res)) return;
  const std::string token = (*body)["token"].get<std::string>();
  // Stays empty when absent or not a string, which is enough only for a token stored without a
  // challenge.
  std::string verifier;
  if (body->contains("verifier") && (*body)["verifier"].is_string())
    verifier = (*body)["verifier"].get<std::string>();
  // Taking removes the token, so a wrong verifier or a later storage error uses it up and the
  // sign-in must start again.
  auto taken = c_.storage->take_sign_in_token(token_hash(token), now_seconds());
  if (!taken) {
    c_.log_problem("token exchange failed: " + taken.error());
    return send_error(res, 503, req, ServiceText::ServiceUnavailable);
  }
  std::optional<Account> account;
  // A token issued for a challenge is worth nothing without the verifier that answers it:
  // a leaked link cannot be exchanged by anyone but the program that asked for it.
  if (*taken && ((*taken)->challenge.empty() ||
                 constant_time_equal(challenge_of(verifier), (*taken)->challenge))) {
    auto found = c_.storage->account_by_id((*taken)->account);
    if (found && *found && !(*found)->disabled) account = **found;
  }
  if (!account) {
    refused(req);
    return send_error(res, 401, req, ServiceText::InvalidCredentials);
  }
  const std::string session = random_token();
  // One lifetime sets both ends: 3600 stores an expiry of now + 3600 and sends Max-Age=3600.
  const auto lifetime = c_.options.session_lifetime.count();
  if (auto added =
          c_.storage->add_session(token_hash(session), account->id, now_seconds() + lifetime);
      !added) {
    c_.log_problem("session not stored: " + added.error());
    return send_error(res, 503, req, ServiceText::ServiceUnavailable);
  }
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("user"), w.begin_object();
  w.key("email"), w.string(account->email);
  w.key("id"), w.string(account->id);
  w.end_object();
  w.end_object();
  res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + session +
                                   c_.cookie_attributes() +
                                   "; Max-Age=" + std::to_string(lifetime));
  send_json(res, 200, std::move(out));
}

// Answers 204 even without a token or when the storage fails, which is only logged.
void SyncApi::post_logout(const HttpRequest& req, HttpResponse& res) {
  const std::string token = bearer_token(req);
  if (!token.empty()) {
    if (auto ended = c_.storage->end_session(token_hash(token)); !ended)
      c_.log_problem("logout failed: " + ended.error());
  }
  res.status = 204;
}

std::optional<std::string> SyncApi::signed_in_account(const HttpRequest& req, HttpResponse& res) {
  // A valid session goes first: what others sent from the same address (a proxy, a shared
  // network) never refuses it.
  const std::string token = bearer_token(req);
  if (!token.empty()) {
    auto found = c_.storage->session_account(token_hash(token), now_seconds());
    if (!found) {
      c_.log_problem("session lookup failed: " + found.error());
      send_error(res, 503, req, ServiceText::ServiceUnavailable);
      return std::nullopt;
    }
    if (*found) return *found;
  }
  // The allowance is checked before this refusal is counted, so a client already told to wait
  // doesn't add to its count.
  if (!refusal_allowed(req, res)) return std::nullopt;
  refused(req);
  send_error(res, 401, req, ServiceText::SessionExpired);
  return std::nullopt;
}

void SyncApi::post_sync(const HttpRequest& req, HttpResponse& res) {
  auto account = signed_in_account(req, res);
  if (!account) return;
  SyncAnswer answer =
      push_changes(*c_.storage, *account, req.body, c_.options.quota, language_of(req));
  if (!answer.problem.empty()) c_.log_problem("push failed: " + answer.problem);
  send_json(res, answer.status, answer.body);
}

void SyncApi::get_sync(const HttpRequest& req, HttpResponse& res) {
  auto account = signed_in_account(req, res);
  if (!account) return;
  res.set_header("Cache-Control", "no-store");
  res.content_type = "application/json";
  // Runs after this method has returned, so the account is captured by value; the SyncApi itself
  // must outlive the stream.
  res.stream = [this, storage = c_.storage, account = *account](const PieceWriter& write) {
    auto done = write_pull_answer(*storage, account, write);
    if (!done) {
      c_.log_problem("pull failed: " + done.error());
      return false;  // the connection closes: the client sees an incomplete answer
    }
    return true;
  };
}

}  // namespace tessary::server
