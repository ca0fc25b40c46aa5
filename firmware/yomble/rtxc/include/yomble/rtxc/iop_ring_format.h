// Layout of a one-way message ring shared with a peer processor (the host
// or another image): a 192-byte control block, then the data area. Shared
// by both sides; the layout is the wire format.
//
// Control block: +0 capacity of the data area, +4 the format word (format
// number in the upper 16 bits), +64 the read offset (the reader's word),
// +128 the write offset (the writer's word); the rest is zero. Each offset
// has a 64-byte line of its own.
//
// A message starts at a 64-byte aligned offset of the data area. Format 7:
// +0 type, +4 payload length, +8 argument, +12 unused, payload at +16;
// format 6: payload length at +0, payload at +16. A message takes
// roundup(length + 16, 64) bytes. A header without payload left where a
// message did not fit before the end marks the wrap: reading continues at
// offset 0. The ring is empty when both offsets are equal and is never
// filled completely.
#pragma once

#include <cstdint>

namespace iopring {

constexpr uint32_t kControlSize = 192;
constexpr uint32_t kCapacityWord = 0;
constexpr uint32_t kFormatWord = 4;
constexpr uint32_t kReadWord = 64;
constexpr uint32_t kWriteWord = 128;
constexpr uint32_t kFormat7 = 0x00070000;
constexpr uint32_t kHeaderSize = 16;
constexpr uint32_t kAlignment = 64;

constexpr uint32_t FormatNumber(uint32_t formatWord) { return formatWord >> 16; }
// The bytes a message of `length` payload bytes takes (64-bit: no overflow).
constexpr uint64_t MessageSpan(uint32_t length) {
  return (uint64_t{length} + kHeaderSize + kAlignment - 1) / kAlignment * kAlignment;
}
// The largest data area a region of `regionSize` bytes holds.
constexpr uint32_t CapacityFor(uint64_t regionSize) {
  return regionSize <= kControlSize ? 0
                                    : static_cast<uint32_t>((regionSize - kControlSize) / kAlignment * kAlignment);
}

}  // namespace iopring
