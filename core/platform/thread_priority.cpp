#include "core/platform/thread_priority.h"

#if defined(__linux__)
#include <sys/resource.h>
#endif

namespace tessary {

void run_in_background() {
#if defined(__linux__)
  // A tenth of a normal thread's weight when the processors are busy. On Linux the nice
  // value belongs to the calling thread alone.
  (void)setpriority(PRIO_PROCESS, 0, 10);
#endif
}

}  // namespace tessary
