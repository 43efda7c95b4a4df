/*
 * Serves downloads and update answers from one flat folder on disk, read afresh on each call, so
 * newly published files show without a restart. A name that comes from a request must pass
 * `plain_name` before it is joined to the folder path, which keeps separators and a leading dot
 * out of it. An update query then parses the matching release document and compares its version
 * with the one the device runs.
 */
#include "server/releases.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/base/json_strict.h"
#include "core/update/semantic_version.h"

namespace tessary::server {

namespace fs = std::filesystem;

namespace {

// Names that stay inside the folder: no separators, no leading dot.
bool plain_name(const std::string& name, bool allow_dots) {
  // The first-character test also refuses "..", which the character set below would let through
  // when dots are allowed.
  if (name.empty() || name.size() > 200 || name[0] == '.') return false;
  return std::all_of(name.begin(), name.end(), [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || (allow_dots && (c == '.' || c == '+'));
  });
}

// A dash anywhere in the name is enough: "linux-x86_64.json" counts, "notes.json" does not and
// stays in the download list.
bool is_release_document(const std::string& name) {
  return name.ends_with(".json") && name.find('-') != std::string::npos;
}

}  // namespace

std::vector<std::string> Releases::files() const {
  std::vector<std::string> out;
  if (folder_.empty()) return out;
  std::error_code ec;
  // With an error code passed, a folder that cannot be opened gives an empty list instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(folder_, ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file(ec) && plain_name(name, true) && !is_release_document(name) &&
        name != "index.html")
      out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<fs::path> Releases::file(const std::string& name) const {
  if (folder_.empty() || !plain_name(name, true)) return std::nullopt;
  fs::path p = folder_ / name;
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  return p;
}

std::optional<fs::path> Releases::index_page() const {
  if (folder_.empty()) return std::nullopt;
  fs::path p = folder_ / "index.html";
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  return p;
}

Result<std::optional<std::string>> Releases::update_for(const std::string& target,
                                                        const std::string& arch,
                                                        const std::string& version) const {
  if (!plain_name(target, false) || !plain_name(arch, false)) return fail("未知的系统或架构");
  auto running = parse_semantic_version(version);
  if (!running) return fail("版本号无效：" + version);
  // The arguments are checked before this, so a malformed version fails even when nothing is
  // published.
  if (folder_.empty()) return std::optional<std::string>();
  std::ifstream in(folder_ / (target + "-" + arch + ".json"), std::ios::binary);
  // A document that cannot be opened means nothing is published for this pair; one that opens but
  // does not parse is an error below.
  if (!in) return std::optional<std::string>();
  std::ostringstream text;
  text << in.rdbuf();
  auto doc = parse_json(text.str());
  if (!doc || !doc->is_object()) return fail("发布文件无法读取");
  auto v = doc->find("version");
  if (v == doc->end() || !v->is_string()) return fail("发布文件缺少 version");
  auto offered = parse_semantic_version(v->get<std::string>());
  if (!offered) return fail("发布文件的版本号无效");
  // Only a strictly newer version is offered: running 1.2.0 with 1.2.0 published answers nullopt.
  if (compare_versions(*offered, *running) <= 0) return std::optional<std::string>();
  return std::optional<std::string>(doc->dump());
}

}  // namespace tessary::server
