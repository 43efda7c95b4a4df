#pragma once
// What the service's request handlers share: its options, storage, releases, the secret
// its cookies are signed with, and the problem log.

#include <memory>
#include <mutex>
#include <string>

#include "server/http_server.h"
#include "server/releases.h"
#include "server/service.h"
#include "server/storage.h"

namespace tessary::server {

struct ServiceContext {
  ServiceOptions options;
  std::shared_ptr<Storage> storage;
  Releases releases;
  bool tls = false;
  // Keys the CSRF and known-device cookies; shared by every process on the database.
  std::string secret;
  std::mutex log_mutex;

  ServiceContext(ServiceOptions o, std::shared_ptr<Storage> s)
      : options(std::move(o)), storage(std::move(s)), releases(options.releases) {}

  void log_problem(const std::string& what);
  std::string cookie_attributes() const;
};

// Answers of the service's own kinds.
void send_json(HttpResponse& res, int status, std::string body);
void send_error(HttpResponse& res, int status, const std::string& text);
void send_page(HttpResponse& res, int status, std::string html);

int64_t now_seconds();

}  // namespace tessary::server
