#pragma once
// The record rules the page applies as the user types, handed over once when it connects,
// so that the core stays their only home.

#include <string>

namespace tessary {

// {"tag_separators":[...],"limits":{"title":200,"body":50000,"tags":20,"tag":50}}: the
// characters between tags typed as one text, and the record limits.
std::string page_rules_json();

}  // namespace tessary
