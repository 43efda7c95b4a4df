/*
 * Builds one JSON object from the same separator and limit constants that the record checks in
 * prompt.cpp use, so a changed constant reaches the page without a second edit.
 */
#include "core/store/page_rules.h"

#include "core/base/json_writer.h"
#include "core/store/record_limits.h"
#include "core/store/tag_separators.h"

namespace tessary {

std::string page_rules_json() {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("tag_separators"), w.begin_array();
  for (std::string_view separator : kTagSeparators) w.string(separator);
  w.end_array();
  w.key("limits"), w.begin_object();
  w.key("title"), w.integer(kMaxTitleLength);
  w.key("body"), w.integer(kMaxBodyLength);
  w.key("tags"), w.integer(kMaxTagCount);
  w.key("tag"), w.integer(kMaxTagLength);
  w.end_object();
  w.end_object();
  return out;
}

}  // namespace tessary
