// The trace events of the sensor drivers (boot, calibration memory): a
// profiling point named after the event without its "KTRACE_EVENT_"
// prefix ("UNKNOWN_EVENT" without a name) and, with the remote-call client,
// the host's trace record (8, 8, id, task). A library of its own, as it
// reaches the remote-call client, which the driver base does not.
#pragma once

#include <cstdint>

void SensorTraceEvent(uint32_t id);
