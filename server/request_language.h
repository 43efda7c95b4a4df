#pragma once
// The language a request is answered in: the `lang` the program or a form passes ("zh" or
// "en"), else the browser's Accept-Language (by q-value, the first Chinese or English tag),
// else Chinese.

#include <string_view>

#include "core/base/user_texts.h"
#include "server/http_server.h"

namespace tessary::server {

Language language_of(const HttpRequest& req);

// The `lang` value that names `language` in links and forms ("zh", "en").
std::string_view language_code(Language language);

}  // namespace tessary::server
