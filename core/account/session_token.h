#pragma once
// The session token of the signed-in account. Every read and write of it goes through here,
// so that where it is kept can change without touching sign-in, sign-out or sync.

#include <optional>
#include <string>

#include "core/base/result.h"
#include "core/store/vault_store.h"

namespace tessary {

// nullopt when no session was ever stored; the empty text after a sign-out.
Result<std::optional<std::string>> read_session_token(VaultStore& store);

// Stores the token; the empty text ends the session.
Result<void> write_session_token(VaultStore& store, const std::string& token);

}  // namespace tessary
