/*
 * Default bodies for two Platform methods: each passes its argument vector to the process helpers,
 * so an implementation overrides them only to differ.
 */
#include "core/platform/platform.h"

#include "core/platform/process.h"

namespace tessary {

Result<void> Platform::open_url(const std::string& url) {
  return spawn_detached("xdg-open", {url});
}

Result<std::string> Platform::run_command(const std::string& program,
                                          const std::vector<std::string>& args) {
  return run_program(program, args);
}

}  // namespace tessary
