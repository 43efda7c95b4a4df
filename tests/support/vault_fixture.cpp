/*
 * Saves an entry with an empty id through the command interface and finds the id it was given by
 * comparing snapshots taken before and after.
 */
#include "tests/support/vault_fixture.h"

namespace tessary::testing {

std::string VaultTest::add(const std::string& title, const std::string& body, Json tags) {
  Json before = call("snapshot");
  Json p = {{"id", ""},         {"title", title},      {"body", body},
            {"tags", tags},     {"created_at", ""},    {"updated_at", ""}};
  Json snap = call("save", p.dump());
  for (const auto& e : snap["entries"]) {
    bool known = false;
    // The first entry whose id was absent before the save is taken as the new one, so nothing else
    // may add entries in between.
    for (const auto& b : before["entries"]) known = known || b["id"] == e["id"];
    if (!known) return e["id"];
  }
  ADD_FAILURE() << "save added no entry";
  return "";
}

}  // namespace tessary::testing
