#pragma once
// The six user preferences, stored as one compact JSON record under meta `settings`.

#include <string>
#include <string_view>

#include "core/base/json_writer.h"
#include "core/base/result.h"
#include "core/platform/platform.h"
#include "core/store/vault_store.h"

namespace tessary {

struct Settings {
  bool tray = true;
  std::string update_mode = "download";
  bool backup = true;
  std::string backup_dir;
  std::string theme = "system";
  std::string locale = "zh";

  bool operator==(const Settings&) const = default;
};

// Decodes a settings record: all six keys required with their JSON types; other keys are
// ignored. The error names the member at fault. The allowed values are not checked here.
Result<Settings> decode_settings(std::string_view json);

// The stored form: compact, keys in field order.
std::string write_settings_record(const Settings& s);
// The snapshot's form: keys in ascending byte order.
void write_settings_object(JsonWriter& w, const Settings& s);

// The stored settings, or the defaults when absent or unreadable (silently). Only a
// database error fails.
Result<Settings> read_settings(VaultStore& store);

// The `settings` action, store lock held: validates, stores, then applies the tray setting.
// `backup_dir` takes the payload's value only when it is empty or an absolute path to an
// existing folder reached through no symbolic link; otherwise the stored value stays.
Result<void> apply_settings(Platform& platform, VaultStore& store, std::string_view payload);

}  // namespace tessary
