#pragma once
// Where session tokens are kept: the desktop's Secret Service when one answers, otherwise
// a file in the data directory that only the user can read. Never the vault database.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/base/result.h"

namespace tessary {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Which store this is, as recorded in the vault: "keyring" or "file".
  virtual std::string kind() const = 0;
  virtual Result<void> save_token(const std::string& account, const std::string& token) = 0;
  // nullopt when no token is stored for the account.
  virtual Result<std::optional<std::string>> read_token(const std::string& account) = 0;
  // Deleting a token that is not there succeeds.
  virtual Result<void> delete_token(const std::string& account) = 0;
};

inline constexpr const char* kKeyringStore = "keyring";
inline constexpr const char* kFileStore = "file";

// The Secret Service (through libsecret); fails when no service answers on the session bus.
Result<std::unique_ptr<CredentialStore>> open_secret_service_store();
// The file `credentials.json` in data_dir, mode 0600, rewritten through a rename.
std::unique_ptr<CredentialStore> open_file_store(const std::filesystem::path& data_dir);

// The store to use for new tokens: the Secret Service when it answers, else the file.
std::unique_ptr<CredentialStore> open_credential_store(const std::filesystem::path& data_dir);
// The store named by a recorded kind; nullptr for an unknown kind.
std::unique_ptr<CredentialStore> open_credential_store(const std::string& kind,
                                                       const std::filesystem::path& data_dir);

}  // namespace tessary
