#pragma once
// The session token of the signed-in account. It lives in the credential store (the
// desktop's Secret Service, or a private file), never in the vault database: the `session`
// meta value only marks that a session exists and names the store that holds its token
// ("keyring" or "file"), and is the empty text after a sign-out. Every read and write of
// the token goes through here.

#include <optional>
#include <string>

#include "core/base/result.h"
#include "core/store/vault_store.h"

namespace tessary {

// nullopt when no session was ever stored; the empty text after a sign-out. A mark whose
// token cannot be found reads as the empty token (the service then refuses it as expired).
Result<std::optional<std::string>> read_session_token(VaultStore& store, const std::string& owner);

// Stores the account's token in the credential store, then marks the session. When the
// store fails, nothing is marked and its error is returned.
Result<void> write_session_token(VaultStore& store, const std::string& owner,
                                 const std::string& token);

// Deletes the account's token from its store and leaves the empty mark.
Result<void> end_session(VaultStore& store, const std::string& owner);

// A vault written by an earlier build holds the token itself in `session`; this moves it
// into the credential store and leaves the mark. Copies made before (the migration and
// update copies of the database) are not touched.
Result<void> move_session_token_out_of_vault(VaultStore& store);

}  // namespace tessary
