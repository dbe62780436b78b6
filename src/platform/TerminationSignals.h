#pragma once
// SIGTERM, SIGINT and SIGHUP (log-out, Ctrl+C) end the client the way Quit
// does, so settings and geometry are saved instead of lost.

#include <functional>

namespace ombrix::platform {

// Runs onSignal on the main thread's event loop when one of the signals arrives.
// Call once, on the main thread, after the application object exists.
bool HandleTerminationSignals(std::function<void()> onSignal);

} // namespace ombrix::platform
