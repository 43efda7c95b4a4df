// Windows has no fork: the work runs in the test's own process, without a bound (a Job
// Object limits a whole process, and the work is a function of this one).
#include "tests/support/memory_budget.h"

#include <new>

namespace tessary::testing {

bool memory_budget_enforced() { return false; }

std::string run_with_memory_budget(size_t, const std::function<std::string()>& work) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return "<out of memory>";
  }
}

}  // namespace tessary::testing
