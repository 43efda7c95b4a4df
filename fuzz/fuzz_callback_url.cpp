// The sign-in callback and the token exchange's answer over arbitrary text. The callback's
// pairs must come out as valid UTF-8 (they go into a JSON request body), and form encoding
// must round-trip valid text. The exchange reader must answer a session or an error.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/account/sign_in.h"
#include "core/base/json_strict.h"
#include "core/net/form_urlencoding.h"
#include "core/store/vault_store.h"

namespace {

bool is_valid_utf8(const std::string& text) {
  try {
    (void)tessary::Json(text).dump();
    return true;
  } catch (const tessary::Json::exception&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  if (auto pairs = tessary::read_callback_url(text)) {
    for (const auto& [name, value] : *pairs)
      if (!is_valid_utf8(name) || !is_valid_utf8(value)) std::abort();
  }
  if (is_valid_utf8(text) && tessary::form_urldecode(tessary::form_urlencode(text)) != text)
    std::abort();
  if (!is_valid_utf8(tessary::form_urldecode(text))) std::abort();

  // First line: one Set-Cookie value; the rest: the answer's body.
  size_t newline = text.find('\n');
  tessary::HttpResponse response;
  response.status = 200;
  response.set_cookies.push_back(text.substr(0, newline));
  response.body = newline == std::string::npos ? "" : text.substr(newline + 1);
  if (auto answer = tessary::read_exchange_answer(response)) {
    for (char c : answer->account_id)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') std::abort();
    if (answer->account_id.empty() || answer->account_id == tessary::kGuest) std::abort();
  }
  return 0;
}
