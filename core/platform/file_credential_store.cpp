// Session tokens in a file only the user can read, for desktops without a Secret Service.
#include <fstream>
#include <iterator>
#include <mutex>

#include "core/base/json_strict.h"
#include "core/base/json_writer.h"
#include "core/platform/atomic_write.h"
#include "core/platform/credential_store.h"

namespace tessary {

namespace {

namespace fs = std::filesystem;

class FileStore : public CredentialStore {
 public:
  explicit FileStore(fs::path file) : file_(std::move(file)) {}
  std::string kind() const override { return kFileStore; }

  Result<void> save_token(const std::string& account, const std::string& token) override {
    std::lock_guard lock(mu_);
    TRY_ASSIGN(Json tokens, read_all());
    tokens[account] = token;
    return write_all(tokens);
  }

  Result<std::optional<std::string>> read_token(const std::string& account) override {
    std::lock_guard lock(mu_);
    TRY_ASSIGN(Json tokens, read_all());
    auto it = tokens.find(account);
    if (it == tokens.end() || !it->is_string()) return std::optional<std::string>();
    return std::optional<std::string>(it->get<std::string>());
  }

  Result<void> delete_token(const std::string& account) override {
    std::lock_guard lock(mu_);
    TRY_ASSIGN(Json tokens, read_all());
    if (!tokens.contains(account)) return ok();
    tokens.erase(account);
    return write_all(tokens);
  }

 private:
  Result<Json> read_all() {
    std::ifstream in(file_, std::ios::binary);
    if (!in) return Json::object();
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto parsed = parse_json(text);
    if (!parsed || !parsed->is_object())
      return fail(ErrorCode::CredentialFileDamaged, file_.string());
    return std::move(parsed).value();
  }

  // Never seen half-written, and never readable by others, not even for a moment. A
  // leftover from a process killed mid-write is cleared once it is surely stale.
  Result<void> write_all(const Json& tokens) {
    remove_stale_temporaries(file_, std::chrono::minutes(10));
    std::string text;
    JsonWriter w(text);
    w.begin_object();
    // A member that is no token reads as none (read_token), and is not written back.
    for (const auto& [account, token] : tokens.items())
      if (token.is_string()) w.key(account), w.string(token.get_ref<const std::string&>());
    w.end_object();
    return write_file_atomically(file_, text, kPrivateFileMode);
  }

  fs::path file_;
  std::mutex mu_;
};

}  // namespace

std::unique_ptr<CredentialStore> open_file_store(const fs::path& data_dir) {
  return std::make_unique<FileStore>(data_dir / "credentials.json");
}

std::unique_ptr<CredentialStore> open_credential_store(const fs::path& data_dir) {
  auto keyring = open_secret_service_store();
  if (keyring) return std::move(keyring).value();
  return open_file_store(data_dir);
}

std::unique_ptr<CredentialStore> open_credential_store(const std::string& kind,
                                                       const fs::path& data_dir) {
  if (kind == kFileStore) return open_file_store(data_dir);
  if (kind == kKeyringStore) {
    auto keyring = open_secret_service_store();
    if (keyring) return std::move(keyring).value();
  }
  return nullptr;
}

}  // namespace tessary
