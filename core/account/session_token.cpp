/*
 * Splits a session between two places: the token goes to a credential store, and the vault's
 * `session` value records which kind of store took it. Reading and ending follow that recorded
 * kind, while writing opens a store without naming one and records what it got. A value of neither
 * kind is itself the token, which the move passes through the ordinary write.
 */
#include "core/account/session_token.h"

#include "core/platform/credential_store.h"

namespace tessary {

namespace {

bool is_store_mark(const std::string& mark) { return mark == kKeyringStore || mark == kFileStore; }

}  // namespace

Result<std::optional<std::string>> read_session_token(VaultStore& store, const std::string& owner) {
  TRY_ASSIGN(auto mark, store.meta_get("session"));
  if (!mark || mark->empty()) return mark;
  // Not a mark: a token left by an earlier build, which the next start moves out.
  if (!is_store_mark(*mark)) return mark;
  auto credentials = open_credential_store(*mark, store.data_dir());
  if (!credentials) return std::optional<std::string>("");
  TRY_ASSIGN(auto token, credentials->read_token(owner));
  return std::optional<std::string>(token.value_or(""));
}

Result<void> write_session_token(VaultStore& store, const std::string& owner,
                                 const std::string& token) {
  auto credentials = open_credential_store(store.data_dir());
  TRY_VOID(credentials->save_token(owner, token));
  // The mark comes last: during a move this value still holds the token, which must survive a
  // failed save_token.
  return store.meta_set("session", credentials->kind());
}

Result<void> end_session(VaultStore& store, const std::string& owner) {
  TRY_ASSIGN(auto mark, store.meta_get("session"));
  if (mark && is_store_mark(*mark)) {
    if (auto credentials = open_credential_store(*mark, store.data_dir()))
      TRY_VOID(credentials->delete_token(owner));
  }
  // A failed delete_token returns before this, so the mark still names the store for another
  // attempt.
  return store.meta_set("session", "");
}

Result<void> move_session_token_out_of_vault(VaultStore& store) {
  TRY_ASSIGN(auto mark, store.meta_get("session"));
  if (!mark || mark->empty() || is_store_mark(*mark)) return ok();
  TRY_ASSIGN(std::string owner, store.current_owner());
  return write_session_token(store, owner, *mark);
}

}  // namespace tessary
