// The runtime's process-wide state (clock, queues, timers, log, notifications,
// fixture state) and its reset, so each test starts from the same world.
#pragma once

#include <functional>

namespace kelvo {

// Drops every queued block and timer, sets the clock to zero, clears the log,
// the notification observers, the fixture state and the UUID sequence, then
// runs every hook
// registered with OnRuntimeReset (in registration order).
void ResetRuntime();
// Other stand-ins register the reset of their own state here.
void OnRuntimeReset(std::function<void()> hook);

}  // namespace kelvo
