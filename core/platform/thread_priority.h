#pragma once
// Work that may wait for the rest: a thread that calls this gets a small share of the
// processors while other threads want them, so that it hardly slows what the user waits
// for. Not the idle class: a thread that holds a lock others wait for must still advance.

namespace tessary {

// Lowers the calling thread's scheduling priority; where the system cannot, the thread
// keeps its priority.
void run_in_background();

}  // namespace tessary
