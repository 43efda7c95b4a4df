#pragma once
// The readable text of a library: Markdown a person can open in any editor. It is the
// prompts.md of every backup and the content of an export ("md" and "txt" are the same
// characters; the format only picks the file extension).

#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/store/vault_store.h"

namespace tessary {

inline constexpr const char* kExportFormatText = "导出格式应为 md 或 txt";

// The document for `rows` (taken in the order given, which load_entries makes ascending
// id order). Purged rows are always left out; a non-empty `ids` keeps only the rows whose
// id it names, in row order, not list order.
std::string render_readable_text(const std::vector<StoredEntry>& rows,
                                 const std::vector<std::string>& ids);

// Reads the owner's rows and renders them; a format other than "md" or "txt" is refused.
// The caller holds the store lock.
Result<std::string> readable_text(VaultStore& store, const std::string& owner,
                                  const std::vector<std::string>& ids, std::string_view format);

}  // namespace tessary
