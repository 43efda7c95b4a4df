#pragma once
// The readable text of a library, a person can open in any editor: Markdown for the
// prompts.md of every backup and the "md" export, plain text (no Markdown marks, bodies
// exactly as stored) for the "txt" export.

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/base/result.h"
#include "core/store/vault_store.h"

namespace tessary {

enum class TextFormat { Markdown, Plain };

// The document for `rows` (taken in the order given, which load_entries makes ascending
// id order). Purged rows are always left out; a non-empty `ids` keeps only the rows whose
// id it names, in row order, not list order. In Markdown each entry is a heading, its
// status and tags lines and its body in a fenced code block that no text can close, with
// the title and tags escaped where they would turn into markup: a CommonMark viewer shows
// one heading per entry and each body whole, as typed.
// `language` is that of the labels (status, tags); backups keep them Chinese.
std::string render_readable_text(const std::vector<StoredEntry>& rows,
                                 const std::vector<std::string>& ids,
                                 TextFormat format = TextFormat::Markdown,
                                 Language language = Language::Chinese);

// The same document built as the rows are read: add() them one at a time in that order,
// and take what pending() holds away (write it, clear it) whenever convenient. Together
// the pieces are render_readable_text's text, byte for byte. `ids` must outlive it.
class ReadableTextStream {
 public:
  // `set_aside` false leaves out the entries in the trash and the conflict copies.
  explicit ReadableTextStream(const std::vector<std::string>& ids,
                              TextFormat format = TextFormat::Markdown,
                              Language language = Language::Chinese, bool set_aside = true);
  void add(const StoredEntry& e);
  std::string& pending() { return out_; }

 private:
  std::unordered_set<std::string_view> wanted_;
  TextFormat format_;
  Language language_;
  bool set_aside_;
  std::string out_;
};

// Writes the owner's rows rendered to `target` as they are read, through
// write_chosen_file (a failure leaves a file target as it was; a pipe or a terminal is
// written to directly); a format other than "md" or "txt" is refused. `set_aside` as for
// ReadableTextStream. The caller holds the store lock.
Result<void> write_readable_text(VaultStore& store, const std::string& owner,
                                 const std::vector<std::string>& ids, std::string_view format,
                                 Language language, const std::filesystem::path& target,
                                 bool set_aside = true);

}  // namespace tessary
