#include "core/backup/readable_text.h"

#include <algorithm>
#include <cctype>

#include "core/platform/atomic_write.h"

namespace tessary {

namespace {

// Plain text: the title on a line of its own, status and tags lines under it, the body
// after a blank line, and a rule of its own between entries.
constexpr const char* kPlainRule = "\n\n========================================\n\n";

// Markdown: each body inside a fenced code block whose fence is longer than any run of
// backticks in it, so nothing in a body (an open fence or comment, a setext underline, a
// line ending of any kind) can end, start or hide an entry, and its text is shown as
// typed. Titles and tags are inline text: what would make markup of them is escaped.

size_t longest_backtick_run(const std::string& text) {
  size_t longest = 0, run = 0;
  for (char c : text) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

void append_markdown_body(std::string& out, const std::string& body) {
  const std::string fence(std::max<size_t>(3, longest_backtick_run(body) + 1), '`');
  out += fence;
  out += '\n';
  out += body;
  // A final CR would join this line ending into one CRLF and hide the body's last line end.
  out += body.ends_with('\r') ? "\n\n" : "\n";
  out += fence;
}

bool is_ascii_punctuation(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

// Whether the '&' at `at` starts what could read as an entity ("&amp;", "&#35;").
bool starts_entity(std::string_view text, size_t at) {
  size_t i = at + 1;
  while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '#'))
    ++i;
  return i > at + 1 && i < text.size() && text[i] == ';';
}

// Appends `text` as literal inline Markdown on one line: line ends become spaces; emphasis,
// code, links, raw HTML and entities are escaped; in a heading (`heading`), so is a trailing
// run of '#' that would be taken for its closing sequence.
void append_inline(std::string& out, std::string_view text, bool heading) {
  size_t closing = std::string_view::npos;  // the first '#' of a would-be closing sequence
  if (heading) {
    size_t end = text.find_last_not_of(" \t");
    if (end != std::string_view::npos && text[end] == '#') {
      size_t run = text.find_last_not_of('#', end);
      const size_t first = run == std::string_view::npos ? 0 : run + 1;
      const size_t lead = text.find_first_not_of(" \t");
      if (first == lead || text[first - 1] == ' ' || text[first - 1] == '\t') closing = first;
    }
  }
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      out += ' ';
      continue;
    }
    bool escape = false;
    switch (c) {
      case '*':
      case '_':
      case '`':
      case '[':
      case ']':
      case '<':
      case '~':
        escape = true;
        break;
      case '\\':
        escape = i + 1 == text.size() || is_ascii_punctuation(text[i + 1]);
        break;
      case '&':
        escape = starts_entity(text, i);
        break;
      case '#':
        escape = i == closing;
        break;
      default:
        break;
    }
    if (escape) out += '\\';
    out += c;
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
  if (plain) {
    const size_t title_start = out.size();
    out += p.title;
    for (size_t i = title_start; i < out.size(); ++i)
      if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
  } else {
    out += "## ";
    append_inline(out, p.title, true);
  }
  out += gap;
  if (p.deleted_at) (out += labels.trash) += gap;
  if (p.conflict_of) (out += labels.conflict) += gap;
  if (!p.tags.empty()) {
    out += labels.tags;
    for (size_t i = 0; i < p.tags.size(); ++i) {
      if (i) out += ", ";
      if (plain)
        out += p.tags[i];
      else
        append_inline(out, p.tags[i], false);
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
  return write_chosen_file(target, [&](const auto& append) -> Result<void> {
    // After the first failure the rest is only read past.
    Result<void> written = ok();
    std::vector<DamagedRow> damaged;  // the snapshot names them; the rest is exported
    TRY_VOID(store.for_each_row(owner, damaged, [&](VaultStore::LoadedRow&& row) {
      if (!written) return;
      text.add(row.entry);
      written = append(text.pending());
      text.pending().clear();
    }));
    TRY_VOID(written);
    return append(text.pending());  // the heading of an export with nothing in it
  });
}

}  // namespace tessary
