#pragma once
// The readable text of a library, a person can open in any editor: Markdown for the
// prompts.md of every backup and the "md" export, plain text (no Markdown marks, bodies
// exactly as stored) for the "txt" export.

#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/store/vault_store.h"

namespace tessary {

enum class TextFormat { Markdown, Plain };

// The document for `rows` (taken in the order given, which load_entries makes ascending
// id order). Purged rows are always left out; a non-empty `ids` keeps only the rows whose
// id it names, in row order, not list order. In Markdown a body line that would read as a
// heading gets a backslash before its first '#', so that only entries make headings.
// `language` is that of the labels (status, tags); backups keep them Chinese.
std::string render_readable_text(const std::vector<StoredEntry>& rows,
                                 const std::vector<std::string>& ids,
                                 TextFormat format = TextFormat::Markdown,
                                 Language language = Language::Chinese);

// Reads the owner's rows and renders them; a format other than "md" or "txt" is refused.
// The caller holds the store lock.
Result<std::string> readable_text(VaultStore& store, const std::string& owner,
                                  const std::vector<std::string>& ids, std::string_view format,
                                  Language language = Language::Chinese);

}  // namespace tessary
