// Activity snapshots that describe themselves: the storage processor hands a
// header with the record count and size, the offset of each record's valid
// flag, a title and one descriptor per printed field.
//
// Header layout (little-endian):
//   +0  u32 version        +4  u32 record count   +8  u32 record size
//   +12 u32 valid-flag offset (one byte per record; 0 = skip the record)
//   +16 u32 field count    +20 char title[32], zero-padded
//   +52 field descriptors, 32 bytes each:
//       u32 kind, u32 byte offset, u32 length, char format[20], zero-padded
// Field kinds: 0 and 1 one 32-bit value; 2 a millisecond value printed as
// seconds and hundredths; 3 a group of length / 12 priorities of
// (operations, total latency, maximum latency), each a 32-bit value.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tallvik::nand {

inline constexpr size_t kSnapshotHeaderBytes = 52;
inline constexpr size_t kSnapshotFieldBytes = 32;
inline constexpr size_t kSnapshotTitleBytes = 32;
inline constexpr size_t kSnapshotFormatBytes = 20;
inline constexpr uint32_t kSnapshotMaxFields = 256;
inline constexpr uint32_t kSnapshotMaxRecordBytes = 4096;

// A device-supplied format text is never handed to printf: it is split into
// a literal before and after one conversion, which must be %[0][width]u, x or d
// for values, or %s for the priority letter of a kind-3 group.
struct FieldFormat {
  std::string prefix;
  std::string suffix;
  bool zeroPad = false;
  int width = 0;
  char conversion = 'u';
};
std::optional<FieldFormat> ParseFieldFormat(std::string_view text, bool letter);

struct SnapshotField {
  uint32_t kind = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
  std::optional<FieldFormat> format;  // nothing: the field is skipped
};

struct SnapshotHeader {
  uint32_t version = 0;
  uint32_t recordCount = 0;
  uint32_t recordSize = 0;
  uint32_t validFlagOffset = 0;
  std::string title;
  std::vector<SnapshotField> fields;
};

// Nothing when the header is short, a field or the valid flag lies outside
// the record, or a kind-3 length is not whole priorities. Fields whose
// format text is empty or unsafe are kept but print nothing.
std::optional<SnapshotHeader> ParseSnapshotHeader(std::span<const uint8_t> header);

enum class SnapshotText { Done, More, Invalid };

// Where a caller that prints in several calls stands.
struct SnapshotCursor {
  size_t next = 0;          // the next record to print
  bool introduced = false;  // the legend or title has been printed
};

// Appends the legend (versions below 6) or the title, then the valid
// records from `cursor` on, to `text`, keeping it within `capacity` bytes.
// Done: every record printed. More: the text is full; `cursor` tells where a
// later call goes on. Invalid: count x size reaches beyond the records.
SnapshotText TibornParseSnapshotBufferWithInplaceParser(const SnapshotHeader& header,
                                                        std::span<const uint8_t> records, size_t capacity,
                                                        std::string& text, SnapshotCursor& cursor);

}  // namespace tallvik::nand
