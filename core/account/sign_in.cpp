#include "core/account/sign_in.h"

#include <charconv>
#include <chrono>
#include <exception>
#include <mutex>

#include "core/account/session_token.h"
#include "core/base/json_strict.h"
#include "core/base/json_writer.h"
#include "core/base/uuid.h"
#include "core/net/form_urlencoding.h"
#include "core/net/url_parts.h"

namespace tessary {

namespace {

constexpr const char* kCallbackScheme = "mirabo";
constexpr std::string_view kSessionCookie = "mirabo_session=";

// libcurl is lenient where standard URL syntax is not: it takes "mirabo:/auth" and
// "mirabo:///auth" as having the host "auth", decodes escapes in the host, drops a user or
// an empty port, and resolves "auth/x/.." to "auth/". The callback must be written exactly
// as "://auth", then nothing or "/", then the query or fragment.
bool is_literal_callback(std::string_view url) {
  std::string_view rest = url.substr(url.find(':') + 1);
  if (!rest.starts_with("//auth")) return false;
  rest.remove_prefix(6);
  std::string_view path = rest.substr(0, rest.find_first_of("?#"));
  return path.empty() || path == "/";
}

bool is_visible_ascii(std::string_view text) {
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 32 || b > 126)) return false;
  }
  return true;
}

bool is_account_id(const std::string& id) {
  // The identifier names a partition of the vault: it may be neither empty nor the guest's.
  if (id.empty() || id == kGuest) return false;
  for (char c : id) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '-') return false;
  }
  return true;
}

}  // namespace

std::string sign_in_url(const std::string& service_url, const SignInPage& page) {
  return service_url + "/login/?return=" +
         form_urlencode(std::string(kCallbackScheme) + "://auth?state=" + page.state) +
         "&challenge=" + form_urlencode(page.challenge) + "&lang=" + form_urlencode(page.language);
}

Result<std::map<std::string, std::string>> read_callback_url(std::string_view url) {
  TRY_ASSIGN(UrlParts parts, parse_url(url, true));
  if (parts.scheme != kCallbackScheme || parts.host != "auth" || parts.path != "/" ||
      !is_literal_callback(url))
    return fail(ErrorCode::BadCallback);
  return form_urldecode_pairs(parts.query);
}

Result<ExchangeAnswer> read_exchange_answer(const HttpResponse& response) {
  if (response.status < 200 || response.status > 299) return fail(ErrorCode::ExchangeRefused);

  ExchangeAnswer answer;
  bool found = false;
  for (const auto& value : response.set_cookies) {
    if (!is_visible_ascii(value) || !std::string_view(value).starts_with(kSessionCookie)) continue;
    std::string_view rest = std::string_view(value).substr(kSessionCookie.size());
    answer.session = std::string(rest.substr(0, rest.find(';')));
    found = true;
    break;
  }
  if (!found) return fail(ErrorCode::NoSessionCookie);

  TRY_ASSIGN(Json body, parse_json(response.body));
  const Json* user = nullptr;
  if (body.is_object()) {
    auto it = body.find("user");
    if (it != body.end() && it->is_object()) user = &*it;
  }
  if (!user) return fail(ErrorCode::NoAccount);
  auto id = user->find("id");
  if (id == user->end() || !id->is_string()) return fail(ErrorCode::NoAccount);
  answer.account_id = id->get<std::string>();
  if (!is_account_id(answer.account_id)) return fail(ErrorCode::BadAccountId);
  answer.user_json = user->dump();
  return answer;
}

}  // namespace tessary
