/*
 * Wraps libcurl's URL parser so that the handle and the strings it allocates are freed on each
 * return path, and callers see only std::string copies.
 */
#include "core/net/url_parts.h"

#include <curl/curl.h>

#include <memory>

namespace tessary {

namespace {

std::string part_of(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  // A part the URL lacks comes back empty, so callers cannot tell it from one that is present but
  // empty.
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text) return {};
  std::string out = text;
  curl_free(text);
  return out;
}

}  // namespace

Result<UrlParts> parse_url(std::string_view text, bool any_scheme) {
  // libcurl reads a C string: an embedded NUL would hide the rest of the text.
  if (text.find('\0') != std::string_view::npos)
    return fail(curl_url_strerror(CURLUE_MALFORMED_INPUT));
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url) return fail(curl_url_strerror(CURLUE_OUT_OF_MEMORY));
  // A string_view need not end in NUL, which curl_url_set needs.
  const std::string copy(text);
  CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, copy.c_str(),
                              any_scheme ? CURLU_NON_SUPPORT_SCHEME : 0);
  if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
  return UrlParts{part_of(url.get(), CURLUPART_SCHEME), part_of(url.get(), CURLUPART_HOST),
                  part_of(url.get(), CURLUPART_PATH), part_of(url.get(), CURLUPART_QUERY)};
}

}  // namespace tessary
