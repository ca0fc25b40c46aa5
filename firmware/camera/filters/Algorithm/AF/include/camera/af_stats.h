// The focus part of the front-end statistics record: the header fields the
// focus engine reads (window sizes and enables, the face and floating
// windows, the quad mask, the object-tile header) and the checked view of
// the two focus sections (16 window elements of 252 bytes, the cumulative
// tile records of 148 bytes).
#pragma once

#include <cstdint>

#include "camera/af_records.h"
#include "camera/fe_stats_header.h"

struct sAFStatsLayout {
  static constexpr uint32_t kElementSize = 252;
  static constexpr uint32_t kWindows = 16;
  static constexpr uint32_t kTileRecordSize = 148;
  // Window element fields.
  static constexpr uint32_t kElemFilter6 = 0, kElemFilter0 = 32, kElemFilter4 = 64, kElemFilter2 = 80;
  static constexpr uint32_t kElemCounters = 96;  // u32 at 96, 104, 112, 120
  static constexpr uint32_t kElemChannelSums = 128;   // u64[5]
  static constexpr uint32_t kElemChannelSquares = 176;  // u64[5]
  static constexpr uint32_t kElemQuads = 224;    // u32 at 224, 228, 232, 236, 244, 248
  // Object-tile header (inside the statistics header, bytes 536 to 763).
  static constexpr uint32_t kObjEnable = 540;    // u32[4]: 1 = enabled
  static constexpr uint32_t kObjCount = 556;     // u32[4]
  static constexpr uint32_t kGridStart = 572, kGridEnd = 576, kGridStep = 580;  // u32
  static constexpr uint32_t kTileWidth = 584, kTileHeight = 588;                // u32
  static constexpr uint32_t kFocusConfigIndex = 592;  // u8
  // Per object and tile corner records, in the first 3,072-byte block after
  // the header's object-tile words (byte 764): 64 records of 24 bytes, u16
  // row and column of corners P, Q, R, S, then two i32 extents.
  static constexpr uint32_t kTileCorners = 764;
  static constexpr uint32_t kTileCornerSize = 24;
  static constexpr uint32_t kWord16364 = 16364, kWord16368 = 16368;
};

// The two focus sections of one statistics record of `size` bytes: null
// when the section does not lie wholly inside the record.
struct sAFStatsView {
  _FE_3A_Stats_Wendo const* header = nullptr;
  uint8_t const* elements = nullptr;  // 16 x 252 bytes
  uint8_t const* tiles = nullptr;     // tile records, `tileBytes` long
  uint32_t tileBytes = 0;
  bool Valid() const { return header && elements; }
};
sAFStatsView AFStatsViewGet(void const* record, uint64_t size);

// A 64-bit value stored as two 32-bit words, low word first.
inline uint64_t AFGet64(void const* base, size_t offset) {
  uint32_t const lo = AFGet<uint32_t>(base, offset), hi = AFGet<uint32_t>(base, offset + 4);
  return (uint64_t{hi} << 32) | lo;
}
inline void AFPut64(void* base, size_t offset, uint64_t v) {
  AFPut<uint32_t>(base, offset, static_cast<uint32_t>(v));
  AFPut<uint32_t>(base, offset + 4, static_cast<uint32_t>(v >> 32));
}
