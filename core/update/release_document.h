#pragma once
// The update endpoint's answer: 204 for no update, 200 with a release document.

#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace tessary {

struct Release {
  std::string version;
  std::string notes;      // release notes shown before installing; may be empty
  std::string pub_date;   // may be empty
  std::string url;        // where the package is downloaded from
  std::string signature;  // the minisign signature file's text (already base64-decoded)
  std::string minimum_os_json = "{}";  // the `minimum_os` object as JSON text
  std::string document_json;           // the whole document, compact, for the page
};

// Reads the endpoint's answer. nullopt means "no update": status 204, or a document whose
// version is not newer than `running_version`. Any other status or a malformed document
// is an error with a clear text.
Result<std::optional<Release>> read_release(long status, std::string_view body,
                                            std::string_view running_version);

}  // namespace tessary
