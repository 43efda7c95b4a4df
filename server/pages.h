#pragma once
// The service's own HTML: the sign-in, sign-up and password pages, the downloads page and
// short messages. Plain server-rendered pages with one stylesheet from this service and no
// script; every text from a request or the releases folder is escaped.

#include <string>
#include <string_view>
#include <vector>

#include "core/base/user_texts.h"

namespace tessary::server {

// The policy sent with every page: nothing from elsewhere, no script, forms may post here and
// follow the sign-in redirect into the program.
inline constexpr const char* kPagePolicy =
    "default-src 'none'; style-src 'self'; img-src 'self'; form-action 'self' mirabo:; "
    "frame-ancestors 'none'; base-uri 'none'";

std::string html_escape(std::string_view text);

struct FormPage {
  std::string return_to;  // the program's return address, or empty
  std::string challenge;  // the program's sign-in challenge, carried to the token
  std::string csrf;
  std::string email;   // to fill the field again after a failure
  std::string error;   // shown above the form, or empty
  std::string notice;  // a neutral line above the form, or empty
  bool signup_open = true;
  Language language = Language::Chinese;  // of the page, carried through its form and links
};

std::string sign_in_page(const FormPage& page);
std::string sign_up_page(const FormPage& page);
std::string password_page(const FormPage& page);
// A page with a heading, a paragraph and, when `link` is given, one link.
std::string message_page(Language language, std::string_view title, std::string_view text,
                         std::string_view link = {}, std::string_view link_text = {});
std::string downloads_page(Language language, const std::vector<std::string>& files);

extern const char* const kStylesheet;

}  // namespace tessary::server
