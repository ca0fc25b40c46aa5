// Hex text helpers for the identifiers the storage exporter reports as text.
#pragma once

#include <cstdint>
#include <string_view>

namespace tallvik::nand {

// Up to 2 hex digits, either case; a character that is not a hex digit is
// reported on the standard error stream and counts as 0.
uint8_t hexStringToByte(std::string_view text);

// Up to 8 hex digits read two at a time into a big-endian number; an odd
// last digit fills the lowest byte.
uint32_t hexStringToInt32(std::string_view text);

}  // namespace tallvik::nand
