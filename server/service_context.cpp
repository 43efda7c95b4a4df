/*
 * Gives the handlers their common log, cookie attributes and response writers. `send_error` wraps
 * its text in a JSON object and hands it to `send_json`, while `send_page` adds the headers that
 * limit what a browser does with a page. Both kinds of answer are marked no-store, so caches keep
 * no copy.
 */
#include "server/service_context.h"

#include <cstdio>
#include <ctime>

#include "core/base/json_writer.h"
#include "server/pages.h"

namespace tessary::server {

void ServiceContext::log_problem(const std::string& what) {
  // Several threads log at once; the lock keeps their lines apart.
  std::lock_guard lock(log_mutex);
  std::fprintf(stderr, "%s\n", what.c_str());
}

std::string ServiceContext::cookie_attributes() const {
  // Secure is added only under TLS, since browsers do not generally accept such cookies over plain
  // HTTP.
  return tls ? "; Path=/; HttpOnly; Secure; SameSite=Lax" : "; Path=/; HttpOnly; SameSite=Lax";
}

void send_json(HttpResponse& res, int status, std::string body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.content_type = "application/json";
  res.body = std::move(body);
}

void send_error(HttpResponse& res, int status, const std::string& text) {
  std::string body;
  JsonWriter w(body);
  w.begin_object();
  w.key("error"), w.string(text);
  w.end_object();
  send_json(res, status, std::move(body));
}

void send_page(HttpResponse& res, int status, std::string html) {
  res.status = status;
  res.set_header("Content-Security-Policy", kPagePolicy);
  res.set_header("X-Frame-Options", "DENY");
  // Page addresses can carry `return` and `challenge` values, which this keeps out of the Referer
  // header.
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("Cache-Control", "no-store");
  res.content_type = "text/html; charset=utf-8";
  res.body = std::move(html);
}

int64_t now_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace tessary::server
