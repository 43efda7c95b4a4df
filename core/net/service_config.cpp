/*
 * Decides which service address the HTTP client talks to. make_service_client reads the two
 * environment values and hands them to resolve_service_config, which takes the override or the
 * built-in address and checks it as a bare origin before a client is made. The loopback test runs
 * on the host that parse_url extracted, not on the raw text.
 */
#include "core/net/service_config.h"

#include <cctype>
#include <cstdlib>

#include "core/net/url_parts.h"

#ifndef TESSARY_BUILT_IN_SERVICE_URL
#define TESSARY_BUILT_IN_SERVICE_URL "https://tessary.app"
#endif

namespace tessary {

namespace {

// Four decimal parts of 0-255 without leading zeros (as inet_pton reads them), the first 127.
bool is_ipv4_loopback(const std::string& host) {
  int parts = 0, first = -1;
  size_t i = 0;
  while (i <= host.size()) {
    size_t end = host.find('.', i);
    if (end == std::string::npos) end = host.size();
    const std::string part = host.substr(i, end - i);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    for (char c : part)
      if (c < '0' || c > '9') return false;
    // At most three digits get this far, so stoi cannot throw.
    const int value = std::stoi(part);
    if (value > 255) return false;
    if (parts == 0) first = value;
    ++parts;
    i = end + 1;
  }
  return parts == 4 && first == 127;
}

bool is_loopback_host(std::string host) {
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (host == "localhost" || host == "[::1]") return true;
  return is_ipv4_loopback(host);
}

// An origin: scheme, host and an optional port; no user, path, query, fragment or
// trailing slash. http only on a loopback address, and only when allowed.
bool is_acceptable_origin(const std::string& text, bool allow_loopback_http) {
  size_t authority = text.find("://");
  if (authority == std::string::npos) return false;
  if (text.find_first_of("/?#@\\ ", authority + 3) != std::string::npos) return false;
  auto url = parse_url(text, false);
  if (!url || url->host.empty()) return false;
  if (url->scheme == "https") return true;
  return url->scheme == "http" && allow_loopback_http && is_loopback_host(url->host);
}

}  // namespace

const char* built_in_service_url() { return TESSARY_BUILT_IN_SERVICE_URL; }

Result<ServiceConfig> resolve_service_config(const char* env_url, const char* env_ca_file) {
  ServiceConfig config;
  const bool from_environment = env_url && *env_url;
  config.service_url = from_environment ? env_url : built_in_service_url();
  // The flag doubles as the permission for loopback http: a built-in http address is refused even
  // on localhost.
  if (!is_acceptable_origin(config.service_url, from_environment))
    return fail(ErrorCode::BadServiceUrl, config.service_url);
  if (env_ca_file && *env_ca_file) {
    std::error_code ec;
    // With an error_code, a path that cannot be examined is refused instead of throwing.
    if (!std::filesystem::is_regular_file(env_ca_file, ec))
      return fail(ErrorCode::MissingCaFile, env_ca_file);
    config.ca_file = std::filesystem::path(env_ca_file);
  }
  return config;
}

std::string service_base_url(const HttpClient* client) {
  return client ? client->service_url() : built_in_service_url();
}

Result<std::shared_ptr<HttpClient>> make_service_client() {
  TRY_ASSIGN(ServiceConfig config, resolve_service_config(std::getenv("TESSARY_SERVICE_URL"),
                                                          std::getenv("TESSARY_CA_FILE")));
  return std::make_shared<HttpClient>(
      HttpClientOptions{std::move(config.service_url), std::move(config.ca_file)});
}

}  // namespace tessary
