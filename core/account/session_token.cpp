#include "core/account/session_token.h"

namespace tessary {

Result<std::optional<std::string>> read_session_token(VaultStore& store) {
  return store.meta_get("session");
}

Result<void> write_session_token(VaultStore& store, const std::string& token) {
  return store.meta_set("session", token);
}

}  // namespace tessary
