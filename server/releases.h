#pragma once
// The releases folder that maintainers publish into: packages and signatures to download,
// and one release document per target and architecture, `<target>-<arch>.json` (for
// example `linux-x86_64.json`), in the updater's format.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"

namespace tessary::server {

class Releases {
 public:
  // An empty folder path means nothing is published.
  explicit Releases(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // The files offered for download, sorted; release documents and hidden files excluded.
  std::vector<std::string> files() const;
  // The path of a downloadable file, or nullopt for a name outside the folder's files.
  std::optional<std::filesystem::path> file(const std::string& name) const;
  // The folder's own downloads page (index.html) when it has one.
  std::optional<std::filesystem::path> index_page() const;

  // The release document for a device running `version`, or nullopt when nothing newer is
  // published. A target, architecture or version that is not plain fails.
  Result<std::optional<std::string>> update_for(const std::string& target, const std::string& arch,
                                                const std::string& version) const;

 private:
  std::filesystem::path folder_;
};

}  // namespace tessary::server
