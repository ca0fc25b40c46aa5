// The front-end statistics' per-window records as the statistics drivers
// return them, read from a statistics block's result registers (block
// 0x1C000 for pipe 0, 0x28000 for pipe 1, in the bank the frame used).
#pragma once

#include <cstdint>

// One AE/AWB window (0-7): word k from the result group of k / 4; words
// 1, 5 and 9 are the red, green and blue sums, 13 their count.
struct _AEAWB_Stat_Elem {
  uint32_t word[24];
};
static_assert(sizeof(_AEAWB_Stat_Elem) == 96);

// One AF window (0-15), 252 bytes.
struct __attribute__((packed, aligned(4))) _AF_Stat_Elem_Tovra {
  uint64_t sum[8];        // 0-63: the focus score adds sums 4 and 5 (bytes 32 and 40)
  uint32_t count[4];      // 64-79
  uint64_t extra[2];      // 80-95
  uint32_t pairs[8];      // 96-127: the even words written, the odd ones left
  uint64_t sumB[6];       // 128-175
  uint64_t sumC[6];       // 176-223
  uint32_t tail[7];       // 224-251
};
static_assert(sizeof(_AF_Stat_Elem_Tovra) == 252);

// One AF window in the reduced form, 35 words.
struct _AF_Stat_Elem_8Bit_Tovra {
  uint32_t word[35];
};
static_assert(sizeof(_AF_Stat_Elem_8Bit_Tovra) == 140);

// The window's record from the block at `block` (a bus address); a window
// past the last is not read: the record is zeroed and 1 returned.
int FEStatsAEAWBRead(uint64_t block, unsigned window, _AEAWB_Stat_Elem* out);
// The same from any copy of the block's result registers: `read` gives
// the word at a block offset.
using FEStatsResultReader = uint32_t (*)(void const* context, uint32_t offset);
int FEStatsAEAWBRead(FEStatsResultReader read, void const* context, unsigned window, _AEAWB_Stat_Elem* out);
int FEStatsAFRead(FEStatsResultReader read, void const* context, unsigned window, _AF_Stat_Elem_Tovra* out);
int FEStatsAF8BitRead(FEStatsResultReader read, void const* context, unsigned window,
                      _AF_Stat_Elem_8Bit_Tovra* out);
int FEStatsAFRead(uint64_t block, unsigned window, _AF_Stat_Elem_Tovra* out);
int FEStatsAF8BitRead(uint64_t block, unsigned window, _AF_Stat_Elem_8Bit_Tovra* out);
