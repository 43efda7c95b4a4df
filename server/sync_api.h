#pragma once
// The program's JSON API: the token exchange that ends a sign-in, sign-out, and the sync
// endpoint (push and pull).

#include <optional>
#include <string>

#include "server/attempt_limits.h"
#include "server/http_server.h"
#include "server/service_context.h"

namespace tessary::server {

class SyncApi {
 public:
  explicit SyncApi(ServiceContext& context) : c_(context), limits_(*context.storage) {}

  void post_exchange(const HttpRequest& req, HttpResponse& res);
  void post_logout(const HttpRequest& req, HttpResponse& res);
  void post_sync(const HttpRequest& req, HttpResponse& res);
  void get_sync(const HttpRequest& req, HttpResponse& res);

  // The account of a request's session; nullopt after answering it (401, 429, 503). Used
  // before a push's body is read, so that nobody without a session can send one.
  std::optional<std::string> signed_in_account(const HttpRequest& req, HttpResponse& res);

 private:
  // Answers 429 when the client's refusals are used up; false then.
  bool refusal_allowed(const HttpRequest& req, HttpResponse& res);
  void refused(const HttpRequest& req);

  ServiceContext& c_;
  AttemptLimits limits_;
};

}  // namespace tessary::server
