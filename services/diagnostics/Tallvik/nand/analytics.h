// The NAND information as the platform analytics service's 35 events. The
// event table (data/analytics_events.json) maps each event's field names to
// NAND information key suffixes; a field mapped to the table's placeholder
// is filled by its event's own rule.
#pragma once

#include <cstdint>

#include "kelvo/foundation/Value.h"

namespace tallvik::nand {

extern const char kAnalyticsEventTable[];

// Bit 1 of `options` also prints every payload. The result holds each
// payload under its event name, or "Error" "1" with the reason.
kelvo::Value LogtoCANANDInfoWithOptions(uint32_t options);

}  // namespace tallvik::nand
