#pragma once
// URLs read with libcurl's URL API, for the service base URL and the sign-in callback.

#include <string>
#include <string_view>

#include "core/base/result.h"

namespace tessary {

struct UrlParts {
  std::string scheme;  // in lower case
  std::string host;    // as written, escapes decoded
  std::string path;    // "/" when the URL has none
  std::string query;   // without the "?", not decoded
};

// Splits a URL; fails with libcurl's text. `any_scheme` also accepts schemes libcurl does not
// know (such as the deep-link scheme); otherwise only the ones it can fetch.
Result<UrlParts> parse_url(std::string_view text, bool any_scheme);

}  // namespace tessary
