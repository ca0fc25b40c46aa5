// The algorithm control's report lines: errors ("ALGO ERR: ") from debug
// level 10, warnings ("WRN: ") from 20, each with its source file.
#pragma once

#include <cstdint>

#include "yomble/dbg_level.h"
#include "yomble/rtxc/fsm.h"
#include "yomble/logger.h"

#define ALGO_SOURCE "./tovraisp/filters/AlgoControl/CAlgoControl"
#define ALGO_CMD_SOURCE "./tovraisp/filters/AlgoControl/CAlgoControlCmd"

#define ALGO_ERR(...) \
  (dbgLevel >= kDbgLevelError ? CLogger::Error("ALGO ERR: ", ALGO_SOURCE, __LINE__, __VA_ARGS__) : 0)
#define ALGO_CMD_ERR(...) \
  (dbgLevel >= kDbgLevelError ? CLogger::Error("ALGO ERR: ", ALGO_CMD_SOURCE, __LINE__, __VA_ARGS__) : 0)
#define ALGO_WRN(...) \
  (dbgLevel >= kDbgLevelWarning ? CLogger::Error("WRN: ", ALGO_SOURCE, __LINE__, __VA_ARGS__) : 0)

// The channel state machine's table (algo_control_fsm.cc).
extern sCFSMElem const channelFSMDefinition[];

// Frame numbers compare modulo 2^32.
inline int32_t FrameDiff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

// A value of any alignment inside a record.
template <class T>
T LoadField(uint8_t const* p) {
  T v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
void StoreField(uint8_t* p, T v) {
  __builtin_memcpy(p, &v, sizeof v);
}

// The black level's normalising gain k = 2^32 / (w16 - (offset << s) + 1),
// s = 16 - bits, with the white level widened to 16 bits by repeating its
// bits below it (with 12 bits: (w << 4) | (w >> 8)). False when the bit
// depth is outside 1-16 or the white level does not lie above the offset
// (no gain exists).
inline bool AlgoNormalisingGain(uint32_t bits, uint32_t offset, uint32_t white, uint32_t* k) {
  if (bits < 1 || bits > 16) return false;
  int const s = 16 - static_cast<int>(bits);
  int const n = static_cast<int>(bits);
  uint64_t const o = uint64_t{offset} << s;
  uint64_t w16 = 0;
  for (int shift = s; shift > -n; shift -= n)
    w16 |= shift >= 0 ? uint64_t{white} << shift : uint64_t{white} >> -shift;
  if (w16 < o) return false;
  *k = static_cast<uint32_t>((uint64_t{1} << 32) / (w16 - o + 1));
  return true;
}
