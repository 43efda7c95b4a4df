// Session tokens in the Windows Credential Manager: one generic credential per account,
// kept for this user on this machine (never roamed).
#include <windows.h>
#include <wincred.h>

#include "core/platform/credential_store.h"
#include "core/platform/windows/win_text.h"

namespace tessary {

namespace {

// The account is part of the target name, so each account has an entry of its own, and saving,
// reading and deleting all meet at the same one.
std::wstring target_of(const std::string& account) {
  return L"Tessary/session/" + windows::wide(account);
}

// Whatever goes wrong besides a missing entry is reported as the keyring being unavailable, with
// the system's text.
Error keyring_error(DWORD code) {
  return fail(ErrorCode::KeyringUnavailable, windows::win_error(code));
}

class CredentialManagerStore : public CredentialStore {
 public:
  std::string kind() const override { return kKeyringStore; }

  Result<void> save_token(const std::string& account, const std::string& token) override {
    // The credential holds bare pointers, so these strings must live until CredWriteW returns.
    std::wstring target = target_of(account);
    std::wstring user = windows::wide(account);
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.UserName = user.data();
    // The blob is counted bytes without a terminator; read_token relies on this size.
    credential.CredentialBlobSize = static_cast<DWORD>(token.size());
    credential.CredentialBlob = reinterpret_cast<BYTE*>(const_cast<char*>(token.data()));
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    // An entry with the same target and type is overwritten, so saving again replaces the old
    // token.
    if (!::CredWriteW(&credential, 0)) return keyring_error(::GetLastError());
    return ok();
  }

  Result<std::optional<std::string>> read_token(const std::string& account) override {
    PCREDENTIALW found = nullptr;
    if (!::CredReadW(target_of(account).c_str(), CRED_TYPE_GENERIC, 0, &found)) {
      const DWORD code = ::GetLastError();
      // No entry is a normal answer, an empty optional, which the caller can tell from a store
      // that failed.
      if (code == ERROR_NOT_FOUND) return std::optional<std::string>();
      return keyring_error(code);
    }
    // Copied by length before CredFree, which releases the blob along with the structure.
    std::string token(reinterpret_cast<const char*>(found->CredentialBlob),
                      found->CredentialBlobSize);
    ::CredFree(found);
    return std::optional<std::string>(std::move(token));
  }

  // Deleting a token that is not there succeeds, so the call can be repeated.
  Result<void> delete_token(const std::string& account) override {
    if (!::CredDeleteW(target_of(account).c_str(), CRED_TYPE_GENERIC, 0) &&
        ::GetLastError() != ERROR_NOT_FOUND)
      return keyring_error(::GetLastError());
    return ok();
  }
};

}  // namespace

// Every Windows session has a Credential Manager: it always answers.
Result<std::unique_ptr<CredentialStore>> open_secret_service_store() {
  return std::unique_ptr<CredentialStore>(new CredentialManagerStore());
}

}  // namespace tessary
