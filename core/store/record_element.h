#pragma once
// Reading a record out of a larger document that simdjson has already parsed (a backup's
// `prompts`), without writing it back to text first. Apart so that the many readers of
// prompt.h do not compile simdjson's header.

#include <simdjson.h>

#include "core/store/prompt.h"

namespace tessary {

// The rules of read_record over one element of a parsed document.
Result<Prompt> read_record_element(simdjson::dom::element element);

}  // namespace tessary
