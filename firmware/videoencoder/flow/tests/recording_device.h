// A register window that records every 32-bit write as "offset=value ".
// Built outside the firmware flags (the bus checks its models' dynamic
// type, and the model's class must not be seen by code built without type
// information), so tests reach it only through these calls.
#pragma once

#include <cstdint>
#include <string>

namespace soc {
class Bus;
}

namespace flowtest {

// Places a recording window at [base, base + size) of the bus; one at a time.
bool AttachRecorder(soc::Bus& bus, uint64_t base, uint64_t size);
void DetachRecorder(soc::Bus& bus);
std::string& RecordedWrites();

}  // namespace flowtest
