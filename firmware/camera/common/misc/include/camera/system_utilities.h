// The camera's system utilities as every camera part calls them: the ISP
// time code and its frequency, the chip generation and the trace events'
// names.
#pragma once

#include <cstdint>

// The 64-bit ISP time code, 6 counts per microsecond.
uint64_t IspTimeCodeGet();
// Counts of the time code per second.
uint32_t IspTimestampFrequency();
// The same value as IspTimeCodeGet; the argument is not used.
uint64_t IspTimeStampGet(unsigned long);
// The ISP chip generation (9 to 12), or 2 for a chip not supported.
uint32_t ChipIDGet();
// The full name ("KTRACE_EVENT_...") of a trace event, or null for an id
// without a row.
char const* GetString_eKTraceEventLog(unsigned long id);
