#pragma once
// The browser pages of accounts: sign-in (which sends the browser back to the program with
// a one-time token), sign-up and the password change, each a GET for the form and a POST.

#include "server/attempt_limits.h"
#include "server/http_server.h"
#include "server/service_context.h"

namespace tessary::server {

class AccountPages {
 public:
  explicit AccountPages(ServiceContext& context) : c_(context), limits_(*context.storage) {}

  void get_sign_in(const HttpRequest& req, HttpResponse& res);
  void post_sign_in(const HttpRequest& req, HttpResponse& res);
  void get_sign_up(const HttpRequest& req, HttpResponse& res);
  void post_sign_up(const HttpRequest& req, HttpResponse& res);
  void get_password(const HttpRequest& req, HttpResponse& res);
  void post_password(const HttpRequest& req, HttpResponse& res);

 private:
  struct Form;
  std::string csrf_for(const HttpRequest& req, HttpResponse& res);
  bool csrf_sound(const HttpRequest& req, const Form& form);
  Result<Account> check_password(const HttpRequest& req, const std::string& email,
                                 const std::string& password, Language language);
  bool known_device(const HttpRequest& req, const Account& account);
  void remember_device(HttpResponse& res, const Account& account);
  void return_to_program(HttpResponse& res, const std::string& return_to,
                         const std::string& challenge, const Account& account, Language language);

  ServiceContext& c_;
  AttemptLimits limits_;
};

}  // namespace tessary::server
