/*
 * Connects the HTTP server to the pages, the API and the downloads, and runs a thread that purges
 * expired data. A request first meets `screen`, which refuses it or sets how large its body may
 * be, then `handle`, which routes by method and path and ends in a 404 page. bind() has to precede
 * run(), since it creates the server and starts the purge thread. stop() ends both, and the
 * destructor calls it too. The handlers share one ServiceContext, which bind() completes before
 * serving starts.
 */
#include "server/service.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "core/base/json_writer.h"
#include "core/base/timestamp.h"
#include "core/net/form_urlencoding.h"
#include "server/account_pages.h"
#include "server/downloads.h"
#include "server/http_server.h"
#include "server/pages.h"
#include "server/request_language.h"
#include "server/service_context.h"
#include "server/service_texts.h"
#include "server/sync_api.h"

namespace tessary::server {

namespace {

// Forms are small; only a push may be large.
constexpr size_t kMaxFormBytes = 16 * 1024;
constexpr size_t kMaxJsonBytes = 16 * 1024;
// How often expired sessions, tokens and attempt counts are deleted.
constexpr std::chrono::minutes kPurgeEvery{10};

// One line of the access log: no query (it may carry a state), no headers, no bodies.
std::string access_text(const AccessLine& a) {
  std::string line;
  JsonWriter w(line);
  w.begin_object();
  w.key("addr"), w.string(a.client);
  w.key("bytes"), w.integer(a.bytes);
  w.key("method"), w.string(a.method);
  w.key("ms"), w.integer(static_cast<int64_t>(a.ms));
  w.key("path"), w.string(a.path);
  w.key("status"), w.integer(a.status);
  // The time the line is written, not the time the request arrived.
  w.key("time"), w.string(format_timestamp(system_now()));
  w.end_object();
  return line;
}

// The type must end there or go on with ";": a charset parameter is accepted, a longer type name
// with the same beginning is not.
bool is_form(const HttpRequest& req) {
  const std::string type = req.header("Content-Type");
  return type == "application/x-www-form-urlencoded" ||
         type.starts_with("application/x-www-form-urlencoded;");
}

// A request without a Content-Type counts as JSON; one that names another type, such as
// "text/plain", gets a 415 from `screen`.
bool is_json(const HttpRequest& req) {
  const std::string type = req.header("Content-Type");
  return type.empty() || type == "application/json" || type.starts_with("application/json;");
}

// The parts of a path after `prefix`, split at "/".
std::vector<std::string> parts_after(const std::string& path, std::string_view prefix) {
  std::vector<std::string> parts;
  // The path must begin with `prefix`, as the callers test first; substr throws if the path is
  // shorter.
  std::string_view rest = std::string_view(path).substr(prefix.size());
  for (;;) {
    size_t slash = rest.find('/');
    // Empty parts are kept, so "a//b" gives "a", "" and "b", and nothing after the prefix gives
    // one empty part. Callers have to check for them.
    parts.emplace_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return parts;
}

}  // namespace

struct Service::Impl {
  // Declared first because the three members below are built from it; it is also destroyed after
  // them.
  ServiceContext context;
  AccountPages pages{context};
  SyncApi api{context};
  Downloads downloads{context};
  // Null until bind() creates it, which run() and stop() both allow for.
  std::unique_ptr<HttpServer> http;
  std::thread purger;
  std::mutex stop_mutex;  // one stop() at a time; a second one finds everything stopped
  // Guards `stopping`, and is held by the purge thread except while it waits.
  std::mutex purge_mutex;
  std::condition_variable purge_wake;
  bool stopping = false;

  Impl(ServiceOptions o, std::shared_ptr<Storage> s) : context(std::move(o), std::move(s)) {}

  // Before the body: what the request may send, and what is refused without reading it.
  std::optional<HttpResponse> screen(const HttpRequest& req, size_t& cap) {
    // Stays 0 for whatever is not matched below, such as a GET or a POST to an unknown path. A new
    // POST route that takes a body needs its own cap here as well as its line in `handle`.
    cap = 0;
    HttpResponse res;
    if (req.method == "POST") {
      if (req.path == "/api/prompts/sync") {
        if (!is_json(req)) return unsupported(req);
        // Nobody without a session sends a push's megabytes.
        if (!api.signed_in_account(req, res)) return res;
        // Reached only once the type and the session have been accepted, so the large cap is not
        // granted before that.
        cap = kMaxPushBytes;
      } else if (req.path == "/api/auth/client-exchange" || req.path == "/api/auth/logout") {
        if (!is_json(req)) return unsupported(req);
        cap = kMaxJsonBytes;
      } else if (req.path == "/login/" || req.path == "/signup/" ||
                 req.path == "/account/password/") {
        if (!is_form(req)) return unsupported(req);
        cap = kMaxFormBytes;
      }
    }
    return std::nullopt;
  }

  // Answers before the body is read, so the language comes from the `lang` parameter or the
  // Accept-Language header, not from a form field.
  static HttpResponse unsupported(const HttpRequest& req) {
    HttpResponse res;
    send_error(res, 415,
               std::string(service_text(ServiceText::UnsupportedFormat, language_of(req))));
    return res;
  }

  // Each matched route returns at once. Whatever falls through, including methods other than GET,
  // HEAD and POST, reaches the 404 page at the end.
  void handle(const HttpRequest& req, HttpResponse& res) {
    const std::string& p = req.path;
    if (req.method == "GET" || req.method == "HEAD") {
      if (p == "/") {
        res.status = 302;
        res.set_header("Location", "/download/");
        return;
      }
      if (p == "/assets/style.css") {
        res.set_header("Cache-Control", "max-age=3600");
        res.content_type = "text/css; charset=utf-8";
        res.body = kStylesheet;
        return;
      }
      if (p == "/login/") return pages.get_sign_in(req, res);
      if (p == "/signup/") return pages.get_sign_up(req, res);
      if (p == "/account/password/") return pages.get_password(req, res);
      if (p == "/api/prompts/sync") return api.get_sync(req, res);
      if (p == "/download/") return downloads.get_page(req, res);
      if (p.starts_with("/download/")) {
        auto parts = parts_after(p, "/download/");
        // Only a single part is a file name: "/download/a/b" splits in two and ends in the 404.
        if (parts.size() == 1 && !parts[0].empty()) return downloads.get_file(req, parts[0], res);
      }
      if (p.starts_with("/api/desktop/update/")) {
        auto parts = parts_after(p, "/api/desktop/update/");
        // All three parts must be there and non-empty; "/api/desktop/update/a/b" has two and ends
        // in the 404.
        if (parts.size() == 3 && !parts[0].empty() && !parts[1].empty() && !parts[2].empty())
          return downloads.get_update(parts[0], parts[1], parts[2], res);
      }
      // Sends a path without its final slash to the real page, carrying over only the three
      // parameters named here: "/login?lang=en" goes to "/login/?lang=en".
      for (const char* path : {"/login", "/signup", "/download", "/account/password"}) {
        if (p != path) continue;
        std::string target = std::string(path) + "/";
        // Encoding the value again keeps an "&" inside it from starting a parameter of its own.
        if (auto r = req.param("return"); !r.empty()) target += "?return=" + form_urlencode(r);
        // A challenge is carried only together with a return, so the "?" is already in place and
        // "&" is right.
        if (auto c = req.param("challenge"); !c.empty() && !req.param("return").empty())
          target += "&challenge=" + form_urlencode(c);
        // The language may be the first parameter or a later one, so the separator depends on
        // whether a "?" has been written.
        if (auto l = req.param("lang"); !l.empty())
          target +=
              (target.find('?') == std::string::npos ? "?lang=" : "&lang=") + form_urlencode(l);
        res.status = 301;
        res.set_header("Location", target);
        return;
      }
    } else if (req.method == "POST") {
      if (p == "/login/") return pages.post_sign_in(req, res);
      if (p == "/signup/") return pages.post_sign_up(req, res);
      if (p == "/account/password/") return pages.post_password(req, res);
      if (p == "/api/auth/client-exchange") return api.post_exchange(req, res);
      if (p == "/api/auth/logout") return api.post_logout(req, res);
      if (p == "/api/prompts/sync") return api.post_sync(req, res);
    }
    const Language l = language_of(req);
    send_page(res, 404,
              message_page(l, service_text(ServiceText::NotFoundTitle, l),
                           service_text(ServiceText::NoSuchPage, l)));
  }

  // Builds the answers the HTTP server asks for through its `error_answer` hook. It is static
  // because it needs nothing from the service's state. A status other than 413 and 503 is answered
  // as 500.
  static HttpResponse error_answer(int status, const HttpRequest& req) {
    HttpResponse res;
    const Language l = language_of(req);
    switch (status) {
      case 413:
        send_error(res, 413, std::string(service_text(ServiceText::RequestTooLarge, l)));
        break;
      case 503:
        send_error(res, 503, std::string(service_text(ServiceText::ServiceBusy, l)));
        break;
      default:
        send_error(res, 500, std::string(service_text(ServiceText::InternalError, l)));
        break;
    }
    return res;
  }

  // Purges once at the start and then after each wait. The lock is held during the purge itself,
  // so stop() waits for a running one to finish before it can set `stopping`.
  void purge() {
    std::unique_lock lock(purge_mutex);
    while (!stopping) {
      if (auto done = context.storage->purge_expired(now_seconds()); !done)
        context.log_problem("purge failed: " + done.error());
      // The predicate makes a stray wake-up go back to waiting and ends the wait at once when
      // `stopping` is already set.
      purge_wake.wait_for(lock, kPurgeEvery, [&] { return stopping; });
    }
  }
};

Service::Service(ServiceOptions options, std::shared_ptr<Storage> storage)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(storage))) {}

// A std::thread destroyed while still joinable ends the process, so the purge thread must be
// joined before `impl_` goes.
Service::~Service() { stop(); }

Result<std::string> Service::bind() {
  Impl& i = *impl_;
  ServiceContext& c = i.context;
  // Comes first, so a storage failure returns before a server exists.
  TRY_ASSIGN(c.secret, c.storage->service_secret("cookies"));
  HttpOptions http;
  http.host = c.options.host;
  http.port = c.options.port;
  http.tls_cert = c.options.tls_cert;
  http.tls_key = c.options.tls_key;
  http.workers = c.options.workers;
  http.connections = c.options.connections;
  http.connections_per_address = c.options.connections_per_address;
  http.request_deadline = c.options.request_deadline;
  http.trusted_proxies = c.options.trusted_proxies;
  // The hooks refer to the context inside `impl_`, so the server must have stopped before `impl_`
  // is destroyed.
  http.problem_log = [&c](const std::string& what) { c.log_problem(what); };
  http.error_answer = [](int status, const HttpRequest& req) {
    return Impl::error_answer(status, req);
  };
  // Access lines share the problem log's lock and stream, so the two kinds do not mix within a
  // line.
  if (c.options.access_log)
    http.access_log = [&c](const AccessLine& line) { c.log_problem(access_text(line)); };
  i.http = std::make_unique<HttpServer>(
      std::move(http), [&i](const HttpRequest& req, size_t& cap) { return i.screen(req, cap); },
      [&i](const HttpRequest& req, HttpResponse& res) { i.handle(req, res); });
  // Set before start(), because requests may arrive as soon as it listens and cookie_attributes()
  // reads this flag.
  c.tls = !c.options.tls_cert.empty();
  TRY_ASSIGN(std::string address, i.http->start());
  // Started only after listening succeeded, so a failed bind() leaves no thread behind.
  i.purger = std::thread([&i] { i.purge(); });
  return address;
}

// Returns at once when bind() has not created the server.
void Service::run() {
  if (impl_->http) impl_->http->wait();
}

void Service::stop() {
  if (!impl_) return;
  std::lock_guard once(impl_->stop_mutex);
  {
    // Setting the flag under the lock keeps the purge thread from testing it, missing the
    // notification and then sleeping a full interval.
    std::lock_guard lock(impl_->purge_mutex);
    impl_->stopping = true;
  }
  impl_->purge_wake.notify_all();
  if (impl_->http) impl_->http->stop();
  // Not joinable when bind() failed earlier or a previous stop() already joined it, so a repeated
  // call does nothing here.
  if (impl_->purger.joinable()) impl_->purger.join();
}

}  // namespace tessary::server
