#pragma once
// The PostgreSQL address and its password kept apart: an address on the command line is
// visible to every local user through `ps`, so the password comes from a file or from the
// PGPASSWORD environment variable (which libpq reads itself) and joins the address only
// inside the process.

#include <string>
#include <string_view>

#include "core/base/result.h"

namespace tessary::server {

// Whether a postgresql:// address names a password: in its user part (user:password@host)
// or as a `password` parameter.
bool url_carries_password(std::string_view url);

// `url` with `password` added as its percent-encoded `password` parameter.
std::string url_with_password(const std::string& url, std::string_view password);

// The first line of the file at `path` (without its line ending); an empty one is refused.
Result<std::string> read_password_file(const std::string& path);

}  // namespace tessary::server
