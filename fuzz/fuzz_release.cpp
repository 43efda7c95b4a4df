// The update endpoint's answer and the signature it carries, over arbitrary text: the
// reader answers no update, a release or an error, and the verifier refuses anything not
// signed by the trusted key (the fuzzer holds no secret key, so nothing may verify).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/net/http_client.h"
#include "core/update/minisign.h"
#include "core/update/release_document.h"
#include "core/update/semantic_version.h"

namespace {

// A real public key whose secret nobody here has.
constexpr const char* kPublicKey =
    "untrusted comment: minisign public key C45EFBA0CE55F524\n"
    "RWQk9VXOoPtexLWixSPxdRePI5oTGHnTaRBzy4vYTPxvHvE/R/ddEUyN\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The HTTP client never hands over a longer answer.
  if (size > tessary::kDefaultMaxBodyBytes) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto release = tessary::read_release(200, text, "0.2.0");
  if (release && *release) {
    const tessary::Release& r = **release;
    auto offered = tessary::parse_semantic_version(r.version);
    if (!offered ||
        tessary::compare_versions(*offered, *tessary::parse_semantic_version("0.2.0")) <= 0)
      std::abort();
    if (r.url.empty()) std::abort();
    if (tessary::verify_minisign("package", r.signature, kPublicKey, r.version)) std::abort();
  }
  // The signature file on its own, as the verifier reads it.
  if (tessary::verify_minisign("package", text, kPublicKey, "0.3.0")) std::abort();
  return 0;
}
