#pragma once
// SIGTERM and SIGINT (a session logging out, a terminal's Ctrl+C) end the program through
// its clean exit path, so the store is closed and the workers finish.

namespace tessary {

// After the application object exists. Failure leaves the default handlers in place.
void end_cleanly_on_signals();

}  // namespace tessary
