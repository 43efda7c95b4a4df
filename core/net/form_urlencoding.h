#pragma once
// application/x-www-form-urlencoded, both ways: the sign-in page's `return` pair and the
// query of the sign-in callback.

#include <map>
#include <string>
#include <string_view>

namespace tessary {

// Letters, digits and * - . _ stay; a space becomes +; every other byte becomes %XX with
// upper-case hexadecimal digits.
std::string form_urlencode(std::string_view text);

// + becomes a space and %XX escapes are decoded; a % not followed by two hexadecimal digits
// stays as it is. Byte sequences that are not UTF-8 become U+FFFD, so the result is always
// valid UTF-8.
std::string form_urldecode(std::string_view text);

// The pairs of a query (without the leading ?), split on & and at the first =, each side
// decoded. Empty pieces are skipped; a piece without = is a name with an empty value. When a
// name repeats, the last pair wins.
std::map<std::string, std::string> form_urldecode_pairs(std::string_view query);

}  // namespace tessary
