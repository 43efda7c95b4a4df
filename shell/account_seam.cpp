#include "shell/account_seam.h"

#include "core/command/app_state.h"

namespace tessary {

// MERGE SEAM (account): stand-in until core/account's HttpClient lands.
Result<std::shared_ptr<HttpClient>> make_http_client() { return std::shared_ptr<HttpClient>(); }

// MERGE SEAM (account): stand-in until complete_sign_in lands. It does what every
// completion does at its end (bring the main window forward, tell the pages), and nothing
// else: without the account core no link can sign anyone in.
void complete_sign_in_from_shell(AppState& app, const std::string&) {
  app.platform.show_main_window();
  app.platform.emit_vault_changed();
}

}  // namespace tessary
