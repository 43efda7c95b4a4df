/*
 * Turns the update endpoint's status and body into a release to offer, no release, or an error.
 * The status is settled first, then the JSON members are read and the signature is decoded, and
 * only then are the versions compared, so a malformed document is an error even when its version
 * is old.
 */
#include "core/update/release_document.h"

#include "core/base/json_strict.h"
#include "core/update/minisign.h"
#include "core/update/semantic_version.h"

namespace tessary {

namespace {

// A missing member and a null one count as the same: an error if required, otherwise an empty
// string. A required member that is present but empty passes.
Result<std::string> text_member(const Json& doc, const char* key, bool required) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) {
    if (required) return fail(ErrorCode::UpdateInfoMissing, key);
    return std::string();
  }
  if (!it->is_string()) return fail(ErrorCode::UpdateInfoInvalid, key);
  return it->get<std::string>();
}

}  // namespace

Result<std::optional<Release>> read_release(long status, std::string_view body,
                                            std::string_view running_version) {
  if (status == 204) return std::optional<Release>();
  if (status != 200) return fail(ErrorCode::UpdateServiceAnswered, std::to_string(status));
  auto parsed = parse_json(body);
  if (!parsed) return fail(ErrorCode::UpdateInfoUnreadable, parsed.error());
  const Json& doc = *parsed;
  if (!doc.is_object()) return fail(ErrorCode::UpdateInfoNotObject);

  Release r;
  // Dumping the parsed document keeps members that are not read below.
  r.document_json = doc.dump();
  TRY_ASSIGN(r.version, text_member(doc, "version", true));
  TRY_ASSIGN(r.notes, text_member(doc, "notes", false));
  TRY_ASSIGN(r.pub_date, text_member(doc, "pub_date", false));
  TRY_ASSIGN(r.url, text_member(doc, "url", true));
  TRY_ASSIGN(std::string signature, text_member(doc, "signature", true));
  auto decoded = decode_base64(signature);
  if (!decoded) return fail(ErrorCode::UpdateInfoInvalid, "signature");
  r.signature = std::move(decoded).value();
  if (auto it = doc.find("minimum_os"); it != doc.end() && !it->is_null()) {
    if (!it->is_object()) return fail(ErrorCode::UpdateInfoInvalid, "minimum_os");
    r.minimum_os_json = it->dump();
  }

  auto offered = parse_semantic_version(r.version);
  auto running = parse_semantic_version(running_version);
  if (!offered) return fail(ErrorCode::BadUpdateVersion, r.version);
  // Equal versions compare as 0 and give no update, as does a running version that cannot be
  // parsed; an unreadable offered version was already refused above.
  if (!running || compare_versions(*offered, *running) <= 0) return std::optional<Release>();
  return std::optional<Release>(std::move(r));
}

}  // namespace tessary
