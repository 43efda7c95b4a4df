#include "core/backup/readable_text.h"

#include "core/platform/atomic_write.h"

namespace tessary {

namespace {

// Plain text: the title on a line of its own, status and tags lines under it, the body
// after a blank line, and a rule of its own between entries.
constexpr const char* kPlainRule = "\n\n========================================\n\n";

// Appends `body` with a backslash before the '#' of each line that Markdown would take for
// a heading (up to three spaces, then '#').
void append_markdown_body(std::string& out, const std::string& body) {
  size_t line = 0;
  while (line <= body.size()) {
    size_t end = body.find('\n', line);
    if (end == std::string::npos) end = body.size();
    size_t hash = line;
    while (hash < end && hash - line < 3 && body[hash] == ' ') ++hash;
    if (hash < end && body[hash] == '#') {
      out.append(body, line, hash - line);
      out += '\\';
      out.append(body, hash, end - hash);
    } else {
      out.append(body, line, end - line);
    }
    if (end == body.size()) break;
    out += '\n';
    line = end + 1;
  }
}

struct Labels {
  const char* trash;
  const char* conflict;
  const char* tags;
};
constexpr Labels kChineseLabels = {"状态：回收站", "状态：冲突副本（保留待处理）", "标签："};
constexpr Labels kEnglishLabels = {"Status: trash", "Status: conflict copy (kept for review)",
                                   "Tags: "};

void append_block(std::string& out, const Prompt& p, TextFormat format, const Labels& labels) {
  const bool plain = format == TextFormat::Plain;
  const char* gap = plain ? "\n" : "\n\n";
  if (!plain) out += "## ";
  const size_t title_start = out.size();
  out += p.title;
  for (size_t i = title_start; i < out.size(); ++i)
    if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
  out += gap;
  if (p.deleted_at) (out += labels.trash) += gap;
  if (p.conflict_of) (out += labels.conflict) += gap;
  if (!p.tags.empty()) {
    out += labels.tags;
    for (size_t i = 0; i < p.tags.size(); ++i) {
      if (i) out += ", ";
      out += p.tags[i];
    }
    out += gap;
  }
  if (plain) {
    out += '\n';
    out += p.body;
    out += kPlainRule;
  } else {
    append_markdown_body(out, p.body);
    out += "\n\n---\n\n";
  }
}

// A raw NUL makes editors take the whole file for binary data: show it as the symbol for
// NUL instead (restore.json keeps the exact text).
void show_nuls(std::string& out, size_t from) {
  for (size_t at = out.find('\0', from); at != std::string::npos; at = out.find('\0', at))
    out.replace(at, 1, "\xe2\x90\x80");  // U+2400
}

const char* heading(TextFormat format) {
  return format == TextFormat::Plain ? "Tessary\n\n" : "# Tessary\n\n";
}

}  // namespace

ReadableTextStream::ReadableTextStream(const std::vector<std::string>& ids, TextFormat format,
                                       Language language, bool set_aside)
    : wanted_(ids.begin(), ids.end()), format_(format), language_(language), set_aside_(set_aside) {
  out_ += heading(format);
}

void ReadableTextStream::add(const StoredEntry& e) {
  if (e.prompt.purged_at) return;
  if (!wanted_.empty() && !wanted_.contains(e.prompt.id)) return;
  if (!set_aside_ && (e.prompt.deleted_at || e.prompt.conflict_of)) return;
  const size_t start = out_.size();
  append_block(out_, e.prompt, format_,
               language_ == Language::English ? kEnglishLabels : kChineseLabels);
  show_nuls(out_, start);
}

std::string render_readable_text(const std::vector<StoredEntry>& rows,
                                 const std::vector<std::string>& ids, TextFormat format,
                                 Language language) {
  const Labels& labels = language == Language::English ? kEnglishLabels : kChineseLabels;
  const std::unordered_set<std::string_view> wanted(ids.begin(), ids.end());
  size_t estimate = 16;
  for (const auto& e : rows) estimate += e.prompt.body.size() + e.prompt.title.size() + 96;
  std::string out;
  out.reserve(estimate);
  out += heading(format);
  for (const auto& e : rows) {
    if (e.prompt.purged_at) continue;
    if (!wanted.empty() && !wanted.contains(e.prompt.id)) continue;
    append_block(out, e.prompt, format, labels);
  }
  show_nuls(out, 0);
  return out;
}

Result<void> write_readable_text(VaultStore& store, const std::string& owner,
                                 const std::vector<std::string>& ids, std::string_view format,
                                 Language language, const std::filesystem::path& target,
                                 bool set_aside) {
  if (format != "md" && format != "txt") return fail(ErrorCode::ExportFormat);
  ReadableTextStream text(ids, format == "txt" ? TextFormat::Plain : TextFormat::Markdown, language,
                          set_aside);
  return write_file_atomically(target, [&](TemporaryFile& file) -> Result<void> {
    // After the first failure the rest is only read past.
    Result<void> written = ok();
    std::vector<DamagedRow> damaged;  // the snapshot names them; the rest is exported
    TRY_VOID(store.for_each_row(owner, damaged, [&](VaultStore::LoadedRow&& row) {
      if (!written) return;
      text.add(row.entry);
      written = file.append(text.pending());
      text.pending().clear();
    }));
    TRY_VOID(written);
    return file.append(text.pending());  // the heading of an export with nothing in it
  });
}

}  // namespace tessary
