#include "core/platform/thread_priority.h"

#include <windows.h>

namespace tessary {

void run_in_background() { (void)::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_LOWEST); }

}  // namespace tessary
