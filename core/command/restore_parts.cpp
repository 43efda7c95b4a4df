/*
 * Feeds a large backup to vault() as a run of import calls, and finds the folder a restore's file
 * chooser opens in. The payload is parsed once, and its records are checked, then put back slice
 * by slice into the same document for each call. The first failing part ends the run.
 */
#include "core/command/restore_parts.h"

#include <system_error>

#include "core/backup/backups_root.h"
#include "core/backup/restore.h"
#include "core/base/json_strict.h"
#include "core/command/app_state.h"
#include "core/command/vault_command.h"
#include "core/store/prompt.h"
#include "core/store/settings.h"

namespace tessary {

Result<std::string> restore_in_parts(AppState& app, std::string_view payload,
                                     const RestoreProgress& progress) {
  auto parsed = parse_json(payload);
  // Anything that is not a large backup goes through unchanged; import says what is wrong.
  if (!parsed || !parsed->is_object() || !parsed->contains("prompts") ||
      !(*parsed)["prompts"].is_array() || (*parsed)["prompts"].size() <= kMaxRestoreRecords)
    return vault(app, "import", payload);

  Json& doc = *parsed;
  // Moving the array out leaves the document's other fields in place, so each part repeats them.
  const Json all = std::move(doc["prompts"]);
  for (const Json& item : all) {
    TRY_ASSIGN(Prompt p, read_record_object(item));
    if (!within_limits(p, /*check_tag_characters=*/false)) return fail(ErrorCode::InvalidRecord);
  }

  const size_t total = all.size();
  int64_t count = 0;
  int64_t part = 1;
  // With a bound of 10,000, 25,000 records go as [0, 10000), [10000, 20000) and [20000, 25000),
  // numbered 1 to 3.
  for (size_t start = 0; start < total; start += kMaxRestoreRecords, ++part) {
    const size_t end = std::min(total, start + kMaxRestoreRecords);
    doc["prompts"] = Json(all.begin() + static_cast<std::ptrdiff_t>(start),
                          all.begin() + static_cast<std::ptrdiff_t>(end));
    doc["part"] = part;
    auto answer = vault(app, "import", doc.dump());
    if (!answer) {
      // Nothing was restored before the first part, so its error passes unchanged; later, start is
      // the number of records already sent.
      if (start == 0) return answer;
      Error partly = fail(ErrorCode::PartlyRestored, answer.take_error());
      partly.values = {std::to_string(start), std::to_string(count)};
      return partly;
    }
    auto result = parse_json(*answer);
    if (result && result->contains("count") && (*result)["count"].is_number_integer())
      count += (*result)["count"].get<int64_t>();
    if (progress) progress(end, total);
  }
  return R"({"count":)" + std::to_string(count) + "}";
}

std::optional<std::filesystem::path> restore_chooser_folder(AppState& app) {
  std::filesystem::path root, own;
  {
    auto store = app.lock_store();
    if (!store) return std::nullopt;
    auto owner = (*store)->current_owner();
    auto settings = read_settings(**store);
    if (!owner || !settings) return std::nullopt;
    root = backups_root((*store)->data_dir(), *settings);
    own = root / *owner;
  }
  // The store lock is released by now, and a folder that cannot be examined counts as absent
  // instead of throwing.
  std::error_code failed;
  if (std::filesystem::is_directory(own, failed)) return own;
  if (std::filesystem::is_directory(root, failed)) return root;
  return std::nullopt;
}

}  // namespace tessary
