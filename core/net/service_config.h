#pragma once
// Where the service is. The base URL is fixed when the program is built
// (TESSARY_SERVICE_URL); for development and tests the environment variable of the same name
// may replace it, and TESSARY_CA_FILE may add one trusted certificate. Verification is never
// turned off.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/base/result.h"
#include "core/net/http_client.h"

namespace tessary {

struct ServiceConfig {
  std::string service_url;  // an origin without a trailing slash
  std::optional<std::filesystem::path> ca_file;
};

// The base URL the program was built with.
const char* built_in_service_url();

// The service origin (no trailing slash) that links such as the downloads page hang off:
// the shared client's, which honours the development override, else the one built in.
std::string service_base_url(const HttpClient* client);

// Decides the configuration from the two environment values (null or empty when unset).
// The URL must be an https:// origin, or an http:// origin on a loopback address
// (127.0.0.0/8, [::1], localhost); anything else is refused with a text naming the value.
// A CA file must exist.
Result<ServiceConfig> resolve_service_config(const char* env_url, const char* env_ca_file);

// The shared client for the configuration in this process's environment; called once where
// AppState is created. Fails with the configuration's error text.
Result<std::shared_ptr<HttpClient>> make_service_client();

}  // namespace tessary
