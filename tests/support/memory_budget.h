#pragma once
// Runs a piece of the core in a child process whose address space may grow by a fixed
// budget only (RLIMIT_AS), so a test can show that hostile input cannot make it take
// gigabytes. Under AddressSanitizer, which reserves terabytes of address space, the child
// runs without the bound.

#include <cstddef>
#include <functional>
#include <string>

namespace tessary::testing {

// True when the budget is really enforced in this build.
bool memory_budget_enforced();

// Forks; the child sets its limit to its current size plus `budget` bytes, runs `work` and
// hands back the text it answered. An allocation that fails is answered as
// "<out of memory>", a child that dies as "<killed by signal N>".
std::string run_with_memory_budget(size_t budget, const std::function<std::string()>& work);

}  // namespace tessary::testing
