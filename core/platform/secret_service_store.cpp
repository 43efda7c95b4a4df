// Session tokens in the Secret Service (GNOME Keyring, KWallet, KeePassXC ...).
#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>

#include "core/platform/credential_store.h"

namespace tessary {

namespace {

// The schema is static because callers receive a pointer to it. With SECRET_SCHEMA_NONE its name
// takes part in matching, so changing the name or an attribute would leave tokens already stored
// unfound. The null entry ends the attribute list.
const SecretSchema* token_schema() {
  static const SecretSchema schema = {
      "app.tessary.Tessary.Session",
      SECRET_SCHEMA_NONE,
      {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

constexpr const char* kApplication = "Tessary";

// The keyring's own message, prefixed so that the user knows which store failed.
Error keyring_error(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return fail(ErrorCode::KeyringUnavailable, text);
}

class SecretServiceStore : public CredentialStore {
 public:
  std::string kind() const override { return kKeyringStore; }

  Result<void> save_token(const std::string& account, const std::string& token) override {
    GError* error = nullptr;
    // Application and account together identify the item, so saving again for the same account
    // replaces its token. The trailing null ends the attribute list.
    gboolean stored = secret_password_store_sync(
        token_schema(), SECRET_COLLECTION_DEFAULT, "Tessary", token.c_str(), nullptr, &error,
        "application", kApplication, "account", account.c_str(), nullptr);
    if (!stored || error) return keyring_error(error);
    return ok();
  }

  Result<std::optional<std::string>> read_token(const std::string& account) override {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(token_schema(), nullptr, &error, "application",
                                                kApplication, "account", account.c_str(),
                                                nullptr);
    // A null secret has two meanings, so the error is tested first: with an error the lookup
    // failed, without one the account simply has no token.
    if (error) return keyring_error(error);
    if (!secret) return std::optional<std::string>();
    std::string token = secret;
    // The string holds its own copy by now; libsecret's buffer has to go back through its own free
    // function.
    secret_password_free(secret);
    return std::optional<std::string>(std::move(token));
  }

  Result<void> delete_token(const std::string& account) override {
    GError* error = nullptr;
    // The boolean result is false also when nothing matched, so only `error` counts as failure and
    // deleting an absent token succeeds.
    secret_password_clear_sync(token_schema(), nullptr, &error, "application", kApplication,
                               "account", account.c_str(), nullptr);
    if (error) return keyring_error(error);
    return ok();
  }
};

// True when a session bus is there to ask. Without one, GLib would try to start a bus of
// its own (autolaunch) and a keyring daemon with it, which prompts for a password.
bool has_session_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  // The fallback is the socket `bus` in the runtime folder, for example /run/user/1000/bus. The
  // error_code overload makes an unreadable path count as no bus instead of throwing.
  return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

}  // namespace

// Checks for the bus before any libsecret call, then connects once so that an unreachable service
// fails here and not at the first token. The proxy is released at once, since the store's password
// calls find the service themselves.
Result<std::unique_ptr<CredentialStore>> open_secret_service_store() {
  if (!has_session_bus()) return fail(ErrorCode::KeyringUnavailable, "no session bus");
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!service) return keyring_error(error);
  g_object_unref(service);
  return std::unique_ptr<CredentialStore>(new SecretServiceStore());
}

}  // namespace tessary
