#include "core/update/system_requirements.h"

#include <charconv>

#include "core/base/json_strict.h"
#include "core/platform/platform.h"
#include "core/platform/process.h"

namespace tessary {

uint64_t build_number_of(std::string_view text) {
  // Scanning bytes is the same as scanning the text decoded with replacement: an ASCII
  // digit byte is never part of a multi-byte UTF-8 sequence.
  uint64_t largest = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    uint64_t value = 0;
    auto [stop, error] = std::from_chars(text.data() + i, text.data() + end, value);
    if (error == std::errc() && stop == text.data() + end) largest = std::max(largest, value);
    i = end;
  }
  return largest;
}

Result<std::string> check_update_compatible(Platform& platform, std::string_view payload) {
  TRY_ASSIGN(Json minimum, parse_json(payload));
#if defined(_WIN32)
  uint64_t required = 0;
  if (minimum.is_object()) {
    auto windows = minimum.find("windows");
    // Only a positive JSON integer is a requirement: not 0, -1, 1.5 or "22000".
    if (windows != minimum.end() && windows->is_number_unsigned())
      required = windows->get<uint64_t>();
  }
  if (required == 0) return std::string(R"({"compatible":true})");

  // The system's own interpreter: a cmd.exe in the current folder or on PATH could claim
  // any version.
  TRY_ASSIGN(std::string output,
             platform.run_command(system_program("cmd.exe"), {"/C", "ver"}));
  const uint64_t current = build_number_of(output);
  return std::string(R"({"compatible":)") + (current >= required ? "true" : "false") +
         R"(,"current":)" + std::to_string(current) + R"(,"required":)" + std::to_string(required) +
         "}";
#else
  // A Windows build number says nothing about this system, and whatever `cmd` is on PATH
  // here is not the Windows command interpreter: nothing is run.
  (void)platform, (void)minimum;
  return std::string(R"({"compatible":true})");
#endif
}

}  // namespace tessary
