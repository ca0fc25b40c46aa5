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
