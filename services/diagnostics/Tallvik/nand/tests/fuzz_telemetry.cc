// Telemetry lists: the first byte picks the bus count and layout, the rest is
// the buffer.
#include <cstdint>

#include "nand/telemetry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  using tallvik::nand::TelemetryLayout;
  const auto layout = static_cast<TelemetryLayout>(data[0] % 5);
  const uint64_t buses = data[0] >> 3;
  if (auto parsed = tallvik::nand::ParseTelemetryList({data + 1, size - 1}, buses, layout)) {
    for (const auto& bus : *parsed) tallvik::nand::TelemetryFields(layout, bus);
  }
  return 0;
}
