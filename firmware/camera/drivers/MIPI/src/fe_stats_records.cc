/*
 * Collects the exposure and focus statistics of one window from register groups spread over a
 * block into a single record. The gathering code fetches each 32-bit word through a reader
 * function and its context, and the overloads at the end supply BusRead with a block address. A
 * non-null record is zeroed before the window number is checked, so a refused window leaves zeros
 * and returns 1.
 */
#include "camera/fe_stats_records.h"

#include <cstring>

#include "soc/access.h"

namespace {

constexpr unsigned kAeWindows = 8, kAfWindows = 16;
constexpr uint64_t kAeGroups[6] = {0x4A00, 0x4A80, 0x4B00, 0x4B80, 0x4D80, 0x4E00};

uint32_t BusRead(void const* block, uint32_t offset) {
  // The context points to the block's 64-bit base address, which the overloads keep in their own
  // parameter for the length of the call.
  return soc::Read32(*static_cast<uint64_t const*>(block) + offset);
}

}  // namespace

int FEStatsAEAWBRead(FEStatsResultReader read, void const* context, unsigned w, _AEAWB_Stat_Elem* out) {
  if (!out) return 1;
  std::memset(out, 0, sizeof *out);
  if (w >= kAeWindows) return 1;
  // Four words come from each group, 16 bytes per window: word 5 of window 2 is read at 0x4A80 +
  // 32 + 4 = 0x4AA4.
  for (unsigned k = 0; k < 24; ++k) out->word[k] = read(context, static_cast<uint32_t>(kAeGroups[k / 4] + 16 * w + 4 * (k % 4)));
  return 0;
}

int FEStatsAFRead(FEStatsResultReader read, void const* context, unsigned w, _AF_Stat_Elem_Tovra* out) {
  if (!out) return 1;
  std::memset(out, 0, sizeof *out);
  if (w >= kAfWindows) return 1;
  auto at = [read, context](uint64_t offset) { return read(context, static_cast<uint32_t>(offset)); };
  auto Pair = [&at](uint64_t low, uint64_t high) { return uint64_t{at(high)} << 32 | at(low); };
  _AF_Stat_Elem_Tovra r;
  std::memset(&r, 0, sizeof r);
  // The high halves lie 0x200 above the low ones: for window 1, sum 2 joins 0x5028 with 0x5228.
  for (unsigned k = 0; k < 8; ++k) r.sum[k] = Pair(0x5000 + 32 * w + 4 * k, 0x5200 + 32 * w + 4 * k);
  for (unsigned k = 0; k < 4; ++k) r.count[k] = at(0x5C00 + 0x40 * k + 4 * w);
  r.extra[0] = Pair(0x5D00 + 8 * w, 0x5D80 + 8 * w);
  r.extra[1] = Pair(0x5D04 + 8 * w, 0x5D84 + 8 * w);
  uint64_t const pairs[4] = {0x5E00, 0x5E04, 0x5E80, 0x5E84};
  // Only the even entries are filled; the odd ones keep the zero from the memset.
  for (unsigned k = 0; k < 4; ++k) r.pairs[2 * k] = at(pairs[k] + 8 * w);
  for (unsigned k = 0; k < 6; ++k) {
    r.sumB[k] = Pair(0x5400 + 32 * w + 4 * k, 0x5600 + 32 * w + 4 * k);
    r.sumC[k] = Pair(0x5800 + 32 * w + 4 * k, 0x5A00 + 32 * w + 4 * k);
  }
  uint64_t const tail[7] = {0, 4, 8, 12, 20, 16, 24};  // the fifth and sixth crossed
  for (unsigned k = 0; k < 7; ++k) r.tail[k] = at(0x5F00 + 28 * w + tail[k]);
  std::memcpy(out, &r, sizeof r);
  return 0;
}

int FEStatsAF8BitRead(FEStatsResultReader read, void const* context, unsigned w, _AF_Stat_Elem_8Bit_Tovra* out) {
  if (!out) return 1;
  std::memset(out, 0, sizeof *out);
  if (w >= kAfWindows) return 1;
  uint32_t* o = out->word;
  auto at = [read, context](uint64_t offset) { return read(context, static_cast<uint32_t>(offset)); };
  for (unsigned k = 0; k < 8; ++k) o[k] = at(0x5000 + 32 * w + 4 * k);
  o[8] = at(0x5C00 + 4 * w);
  o[9] = at(0x5C80 + 4 * w);
  o[10] = at(0x5D00 + 8 * w);
  o[11] = at(0x5D04 + 8 * w);
  o[12] = at(0x5E00 + 8 * w);
  o[13] = at(0x5E04 + 8 * w);
  o[14] = at(0x5E80 + 8 * w);
  o[15] = at(0x5E84 + 8 * w);
  for (unsigned k = 0; k < 6; ++k) {
    o[16 + k] = at(0x5400 + 32 * w + 4 * k);
    o[22 + k] = at(0x5800 + 32 * w + 4 * k);
  }
  for (unsigned k = 0; k < 4; ++k) o[28 + k] = at(0x5F00 + 28 * w + 4 * k);
  // Words 32 and 33 are crossed just as in the full record's tail.
  o[33] = at(0x5F00 + 28 * w + 16);
  o[32] = at(0x5F00 + 28 * w + 20);
  o[34] = at(0x5F00 + 28 * w + 24);
  return 0;
}

int FEStatsAEAWBRead(uint64_t block, unsigned w, _AEAWB_Stat_Elem* out) { return FEStatsAEAWBRead(BusRead, &block, w, out); }
int FEStatsAFRead(uint64_t block, unsigned w, _AF_Stat_Elem_Tovra* out) { return FEStatsAFRead(BusRead, &block, w, out); }
int FEStatsAF8BitRead(uint64_t block, unsigned w, _AF_Stat_Elem_8Bit_Tovra* out) {
  return FEStatsAF8BitRead(BusRead, &block, w, out);
}
