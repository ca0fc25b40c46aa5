// Static areas: per-macroblock "no coded residual" flags of three frames are
// counted, and a macroblock is coded with a lower QP when enough of its
// neighbours reached the threshold count. The flag words reach the
// static-area service through a five-entry buffer queue.
#pragma once

#include <cstdint>

namespace davev_common {

inline constexpr uint32_t kCbp0FlagBufBytes = 4352;
inline constexpr uint32_t kCbp0FlagBufWords = kCbp0FlagBufBytes / 4;
inline constexpr uint32_t kCbp0QueueEntries = 5;
inline constexpr uint64_t kStaticMarksH264 = 0x1184930;
inline constexpr uint64_t kStaticMarksHevc = 0x1184450;

struct Cbp0FlagBufEntry {
  uint32_t first;  // bit 0: starts a new group of three frames
  uint32_t tag;
  uint32_t* buffer;
};

struct CavlcCbp0FlagBufQueue {
  uint32_t write;
  uint32_t read;
  Cbp0FlagBufEntry entries[kCbp0QueueEntries];
};

void InitCbp0FlagBufQueue(CavlcCbp0FlagBufQueue* q, uint32_t* buffers);
// The entry to fill, or null when none is free.
Cbp0FlagBufEntry* TryGetEmptyCbp0FlagBufFromQueue(CavlcCbp0FlagBufQueue* q);
int GetEmptyCbp0FlagBufFromQueueDone(CavlcCbp0FlagBufQueue* q);

// The flag grid and its outputs. Arrays and their capacities (in words) are
// the caller's; a grid that does not fit them is refused.
struct StaticAreaGrid {
  uint32_t codec;  // 0 H.264, 1 HEVC
  uint32_t widthPixels, heightPixels;
  uint32_t columns, rows;  // in macroblocks
  bool grouping2x2;
  uint32_t countWordsPerRow;
  uint32_t level;  // 1 to 3
  uint32_t mode;   // static-area mode; 2: the service's own output
  uint64_t* counts;
  uint32_t countCapacity;
  uint32_t* marks;  // modes 1 and 3
  uint32_t* marksMode2;
  uint32_t marksCapacity;
  uint32_t marked;
  uint32_t markedMode2;
  uint64_t window;  // encoder register window (0: no unit-2 copy)
};

// Folds one frame's flag words (countWordsPerRow × rows of them) into the
// counts: replaced when accumulate is 0, added otherwise. false when the
// grid does not fit.
bool AccumulateCbp0Cnts(StaticAreaGrid* g, const uint32_t* flags, uint32_t accumulate);
// Marks from the counts; false when the level is not 1 to 3 or the marks do
// not fit (nothing written).
bool CalculateLowerMbQpFlag(StaticAreaGrid* g);

// The static-area service's state: one pass serves every buffer queued.
struct StaticAreaQpState {
  uint32_t taken;  // buffers of the current group: 0 to 3, 4 when its result is out
  bool resultsReady;
  uint32_t groupTag;  // the current group's, from its first buffer
  uint32_t tag;       // the latest result's
  uint32_t doneSignals;
};
// Serves the queue until it is empty; returns how many results were
// completed (the done semaphore is signalled once each).
uint32_t StaticAreaQpServe(StaticAreaQpState* s, CavlcCbp0FlagBufQueue* q, StaticAreaGrid* g);

}  // namespace davev_common
