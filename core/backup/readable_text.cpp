#include "core/backup/readable_text.h"

#include <unordered_set>

namespace tessary {

namespace {

void append_block(std::string& out, const Prompt& p) {
  out += "## ";
  const size_t title_start = out.size();
  out += p.title;
  for (size_t i = title_start; i < out.size(); ++i)
    if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
  out += "\n\n";
  if (p.deleted_at) out += "状态：回收站\n\n";
  if (p.conflict_of) out += "状态：冲突副本（保留待处理）\n\n";
  if (!p.tags.empty()) {
    out += "标签：";
    for (size_t i = 0; i < p.tags.size(); ++i) {
      if (i) out += ", ";
      out += p.tags[i];
    }
    out += "\n\n";
  }
  out += p.body;
  out += "\n\n---\n\n";
}

}  // namespace

std::string render_readable_text(const std::vector<StoredEntry>& rows,
                                 const std::vector<std::string>& ids) {
  const std::unordered_set<std::string_view> wanted(ids.begin(), ids.end());
  size_t estimate = 16;
  for (const auto& e : rows) estimate += e.prompt.body.size() + e.prompt.title.size() + 96;
  std::string out;
  out.reserve(estimate);
  out += "# Tessary\n\n";
  for (const auto& e : rows) {
    if (e.prompt.purged_at) continue;
    if (!wanted.empty() && !wanted.contains(e.prompt.id)) continue;
    append_block(out, e.prompt);
  }
  // A raw NUL makes editors take the whole file for binary data: show it as the symbol
  // for NUL instead (restore.json keeps the exact text).
  for (size_t at = out.find('\0'); at != std::string::npos; at = out.find('\0', at))
    out.replace(at, 1, "\xe2\x90\x80");  // U+2400
  return out;
}

Result<std::string> readable_text(VaultStore& store, const std::string& owner,
                                  const std::vector<std::string>& ids, std::string_view format) {
  std::vector<DamagedRow> damaged;  // the snapshot names them; the rest is exported
  TRY_ASSIGN(auto rows, store.load_entries(owner, damaged));
  if (format != "md" && format != "txt") return fail(kExportFormatText);
  return render_readable_text(rows, ids);
}

}  // namespace tessary
