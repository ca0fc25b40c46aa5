// Text of the storage processor's activity snapshots: 252-byte records of
// little-endian 32-bit fields, one line of text each.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tallvik::nand {

inline constexpr size_t kSnapshotRecordBytes = 252;

// The legend printed before the records.
extern const char kSnapshotLegend[];

// The line of one record (no newline); `record` holds kSnapshotRecordBytes.
std::string SnapshotLine(std::span<const uint8_t> record);

// Writes the legend and one line per whole record into `text`; a trailing
// partial record is ignored. False when the text does not fit in `text`;
// else `written` is its length (a terminating zero follows it).
bool TibornParseSnapshotBuffer(std::span<const uint8_t> records, std::span<char> text, size_t& written);

}  // namespace tallvik::nand
