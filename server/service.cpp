#include "server/service.h"

#include <httplib.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/base/json_strict.h"
#include "core/base/json_writer.h"
#include "core/base/timestamp.h"
#include "core/net/form_urlencoding.h"
#include "server/credentials.h"
#include "server/pages.h"
#include "server/rate_limiter.h"
#include "server/record_sync.h"
#include "server/releases.h"

namespace tessary::server {

namespace {

constexpr size_t kMaxFormBytes = 16 * 1024;
constexpr const char* kCsrfCookie = "tessary_csrf";
constexpr const char* kSessionCookie = "mirabo_session";
constexpr const char* kReturnPrefix = "mirabo://auth?state=";
constexpr const char* kWrongPasswordText = "邮箱或密码不正确";

// What a refused attempt tells browsers and programs alike: the service speaks Chinese.
const std::string kTooManyText = error_text(fail(ErrorCode::TooManyAttempts));

bool too_many_attempts(const Error& e) { return e.code == ErrorCode::TooManyAttempts; }

int64_t now_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

// The only return address accepted: the program's deep link with a state token made of
// URL-safe characters, so that appending the token cannot change where the browser goes.
bool valid_return(const std::string& r) {
  if (!r.starts_with(kReturnPrefix)) return false;
  std::string_view state = std::string_view(r).substr(std::string_view(kReturnPrefix).size());
  if (state.size() < 16 || state.size() > 128) return false;
  for (char c : state)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_' || c == '.' || c == '~'))
      return false;
  return true;
}

// Hands accepted connections to a fixed set of workers. When the queue is full the accept
// loop waits, so a flood of connections waits in the kernel's backlog instead of memory.
class BoundedPool : public httplib::TaskQueue {
 public:
  BoundedPool(size_t workers, size_t queued) : limit_(queued) {
    for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
  }
  ~BoundedPool() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return jobs_.size() < limit_ || stopping_; });
    jobs_.push_back(std::move(fn));
    ready_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      if (stopping_ && threads_.empty()) return;
      stopping_ = true;
    }
    ready_.notify_all();
    room_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !jobs_.empty() || stopping_; });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
        room_.notify_one();
      }
      job();
    }
  }

  size_t limit_;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

void send_json(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(body, "application/json");
}

void send_error(httplib::Response& res, int status, const std::string& text) {
  std::string body;
  JsonWriter w(body);
  w.begin_object();
  w.key("error"), w.string(text);
  w.end_object();
  send_json(res, status, body);
}

void send_page(httplib::Response& res, int status, const std::string& html) {
  res.status = status;
  res.set_header("Content-Security-Policy", kPagePolicy);
  res.set_header("X-Frame-Options", "DENY");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("Cache-Control", "no-store");
  res.set_content(html, "text/html; charset=utf-8");
}

std::string cookie_value(const httplib::Request& req, const std::string& name) {
  const std::string prefix = name + "=";
  for (size_t i = 0, n = req.get_header_value_count("Cookie"); i < n; ++i) {
    const std::string header = req.get_header_value("Cookie", i);
    std::string_view all = header;
    while (!all.empty()) {
      size_t end = all.find(';');
      std::string_view one = all.substr(0, end);
      while (!one.empty() && one.front() == ' ') one.remove_prefix(1);
      if (one.starts_with(prefix)) return std::string(one.substr(prefix.size()));
      if (end == std::string_view::npos) break;
      all.remove_prefix(end + 1);
    }
  }
  return {};
}

std::string bearer_token(const httplib::Request& req) {
  std::string h = req.get_header_value("Authorization");
  if (!h.starts_with("Bearer ")) return {};
  return h.substr(7);
}

// One line of the access log: no query (it may carry a state), no headers, no bodies.
std::string access_line(const httplib::Request& req, const httplib::Response& res,
                        std::chrono::steady_clock::time_point started) {
  const auto ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  std::string line;
  JsonWriter w(line);
  w.begin_object();
  w.key("addr"), w.string(req.remote_addr);
  w.key("bytes"), w.integer(static_cast<int64_t>(res.body.size()));
  w.key("method"), w.string(req.method);
  w.key("ms"), w.integer(static_cast<int64_t>(ms));
  w.key("path"), w.string(req.path);
  w.key("status"), w.integer(res.status);
  w.key("time"), w.string(format_timestamp(system_now()));
  w.end_object();
  return line;
}

thread_local std::chrono::steady_clock::time_point request_started;

}  // namespace

struct Service::Impl {
  ServiceOptions options;
  std::shared_ptr<Storage> storage;
  Releases releases;
  std::unique_ptr<httplib::Server> http;
  bool tls = false;
  RateLimiter form_posts;
  RateLimiter wrong_passwords;
  RateLimiter refusals;
  std::mutex log_mutex;
  socket_t listening_socket = -1;

  Impl(ServiceOptions o, std::shared_ptr<Storage> s)
      : options(std::move(o)),
        storage(std::move(s)),
        releases(options.releases),
        form_posts(options.form_posts_per_address, options.limit_window),
        wrong_passwords(options.wrong_passwords_per_account, options.limit_window),
        refusals(options.refusals_per_address, options.limit_window) {}

  void log_problem(const std::string& what) {
    std::lock_guard lock(log_mutex);
    std::fprintf(stderr, "%s\n", what.c_str());
  }

  std::string cookie_attributes() const {
    return tls ? "; Path=/; HttpOnly; Secure; SameSite=Lax" : "; Path=/; HttpOnly; SameSite=Lax";
  }

  // The form's CSRF token: the browser's cookie when it has a sound one, else a new cookie.
  std::string csrf_for(const httplib::Request& req, httplib::Response& res) {
    std::string token = cookie_value(req, kCsrfCookie);
    if (token.size() == 64 && token.find_first_not_of("0123456789abcdef") == std::string::npos)
      return token;
    token = random_token();
    res.set_header("Set-Cookie", std::string(kCsrfCookie) + "=" + token + cookie_attributes());
    return token;
  }

  static std::map<std::string, std::string> form_of(const httplib::Request& req) {
    return form_urldecode_pairs(req.body);
  }

  // Checks what every posted form must pass; answers the page to send when it fails.
  std::optional<std::pair<int, std::string>> form_refusal(
      const httplib::Request& req, const std::map<std::string, std::string>& form) {
    if (!form_posts.attempt("form " + req.remote_addr))
      return std::make_pair(429, message_page("请稍后再试", kTooManyText));
    auto it = form.find("csrf");
    const std::string cookie = cookie_value(req, kCsrfCookie);
    if (it == form.end() || cookie.empty() || !constant_time_equal(it->second, cookie))
      return std::make_pair(403, message_page("页面已过期", "请回到 Tessary 重新打开登录页。"));
    return std::nullopt;
  }

  static std::string value(const std::map<std::string, std::string>& form, const char* name) {
    auto it = form.find(name);
    return it == form.end() ? std::string() : it->second;
  }

  // Checks an e-mail address and password; the error text to show otherwise.
  Result<Account> check_password(const std::string& email_text, const std::string& password) {
    auto email = normalise_email(email_text);
    if (!email || password.size() > kMaxPasswordLength) return fail(kWrongPasswordText);
    if (!wrong_passwords.allows("account " + *email)) return fail(ErrorCode::TooManyAttempts);
    TRY_ASSIGN(std::optional<Account> account, storage->account_by_email(*email));
    bool good = false;
    if (account)
      good = verify_password(account->password_hash, password);
    else
      verify_password_of_nobody(password);
    if (!good) {
      wrong_passwords.attempt("account " + *email);
      return fail(kWrongPasswordText);
    }
    if (account->disabled) return fail("该账号已停用");
    return *account;
  }

  // Sends the browser back to the program with a new one-time token.
  void return_to_program(httplib::Response& res, const std::string& return_to,
                         const Account& account) {
    const std::string token = random_token();
    auto stored = storage->add_sign_in_token(
        token_hash(token), account.id, now_seconds() + options.sign_in_token_lifetime.count(), "");
    if (!stored) {
      log_problem("sign-in token not stored: " + stored.error());
      send_page(res, 503, message_page("暂时无法登录", "服务器暂不可用，请稍后再试。"));
      return;
    }
    const std::string target = return_to + "&token=" + token;
    send_page(res, 303,
              message_page("登录成功", "正在返回 Tessary。如果没有自动打开，请点击下面的链接。",
                           target, "打开 Tessary"));
    res.set_header("Location", target);
  }

  FormPage page_for(const httplib::Request& req, httplib::Response& res,
                    const std::string& return_to) {
    FormPage p;
    p.return_to = return_to;
    p.csrf = csrf_for(req, res);
    p.signup_open = options.signup;
    return p;
  }

  // The return address of a request (query or form); "bad" when one is given but refused.
  static std::optional<std::string> return_of(const std::string& given) {
    if (given.empty() || valid_return(given)) return given;
    return std::nullopt;
  }

  void get_sign_in(const httplib::Request& req, httplib::Response& res) {
    auto r = return_of(req.get_param_value("return"));
    if (!r) return send_page(res, 400, message_page("无效的返回地址", "请回到 Tessary 重新登录。"));
    send_page(res, 200, sign_in_page(page_for(req, res, *r)));
  }

  void post_sign_in(const httplib::Request& req, httplib::Response& res) {
    auto form = form_of(req);
    if (auto refused = form_refusal(req, form))
      return send_page(res, refused->first, refused->second);
    auto r = return_of(value(form, "return"));
    if (!r) return send_page(res, 400, message_page("无效的返回地址", "请回到 Tessary 重新登录。"));
    auto account = check_password(value(form, "email"), value(form, "password"));
    if (!account) {
      FormPage p = page_for(req, res, *r);
      p.email = value(form, "email");
      p.error = account.error();
      return send_page(res, too_many_attempts(account.take_error()) ? 429 : 401, sign_in_page(p));
    }
    wrong_passwords.forget("account " + account->email);
    if (r->empty())
      return send_page(res, 200,
                       message_page("已登录", "请在 Tessary 应用中点击登录，以连接此账号。"));
    return_to_program(res, *r, *account);
  }

  void get_sign_up(const httplib::Request& req, httplib::Response& res) {
    if (!options.signup)
      return send_page(res, 404,
                       message_page("未开放注册", "此服务不接受新账号注册，请联系管理员。"));
    auto r = return_of(req.get_param_value("return"));
    if (!r) return send_page(res, 400, message_page("无效的返回地址", "请回到 Tessary 重新登录。"));
    send_page(res, 200, sign_up_page(page_for(req, res, *r)));
  }

  void post_sign_up(const httplib::Request& req, httplib::Response& res) {
    if (!options.signup)
      return send_page(res, 404,
                       message_page("未开放注册", "此服务不接受新账号注册，请联系管理员。"));
    auto form = form_of(req);
    if (auto refused = form_refusal(req, form))
      return send_page(res, refused->first, refused->second);
    auto r = return_of(value(form, "return"));
    if (!r) return send_page(res, 400, message_page("无效的返回地址", "请回到 Tessary 重新登录。"));
    FormPage p = page_for(req, res, *r);
    p.email = value(form, "email");
    auto refuse = [&](const std::string& why) {
      p.error = why;
      send_page(res, 400, sign_up_page(p));
    };
    auto email = normalise_email(value(form, "email"));
    const std::string password = value(form, "password");
    if (!email) return refuse("请输入有效的邮箱地址");
    if (auto problem = password_problem(password)) return refuse(*problem);
    if (password != value(form, "confirm")) return refuse("两次输入的密码不一致");
    auto hash = hash_password(password);
    if (!hash) return refuse(hash.error());
    Account account{new_account_id(), *email, *hash, false};
    if (auto added = storage->add_account(account); !added) return refuse(added.error());
    if (r->empty())
      return send_page(res, 200, message_page("账号已创建", "请在 Tessary 应用中点击登录。"));
    return_to_program(res, *r, account);
  }

  void get_password(const httplib::Request& req, httplib::Response& res) {
    send_page(res, 200, password_page(page_for(req, res, "")));
  }

  void post_password(const httplib::Request& req, httplib::Response& res) {
    auto form = form_of(req);
    if (auto refused = form_refusal(req, form))
      return send_page(res, refused->first, refused->second);
    FormPage p = page_for(req, res, "");
    p.email = value(form, "email");
    auto account = check_password(value(form, "email"), value(form, "password"));
    auto refuse = [&](int status, const std::string& why) {
      p.error = why;
      send_page(res, status, password_page(p));
    };
    if (!account)
      return refuse(too_many_attempts(account.take_error()) ? 429 : 401, account.error());
    const std::string next = value(form, "new_password");
    if (auto problem = password_problem(next)) return refuse(400, *problem);
    if (next != value(form, "confirm")) return refuse(400, "两次输入的新密码不一致");
    auto hash = hash_password(next);
    if (!hash) return refuse(503, hash.error());
    // A changed password ends every session: a device that knew the old one signs in again.
    if (auto done = storage->set_password(account->id, *hash); !done)
      return refuse(503, done.error());
    if (auto done = storage->end_sessions(account->id); !done) return refuse(503, done.error());
    if (auto done = storage->end_sign_in_tokens(account->id); !done)
      return refuse(503, done.error());
    send_page(res, 200, message_page("密码已修改", "各设备需要重新登录后才能继续同步。"));
  }

  void post_exchange(const httplib::Request& req, httplib::Response& res) {
    if (!refusals.allows("refused " + req.remote_addr)) return send_error(res, 429, kTooManyText);
    auto body = parse_json(req.body);
    if (!body || !body->is_object() || !body->contains("token") || !(*body)["token"].is_string())
      return send_error(res, 400, "请求缺少 token");
    const std::string token = (*body)["token"].get<std::string>();
    auto account_id = storage->take_sign_in_token(token_hash(token), now_seconds());
    if (!account_id) {
      log_problem("token exchange failed: " + account_id.error());
      return send_error(res, 503, "服务器暂不可用");
    }
    std::optional<Account> account;
    if (*account_id) {
      auto found = storage->account_by_id((*account_id)->account);
      if (found && *found && !(*found)->disabled) account = **found;
    }
    if (!account) {
      refusals.attempt("refused " + req.remote_addr);
      return send_error(res, 401, "登录凭据无效或已过期");
    }
    const std::string session = random_token();
    const auto lifetime = options.session_lifetime.count();
    if (auto added =
            storage->add_session(token_hash(session), account->id, now_seconds() + lifetime);
        !added) {
      log_problem("session not stored: " + added.error());
      return send_error(res, 503, "服务器暂不可用");
    }
    std::string out;
    JsonWriter w(out);
    w.begin_object();
    w.key("user"), w.begin_object();
    w.key("email"), w.string(account->email);
    w.key("id"), w.string(account->id);
    w.end_object();
    w.end_object();
    res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + session + cookie_attributes() +
                                     "; Max-Age=" + std::to_string(lifetime));
    send_json(res, 200, out);
  }

  void post_logout(const httplib::Request& req, httplib::Response& res) {
    const std::string token = bearer_token(req);
    if (!token.empty()) {
      if (auto ended = storage->end_session(token_hash(token)); !ended)
        log_problem("logout failed: " + ended.error());
    }
    res.status = 204;
  }

  // The account a sync request acts for, or nullopt after answering it.
  std::optional<std::string> signed_in_account(const httplib::Request& req,
                                               httplib::Response& res) {
    if (!refusals.allows("refused " + req.remote_addr)) {
      send_error(res, 429, kTooManyText);
      return std::nullopt;
    }
    const std::string token = bearer_token(req);
    std::optional<std::string> account;
    if (!token.empty()) {
      auto found = storage->session_account(token_hash(token), now_seconds());
      if (!found) {
        log_problem("session lookup failed: " + found.error());
        send_error(res, 503, "服务器暂不可用");
        return std::nullopt;
      }
      account = *found;
    }
    if (!account) {
      refusals.attempt("refused " + req.remote_addr);
      send_error(res, 401, "登录已过期，请重新登录");
    }
    return account;
  }

  void post_sync(const httplib::Request& req, httplib::Response& res) {
    auto account = signed_in_account(req, res);
    if (!account) return;
    SyncAnswer answer = push_changes(*storage, *account, req.body, options.quota);
    if (!answer.problem.empty()) log_problem("push failed: " + answer.problem);
    send_json(res, answer.status, answer.body);
  }

  void get_sync(const httplib::Request& req, httplib::Response& res) {
    auto account = signed_in_account(req, res);
    if (!account) return;
    res.set_header("Cache-Control", "no-store");
    auto storage_ref = storage;
    res.set_chunked_content_provider("application/json", [this, storage_ref, account = *account](
                                                             size_t, httplib::DataSink& sink) {
      auto done = write_pull_answer(*storage_ref, account, [&](std::string_view piece) {
        return sink.write(piece.data(), piece.size());
      });
      if (!done) {
        log_problem("pull failed: " + done.error());
        return false;  // the connection closes: the client sees an incomplete answer
      }
      sink.done();
      return true;
    });
  }

  void get_downloads(const httplib::Request&, httplib::Response& res) {
    if (auto index = releases.index_page()) {
      std::ifstream in(*index, std::ios::binary);
      std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      return send_page(res, 200, html);
    }
    send_page(res, 200, downloads_page(releases.files()));
  }

  void get_download(const httplib::Request& req, httplib::Response& res) {
    auto path = releases.file(req.matches[1]);
    if (!path)
      return send_page(res, 404,
                       message_page("未找到", "没有这个文件。", "/download/", "返回下载页"));
    auto file = std::make_shared<std::ifstream>(*path, std::ios::binary);
    std::error_code ec;
    const auto size = std::filesystem::file_size(*path, ec);
    if (!*file || ec) return send_page(res, 404, message_page("未找到", "没有这个文件。"));
    res.set_header("Content-Disposition", "attachment");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content_provider(static_cast<size_t>(size), "application/octet-stream",
                             [file](size_t offset, size_t length, httplib::DataSink& sink) {
                               char buffer[64 * 1024];
                               file->seekg(static_cast<std::streamoff>(offset));
                               const size_t n = std::min(length, sizeof buffer);
                               file->read(buffer, static_cast<std::streamsize>(n));
                               if (file->gcount() <= 0) return false;
                               return sink.write(buffer, static_cast<size_t>(file->gcount()));
                             });
  }

  void get_update(const httplib::Request& req, httplib::Response& res) {
    auto found = releases.update_for(req.matches[1], req.matches[2], req.matches[3]);
    if (!found) return send_error(res, 400, found.error());
    if (!*found) {
      res.status = 204;
      return;
    }
    send_json(res, 200, **found);
  }

  void routes() {
    auto& s = *http;
    auto bind = [this](void (Impl::*method)(const httplib::Request&, httplib::Response&)) {
      return [this, method](const httplib::Request& req, httplib::Response& res) {
        (this->*method)(req, res);
      };
    };
    s.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/download/");
    });
    s.Get("/assets/style.css", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Cache-Control", "max-age=3600");
      res.set_content(kStylesheet, "text/css; charset=utf-8");
    });
    s.Get("/login/", bind(&Impl::get_sign_in));
    s.Post("/login/", bind(&Impl::post_sign_in));
    s.Get("/signup/", bind(&Impl::get_sign_up));
    s.Post("/signup/", bind(&Impl::post_sign_up));
    s.Get("/account/password/", bind(&Impl::get_password));
    s.Post("/account/password/", bind(&Impl::post_password));
    s.Post("/api/auth/client-exchange", bind(&Impl::post_exchange));
    s.Post("/api/auth/logout", bind(&Impl::post_logout));
    s.Post("/api/prompts/sync", bind(&Impl::post_sync));
    s.Get("/api/prompts/sync", bind(&Impl::get_sync));
    s.Get("/download/", bind(&Impl::get_downloads));
    s.Get(R"(/download/([^/]+))", bind(&Impl::get_download));
    s.Get(R"(/api/desktop/update/([^/]+)/([^/]+)/([^/]+))", bind(&Impl::get_update));
    for (const char* path : {"/login", "/signup", "/download", "/account/password"}) {
      s.Get(path, [path](const httplib::Request& req, httplib::Response& res) {
        std::string target = std::string(path) + "/";
        if (auto r = req.get_param_value("return"); !r.empty())
          target += "?return=" + form_urlencode(r);
        res.status = 301;
        res.set_header("Location", target);
      });
    }
  }

  void configure() {
    auto& s = *http;
    const size_t workers = options.workers, queued = options.queued;
    s.new_task_queue = [workers, queued] { return new BoundedPool(workers, queued); };
    // A kept-alive connection holds its worker; closing it after 100 requests lets the
    // connections waiting in the queue have their turn.
    s.set_keep_alive_max_count(100);
    s.set_keep_alive_timeout(5);
    s.set_read_timeout(30);
    s.set_write_timeout(30);
    s.set_tcp_nodelay(true);
    s.set_payload_max_length(kMaxPushBytes);
    s.set_socket_options([this](socket_t sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      listening_socket = sock;
    });
    s.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
      request_started = std::chrono::steady_clock::now();
      // Only the sync push may be large; everything else is a small form or JSON object.
      const size_t cap = req.path == "/api/prompts/sync" ? kMaxPushBytes : kMaxFormBytes;
      if (req.body.size() > cap) {
        send_error(res, 413, "请求过大");
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });
    s.set_exception_handler(
        [this](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
          try {
            if (ep) std::rethrow_exception(ep);
          } catch (const std::exception& e) {
            log_problem(std::string("request failed: ") + e.what());
          } catch (...) {
            log_problem("request failed");
          }
          send_error(res, 500, "服务器内部错误");
        });
    if (options.access_log) {
      s.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
        const std::string line = access_line(req, res, request_started);
        std::lock_guard lock(log_mutex);
        std::fprintf(stderr, "%s\n", line.c_str());
      });
    }
    routes();
  }
};

Service::Service(ServiceOptions options, std::shared_ptr<Storage> storage)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(storage))) {}

Service::~Service() { stop(); }

Result<std::string> Service::bind() {
  Impl& i = *impl_;
  if (!i.options.tls_cert.empty() || !i.options.tls_key.empty()) {
    if (i.options.tls_cert.empty() || i.options.tls_key.empty())
      return fail("--tls-cert 与 --tls-key 需要同时给出");
    auto tls =
        std::make_unique<httplib::SSLServer>(i.options.tls_cert.c_str(), i.options.tls_key.c_str());
    if (!tls->is_valid()) return fail("无法读取 TLS 证书或私钥");
    i.http = std::move(tls);
    i.tls = true;
  } else {
    i.http = std::make_unique<httplib::Server>();
  }
  i.configure();
  int port = i.options.port;
  if (port == 0) {
    port = i.http->bind_to_any_port(i.options.host);
    if (port <= 0) return fail("无法监听 " + i.options.host);
  } else if (!i.http->bind_to_port(i.options.host, port)) {
    return fail("无法监听 " + i.options.host + ":" + std::to_string(port));
  }
  // The library listens with a backlog of 5: a burst of devices connecting at once would
  // see their connection attempts dropped and retried seconds later.
  if (i.listening_socket >= 0) ::listen(i.listening_socket, 1024);
  const bool v6 = i.options.host.find(':') != std::string::npos;
  const std::string host = v6 ? "[" + i.options.host + "]" : i.options.host;
  return std::string(i.tls ? "https://" : "http://") + host + ":" + std::to_string(port);
}

void Service::run() { impl_->http->listen_after_bind(); }

void Service::stop() {
  if (impl_ && impl_->http) impl_->http->stop();
}

}  // namespace tessary::server
