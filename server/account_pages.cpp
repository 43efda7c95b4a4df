/*
 * Answers the browser's requests for the sign-in, sign-up and password forms. A GET draws a form
 * whose fields carry a CSRF value and, for sign-in and sign-up, the return address and challenge;
 * the matching POST checks all of them again before it looks at any credentials. Sign-in and the
 * password change both go through check_password, which reads and adds to the failure counts
 * behind limits_. A successful sign-in with a return address ends in return_to_program, which
 * stores a token's hash and redirects with the token itself; sign-up only creates the account and
 * shows the sign-in form.
 */
#include "server/account_pages.h"

#include <map>

#include "core/base/user_texts.h"
#include "core/net/form_urlencoding.h"
#include "server/credentials.h"
#include "server/pages.h"
#include "server/request_language.h"
#include "server/service_texts.h"

namespace tessary::server {

namespace {

constexpr const char* kCsrfCookie = "tessary_csrf";
constexpr const char* kDeviceCookie = "tessary_device";
// It ends inside the query, so whatever follows is the state, and return_to_program can append a
// further parameter with "&".
constexpr const char* kReturnPrefix = "mirabo://auth?state=";
constexpr int64_t kDeviceCookieSeconds = 365 * 24 * 3600;

// The number shown is the whole window of the used-up tier, for example 60, not the seconds left
// of it.
std::string wait_text(int64_t seconds, Language language) {
  return service_text(ServiceText::TooManyAttempts, language, {std::to_string(seconds)});
}

std::string said(ServiceText which, Language language) {
  return std::string(service_text(which, language));
}

// A message page whose title and text are both from the table.
std::string message(Language language, ServiceText title, ServiceText text) {
  return message_page(language, service_text(title, language), service_text(text, language));
}

// The only return address accepted: the program's deep link with a state token made of
// URL-safe characters, so that appending the token cannot change where the browser goes.
bool valid_return(const std::string& r) {
  // The prefix test comes first because the substr below would throw on a text shorter than the
  // prefix.
  if (!r.starts_with(kReturnPrefix)) return false;
  std::string_view state = std::string_view(r).substr(std::string_view(kReturnPrefix).size());
  if (state.size() < 16 || state.size() > 128) return false;
  for (char c : state)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_' || c == '.' || c == '~'))
      return false;
  return true;
}

// The return address of a request (query or form); nullopt when one is given but refused.
std::optional<std::string> return_of(const std::string& given) {
  // An empty address is a valid answer meaning that none was given; post_sign_in later tests for
  // it. Callers must therefore tell an empty string from nullopt.
  if (given.empty() || valid_return(given)) return given;
  return std::nullopt;
}

// A challenge is kept only with a return address; a malformed one is refused.
std::optional<std::string> challenge_of_request(const std::string& given) {
  // An absent challenge comes back as an empty string and travels on as such; nullopt means a
  // non-empty text was turned down.
  if (given.empty() || plausible_challenge(given)) return given;
  return std::nullopt;
}

bool is_hex(std::string_view s, size_t size) {
  // Only lowercase digits count. The exact length is needed too, since an empty text has no wrong
  // character and would otherwise pass.
  return s.size() == size && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string bad_return_page(Language language) {
  return message(language, ServiceText::BadReturnTitle, ServiceText::BadReturnText);
}

std::string expired_page(Language language) {
  return message(language, ServiceText::PageExpiredTitle, ServiceText::PageExpiredText);
}

std::string signup_closed_page(Language language) {
  return message(language, ServiceText::SignUpClosedTitle, ServiceText::SignUpClosedText);
}

}  // namespace

struct AccountPages::Form {
  std::map<std::string, std::string> pairs;
  std::string value(const char* name) const {
    auto it = pairs.find(name);
    // A missing field reads the same as an empty one, so the checks in the POST handlers cover
    // both.
    return it == pairs.end() ? std::string() : it->second;
  }
};

// The form session is the CSRF cookie; the form carries a keyed hash of it, which only this
// service can make.
std::string AccountPages::csrf_for(const HttpRequest& req, HttpResponse& res) {
  std::string session = req.cookie(kCsrfCookie);
  // A well-formed cookie is reused, so forms open in several tabs stay valid together.
  // random_token has to give 64 lowercase hex digits, or csrf_sound would refuse the session made
  // here.
  if (!is_hex(session, 64)) {
    session = random_token();
    res.set_header("Set-Cookie", std::string(kCsrfCookie) + "=" + session + c_.cookie_attributes());
  }
  // The "csrf:" prefix keeps these hashes apart from the "device:" ones made with the same secret,
  // so a value from one use does not fit the other.
  return keyed_hash(c_.secret, "csrf:" + session);
}

bool AccountPages::csrf_sound(const HttpRequest& req, const Form& form) {
  const std::string session = req.cookie(kCsrfCookie);
  // An empty or malformed session is refused before hashing, so a request without a usable cookie
  // fails whatever its form holds.
  if (!is_hex(session, 64)) return false;
  return constant_time_equal(form.value("csrf"), keyed_hash(c_.secret, "csrf:" + session));
}

// A browser where this account signed in before carries a cookie keyed to it: the
// account's wrong-password count, which anyone can raise, does not lock that browser out.
bool AccountPages::known_device(const HttpRequest& req, const Account& account) {
  const std::string cookie = req.cookie(kDeviceCookie);
  // The cookie is the account id, a dot and the hash. The split is at the first dot, so an account
  // id must not contain one.
  const size_t dot = cookie.find('.');
  if (dot == std::string::npos || cookie.substr(0, dot) != account.id) return false;
  return constant_time_equal(cookie.substr(dot + 1), keyed_hash(c_.secret, "device:" + account.id));
}

// There is one cookie name for all accounts, so signing in to a second account replaces the first,
// and the browser is then known only to the second.
void AccountPages::remember_device(HttpResponse& res, const Account& account) {
  res.set_header("Set-Cookie", std::string(kDeviceCookie) + "=" + account.id + "." +
                                   keyed_hash(c_.secret, "device:" + account.id) +
                                   c_.cookie_attributes() +
                                   "; Max-Age=" + std::to_string(kDeviceCookieSeconds));
}

// Checks run from cheap to costly: the address wait, the form of the input, the account wait, then
// the password hash. Success clears no counts; post_sign_in does that itself for the account key.
Result<Account> AccountPages::check_password(const HttpRequest& req, const std::string& email_text,
                                             const std::string& password, Language language) {
  const std::string address_key = "password address " + req.client;
  TRY_ASSIGN(int64_t address_wait, limits_.wait(address_key, kAddressTiers));
  // A refused attempt returns before anything is counted, so retrying during the wait does not
  // prolong it. The error code lets the handlers answer 429 instead of 401.
  if (address_wait > 0) return fail(ErrorCode::TooManyAttempts, wait_text(address_wait, language));
  auto email = normalise_email(email_text);
  // Such input is counted against the client address alone, and an overlong password never reaches
  // the hash function. The text is that of a wrong password, so the answer does not tell the cases
  // apart.
  if (!email || password.size() > kMaxPasswordLength) {
    TRY_VOID(limits_.failed(address_key, kAddressTiers));
    return fail(said(ServiceText::WrongPassword, language));
  }
  TRY_ASSIGN(std::optional<Account> account, c_.storage->account_by_email(*email));
  // The key is built from the e-mail whether or not an account has it, so waits look the same for
  // unknown addresses.
  const std::string account_key = "password account " + *email;
  // A known browser skips the account's wait and adds nothing to its count, but the limits of its
  // client address still apply.
  const bool known = account && known_device(req, *account);
  if (!known) {
    TRY_ASSIGN(int64_t account_wait, limits_.wait(account_key, kAccountTiers));
    if (account_wait > 0)
      return fail(ErrorCode::TooManyAttempts, wait_text(account_wait, language));
  }
  bool good = false;
  // Without an account a password check is still made, and good stays false. This also guarantees
  // that account holds a value once good is true.
  if (account)
    good = verify_password(account->password_hash, password);
  else
    verify_password_of_nobody(password);
  if (!good) {
    TRY_VOID(limits_.failed(address_key, kAddressTiers));
    if (!known) TRY_VOID(limits_.failed(account_key, kAccountTiers));
    return fail(said(ServiceText::WrongPassword, language));
  }
  // Tested only after the right password, so that only someone who knows it learns that the
  // account is disabled.
  if (account->disabled) return fail(said(ServiceText::AccountDisabled, language));
  return *account;
}

void AccountPages::return_to_program(HttpResponse& res, const std::string& return_to,
                                     const std::string& challenge, const Account& account,
                                     Language language) {
  const std::string token = random_token();
  // The storage gets only the token's hash; the token itself leaves in the redirect. The challenge
  // is stored beside it.
  auto stored = c_.storage->add_sign_in_token(
      token_hash(token), account.id, now_seconds() + c_.options.sign_in_token_lifetime.count(),
      challenge);
  // Without a stored hash the token would be of no use, so the browser is not sent back to the
  // program.
  if (!stored) {
    c_.log_problem("sign-in token not stored: " + stored.error());
    return send_page(
        res, 503,
        message(language, ServiceText::SignInUnavailableTitle, ServiceText::TryAgainLater));
  }
  const std::string target = return_to + "&token=" + token;
  send_page(res, 303,
            message_page(language, service_text(ServiceText::SignedInTitle, language),
                         service_text(ServiceText::ReturningText, language), target,
                         service_text(ServiceText::OpenTessary, language)));
  // The header is added after send_page, so send_page may only fill in the response and must not
  // transmit it.
  res.set_header("Location", target);
}

void AccountPages::get_sign_in(const HttpRequest& req, HttpResponse& res) {
  const Language lang = language_of(req);
  auto r = return_of(req.param("return"));
  auto challenge = challenge_of_request(req.param("challenge"));
  // A refused value stops here and is never written into the form.
  if (!r || !challenge) return send_page(res, 400, bad_return_page(lang));
  FormPage p;
  p.language = lang;
  p.return_to = *r;
  p.challenge = *challenge;
  p.csrf = csrf_for(req, res);
  p.signup_open = c_.options.signup;
  send_page(res, 200, sign_in_page(p));
}

void AccountPages::post_sign_in(const HttpRequest& req, HttpResponse& res) {
  const Language lang = language_of(req);
  Form form{form_urldecode_pairs(req.body)};
  if (!csrf_sound(req, form)) return send_page(res, 403, expired_page(lang));
  // The fields come back from the browser and may have been altered since the GET, so they are
  // checked again.
  auto r = return_of(form.value("return"));
  auto challenge = challenge_of_request(form.value("challenge"));
  if (!r || !challenge) return send_page(res, 400, bad_return_page(lang));
  auto account = check_password(req, form.value("email"), form.value("password"), lang);
  if (!account) {
    FormPage p;
    p.language = lang;
    p.return_to = *r;
    p.challenge = *challenge;
    // The cookie has already passed csrf_sound, so this gives the same value again and sets no new
    // cookie.
    p.csrf = csrf_for(req, res);
    p.signup_open = c_.options.signup;
    p.email = form.value("email");
    const bool limited = account.error_code() == ErrorCode::TooManyAttempts;
    // An error with a code keeps its text in detail, while a plain one gives it through error().
    // The password is not put back into the form.
    p.error = limited ? account.take_error().detail : account.error();
    return send_page(res, limited ? 429 : 401, sign_in_page(p));
  }
  (void)limits_.forget("password account " + account->email);
  // Done before the branch below, so the browser is remembered with or without a return address.
  remember_device(res, *account);
  if (r->empty())
    return send_page(
        res, 200, message(lang, ServiceText::AlreadySignedInTitle, ServiceText::ConnectInAppText));
  return_to_program(res, *r, *challenge, *account, lang);
}

void AccountPages::get_sign_up(const HttpRequest& req, HttpResponse& res) {
  const Language lang = language_of(req);
  if (!c_.options.signup) return send_page(res, 404, signup_closed_page(lang));
  auto r = return_of(req.param("return"));
  auto challenge = challenge_of_request(req.param("challenge"));
  if (!r || !challenge) return send_page(res, 400, bad_return_page(lang));
  FormPage p;
  p.language = lang;
  p.return_to = *r;
  p.challenge = *challenge;
  p.csrf = csrf_for(req, res);
  send_page(res, 200, sign_up_page(p));
}

void AccountPages::post_sign_up(const HttpRequest& req, HttpResponse& res) {
  const Language lang = language_of(req);
  if (!c_.options.signup) return send_page(res, 404, signup_closed_page(lang));
  Form form{form_urldecode_pairs(req.body)};
  if (!csrf_sound(req, form)) return send_page(res, 403, expired_page(lang));
  auto r = return_of(form.value("return"));
  auto challenge = challenge_of_request(form.value("challenge"));
  if (!r || !challenge) return send_page(res, 400, bad_return_page(lang));
  FormPage p;
  p.language = lang;
  p.return_to = *r;
  p.challenge = *challenge;
  p.csrf = csrf_for(req, res);
  p.email = form.value("email");
  // Keeps the e-mail, return address and challenge in the redrawn form, so the user corrects only
  // what was wrong.
  auto refuse = [&](const std::string& why) {
    p.error = why;
    send_page(res, 400, sign_up_page(p));
  };
  auto email = normalise_email(form.value("email"));
  const std::string password = form.value("password");
  if (!email) return refuse(said(ServiceText::InvalidEmail, lang));
  if (auto problem = password_problem(password, lang)) return refuse(*problem);
  if (password != form.value("confirm")) return refuse(said(ServiceText::PasswordsDiffer, lang));
  // The hash is made before it is known whether the address is taken, so both outcomes do this
  // work.
  auto hash = hash_password(password);
  if (!hash) return refuse(hash.error());
  Account account{new_account_id(), *email, *hash, false};
  auto added = c_.storage->add_account(account);
  // The storage decides whether an address is taken, and that case is recognised by its exact
  // text, so every storage must return kEmailTakenText unchanged.
  if (!added && added.error() != kEmailTakenText) return refuse(added.error());
  // A taken address gets the same answer as a new account, so that sign-up does not tell
  // who has an account: either way the next step is signing in.
  FormPage next;
  next.language = lang;
  next.return_to = *r;
  next.challenge = *challenge;
  next.csrf = p.csrf;
  next.email = *email;
  next.signup_open = true;
  next.notice = said(ServiceText::AccountCreated, lang);
  send_page(res, 200, sign_in_page(next));
}

void AccountPages::get_password(const HttpRequest& req, HttpResponse& res) {
  const Language lang = language_of(req);
  FormPage p;
  p.language = lang;
  p.csrf = csrf_for(req, res);
  send_page(res, 200, password_page(p));
}

// The current password is proved through check_password, so wrong guesses here count towards the
// same limits as those at sign-in.
void AccountPages::post_password(const HttpRequest& req, HttpResponse& res) {
  const Language lang = language_of(req);
  Form form{form_urldecode_pairs(req.body)};
  if (!csrf_sound(req, form)) return send_page(res, 403, expired_page(lang));
  FormPage p;
  p.language = lang;
  p.csrf = csrf_for(req, res);
  p.email = form.value("email");
  auto refuse = [&](int status, const std::string& why) {
    p.error = why;
    send_page(res, status, password_page(p));
  };
  auto account = check_password(req, form.value("email"), form.value("password"), lang);
  if (!account) {
    if (account.error_code() == ErrorCode::TooManyAttempts)
      return refuse(429, account.take_error().detail);
    return refuse(401, account.error());
  }
  const std::string next = form.value("new_password");
  if (auto problem = password_problem(next, lang)) return refuse(400, *problem);
  if (next != form.value("confirm"))
    return refuse(400, said(ServiceText::NewPasswordsDiffer, lang));
  // Hashed before the first write, so a failure here leaves the account as it was.
  auto hash = hash_password(next);
  if (!hash) return refuse(503, hash.error());
  // A changed password ends every session and every unused sign-in token: whoever knew the
  // old one signs in again.
  if (auto done = c_.storage->set_password(account->id, *hash); !done)
    return refuse(503, done.error());
  // By now the new password is stored. A failure from here on answers 503, yet the next try must
  // give the new password as the current one.
  if (auto done = c_.storage->end_sessions(account->id); !done) return refuse(503, done.error());
  if (auto done = c_.storage->end_sign_in_tokens(account->id); !done)
    return refuse(503, done.error());
  send_page(res, 200,
            message(lang, ServiceText::PasswordChangedTitle, ServiceText::PasswordChangedText));
}

}  // namespace tessary::server
