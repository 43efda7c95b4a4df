// A push answer over arbitrary text, applied to seeded rows. A pending row may leave the
// outbox, or change at all (a revision aside), only when the answer holds an acknowledgement
// naming its id and its current operation id; no row becomes pending.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "core/account/sync.h"
#include "core/net/http_client.h"
#include "fuzz/fuzz_sync_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The HTTP client never hands over a longer answer.
  if (size > tessary::kDefaultMaxBodyBytes) return 0;
  using namespace fuzz_support;
  auto answer = tessary::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!answer) return 0;
  (void)tessary::push_failure(200, *answer);
  (void)tessary::push_failure(500, *answer);

  std::set<std::pair<std::string, std::string>> named;
  if (answer->is_object() && answer->contains("acknowledgements") &&
      (*answer)["acknowledgements"].is_array())
    for (const auto& ack : (*answer)["acknowledgements"])
      if (ack.is_object() && ack.contains("id") && ack["id"].is_string() &&
          ack.contains("operation_id") && ack["operation_id"].is_string())
        named.emplace(ack["id"].get<std::string>(), ack["operation_id"].get<std::string>());

  std::map<std::string, tessary::StoredEntry> after;
  rolled_back(fuzz_store(), [&](tessary::VaultStore& store) {
    (void)tessary::apply_push_answer(store, kOwner, *answer);
    after = current_rows(store);
  });

  for (const auto& [id, before] : seeded_rows()) {
    if (!before.operation_id || named.count({id, *before.operation_id})) continue;
    auto it = after.find(id);
    if (it == after.end() || it->second.operation_id != before.operation_id) std::abort();
    tessary::Prompt kept = it->second.prompt;
    kept.revision = before.prompt.revision;
    if (!(kept == before.prompt)) std::abort();
  }
  for (const auto& [id, e] : after)
    if (e.operation_id && !seeded_rows().count(id)) std::abort();
  return 0;
}
