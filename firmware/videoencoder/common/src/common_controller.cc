/*
 * Holds the register sequences that reset and stop the encoder units, along with stateless helpers
 * for commands, QP tables and static-area counts. The register functions act on a window base
 * address passed in by the caller and change single control bits by read-modify-write, so the
 * neighbouring bits survive. The helpers work on the caller's arrays and on constant tables, and
 * answer out-of-range input with null, zero or a clamped index.
 */
#include "videoencoder/common_controller.h"

#include "soc/access.h"

namespace davev_common {

// Pulses bits 9, 7 and 8 in that order, each one set and cleared before the next. The register is
// read again for each write, so bits that changed in between are kept.
void ProcessChipReset(uint64_t window) {
  static const unsigned kBits[] = {9, 7, 8};
  const uint64_t r = window + kResetControl;
  for (unsigned bit : kBits) {
    soc::Write32(r, soc::Read32(r) | (1u << bit));
    soc::Write32(r, soc::Read32(r) & ~(1u << bit));
  }
}

// Units 0 and 1 share one stop register. An unknown unit writes nothing and also returns 0, so the
// result does not tell the two apart.
int Stop(uint64_t window, int unit) {
  if (unit < 0 || unit > 2) return 0;
  const uint64_t r = window + (unit == 2 ? kStopUnit2 : kStopUnit01);
  soc::Write32(r, soc::Read32(r) | 1u);
  return 0;
}

void ResetPipeSearch(uint64_t window) {
  const uint64_t r = window + kResetControl;
  // Both writes of the bit 3 pulse come from this single read, so the second puts back the other
  // bits as they were before the pulse.
  const uint32_t now = soc::Read32(r);
  soc::Write32(r, now | 1u << 3);
  soc::Write32(r, now & ~(1u << 3));
  for (uint64_t s = 0; s < 4; ++s) {
    soc::Write32(window + 0x1150114 + 4 * s, 0);
    soc::Write32(window + 0x11205C0 + 0x40 * s, 0x80000000);
    soc::Write32(window + 0x11206C0 + 0x80 * s, 0);
    soc::Write32(window + 0x1120700 + 0x80 * s, 0);
    soc::Write32(window + 0x1130040 + 0x80 * s, 0);
    soc::Write32(window + 0x1130080 + 0x80 * s, 0);
  }
}

const char* CommandBanner(uint32_t command) {
  static const char* const kBanners[] = {
      "=====reset=====\n",     "=====init=====\n",      "=====start Low Res=====\n", "=====start pipe=====\n",
      "=====start xcode=====\n", "=====stop=====\n",    "=====low res done=====\n",  "=====pipe done=====\n",
      "=====xcode done=====\n",  "=====accutmulate bits=====\n", "=====xcode error=====\n",
  };
  if (command < kCmdReset || command > kCmdTranscodeError) return nullptr;
  return kBanners[command - 1];
}

// Only the low 16 bits of the sequence are carried: a reset with sequence 0x12345 gives
// 0x04234504.
uint32_t CommandHeader(uint32_t command, uint32_t sequence) {
  return 4u << 24 | (sequence & 0xFFFF) << 8 | (command == kCmdReset ? 4u : 5u);
}

namespace {

// Factors in 1/1024, rows 0 to 8.
const int32_t kLower[9][16] = {
    {882, 651, 471, 328, 216, 115, 35},
    {882, 651, 471, 328, 216, 115, 35},
    {802, 592, 428, 298, 196, 105, 32},
    {802, 592, 428, 298, 196, 105, 32},
    {651, 471, 328, 216, 115, 35},
    {651, 471, 328, 216, 115, 35},
    {471, 328, 216, 115, 35},
    {471, 328, 216, 115, 35},
    {328, 216, 115, 35},
};
const int32_t kUpper[9][8] = {
    {1136, 1402, 1741, 2187, 2798, 3684, 5082, 7606}, {1033, 1275, 1583, 1988, 2544, 3349, 4620, 6915},
    {1033, 1275, 1583, 1988, 2544, 3349, 4620, 6915}, {1025, 1136, 1402, 1741, 2187, 2798, 3684, 5082},
    {1025, 1136, 1402, 1741, 2187, 2798, 3684, 5082}, {1025, 1025, 1136, 1402, 1741, 2187, 2798, 3684},
    {1025, 1025, 1136, 1402, 1741, 2187, 2798, 3684}, {1025, 1025, 1025, 1136, 1402, 1741, 2187, 2798},
    {1025, 1025, 1025, 1136, 1402, 1741, 2187, 2798},
};

}  // namespace

// Scales one row of factors, rounding to nearest: 882 at scale 1000 gives (512 + 882000) >> 10 =
// 861. Entries past the counts become -1 in the lower table and 65535 in the upper one.
void generateQpLut(uint32_t scale, int, int, int32_t* lowerLut, uint32_t* upperLut, uint32_t row,
                   uint32_t lowerCount, uint32_t upperCount) {
  if (row > 8) row = 8;
  if (lowerCount > 16) lowerCount = 16;
  if (upperCount > 8) upperCount = 8;
  // A row's unused entries are not positive.
  for (uint32_t i = 0; i < 16; ++i) {
    int32_t t = kLower[row][i];
    lowerLut[i] = (i < lowerCount && t > 0) ? static_cast<int32_t>((512u + static_cast<uint32_t>(t) * scale) >> 10) : -1;
  }
  for (uint32_t i = 0; i < 8; ++i) {
    int32_t t = kUpper[row][i];
    upperLut[i] = (i < upperCount && t >= 0) ? (512u + static_cast<uint32_t>(t) * scale) >> 10 : 65535u;
  }
}

namespace {

// Counters of one byte (four two-bit counters) that meet each level.
struct LevelTables {
  // Level 1 counts nonzero counters, level 2 those of at least 2, level 3 those equal to 3. Byte
  // 0xE4 holds 0, 1, 2 and 3, so it adds 3, 2 and 1.
  uint8_t count[4][256];
  constexpr LevelTables() : count{} {
    for (unsigned v = 0; v < 256; ++v) {
      for (unsigned c = 0; c < 4; ++c) {
        unsigned x = (v >> (2 * c)) & 3;
        count[1][v] += x != 0;
        count[2][v] += (x & 2) != 0;
        count[3][v] += x == 3;
      }
    }
  }
};
constexpr LevelTables kLevels;

}  // namespace

// One row of masks serves every row of counts. With 2x2 grouping an odd height rounds up, so 67
// rows of macroblocks give 34 rows of counts.
uint32_t CalcAccumCPB0CntNMbs(uint32_t level, uint32_t heightMbs, bool grouping2x2, uint32_t wordsPerRow,
                              const uint64_t* counts, const uint64_t* masks) {
  if (level < 1 || level > 3 || !counts || !masks || wordsPerRow == 0) return 0;
  uint32_t rows = grouping2x2 ? (heightMbs + 1) / 2 : heightMbs;
  uint32_t n = wordsPerRow * rows;
  uint32_t total = 0;
  for (uint32_t k = 0; k < n; ++k) {
    uint64_t v = counts[k] & masks[k % wordsPerRow];
    for (unsigned byte = 0; byte < 8; ++byte) total += kLevels.count[level][(v >> (8 * byte)) & 0xFF];
  }
  return total;
}

uint32_t MBChromaStride(uint32_t chromaFormat, uint32_t separatePlanes) {
  if (separatePlanes != 0) return 0;
  switch (chromaFormat) {
    case 1: return 64;
    case 2: return 128;
    case 3: return 256;
    default: return 0;
  }
}

}  // namespace davev_common
