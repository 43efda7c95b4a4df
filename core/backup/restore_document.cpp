#include "core/backup/restore_document.h"

#include "core/base/json_writer.h"

namespace tessary {

namespace {

// Appends one JSON string literal; a fresh writer has no comma pending.
void quoted(std::string& out, std::string_view s) { JsonWriter(out).string(s); }

void member(std::string& out, std::string_view indent, std::string_view name) {
  out += indent;
  quoted(out, name);
  out += ": ";
}

void optional_value(std::string& out, const std::optional<std::string>& s) {
  if (s)
    quoted(out, *s);
  else
    out += "null";
}

void append_record(std::string& out, const Prompt& p) {
  constexpr std::string_view in = "      ";
  out += "    {\n";
  member(out, in, "body"), quoted(out, p.body), out += ",\n";
  member(out, in, "conflict_of"), optional_value(out, p.conflict_of), out += ",\n";
  member(out, in, "created_at"), quoted(out, p.created_at), out += ",\n";
  member(out, in, "deleted_at"), optional_value(out, p.deleted_at), out += ",\n";
  member(out, in, "id"), quoted(out, p.id), out += ",\n";
  member(out, in, "last_used_at"), optional_value(out, p.last_used_at), out += ",\n";
  member(out, in, "purged_at"), optional_value(out, p.purged_at), out += ",\n";
  member(out, in, "revision"), out += std::to_string(p.revision), out += ",\n";
  member(out, in, "tags");
  if (p.tags.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (size_t i = 0; i < p.tags.size(); ++i) {
      if (i) out += ",\n";
      out += "        ";
      quoted(out, p.tags[i]);
    }
    out += "\n      ]";
  }
  out += ",\n";
  member(out, in, "title"), quoted(out, p.title), out += ",\n";
  member(out, in, "updated_at"), quoted(out, p.updated_at), out += "\n";
  out += "    }";
}

}  // namespace

std::string write_restore_document(const std::vector<StoredEntry>& rows,
                                   std::string_view created_at) {
  size_t estimate = 128;
  for (const auto& e : rows) estimate += e.prompt.body.size() + e.prompt.title.size() + 512;
  std::string out;
  out.reserve(estimate);
  out += "{\n";
  member(out, "  ", "created_at"), quoted(out, created_at), out += ",\n";
  member(out, "  ", "format"), quoted(out, kBackupFormat), out += ",\n";
  member(out, "  ", "prompts");
  bool first = true;
  for (const auto& e : rows) {
    if (e.prompt.purged_at) continue;
    out += first ? "[\n" : ",\n";
    first = false;
    append_record(out, e.prompt);
  }
  out += first ? "[]" : "\n  ]";
  out += ",\n";
  member(out, "  ", "version"), out += std::to_string(kBackupVersion), out += "\n";
  out += "}";
  return out;
}

}  // namespace tessary
