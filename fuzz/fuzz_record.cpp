// The record reader over arbitrary text: it must answer a record or an error, and a
// record it answers must survive a write/read round trip unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/store/prompt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto p = tessary::read_record(text);
  if (!p) return 0;
  auto again = tessary::read_record(tessary::write_record(*p));
  if (!again || !(*again == *p)) std::abort();
  (void)tessary::within_limits(*p, true);
  return 0;
}
