// What the two codec controllers share below the framework: chip reset and
// unit stop, the internal command set of their tasks, the adaptive
// quantisation threshold tables, the coded-block-zero count and the chroma
// block size.
#pragma once

#include <cstdint>

namespace davev_common {

inline constexpr uint64_t kResetControl = 0x1050000;
inline constexpr uint64_t kStopUnit01 = 0x1110130;
inline constexpr uint64_t kStopUnit2 = 0x111012C;

// Pulses reset bits 9, 7 and 8 (set, then clear, each by read-modify-write).
void ProcessChipReset(uint64_t window);
// Sets bit 0 of the unit's stop register for units 0 to 2; others: nothing.
int Stop(uint64_t window, int unit);
// Brings the motion search the pipe runs itself (no low-resolution stage)
// to rest: bit 3 of the reset control pulsed, then its four sets' offset,
// fetch and window words cleared.
void ResetPipeSearch(uint64_t window);

// The internal commands posted to a codec controller's own task.
enum InternalCommand : uint32_t {
  kCmdReset = 1,
  kCmdInit = 2,
  kCmdStartLrme = 3,
  kCmdStartPipe = 4,
  kCmdStartTranscode = 5,
  kCmdStop = 6,
  kCmdLrmeDone = 7,
  kCmdPipeDone = 8,
  kCmdTranscodeDone = 9,
  kCmdAccumulateBits = 10,
  kCmdTranscodeError = 11,
};
// The banner each command prints first; null outside 1 to 11.
const char* CommandBanner(uint32_t command);
// The header word of a posted command: message class 4, the low 16 bits of
// the sequence, 4 for reset and 5 for the others.
uint32_t CommandHeader(uint32_t command, uint32_t sequence);

// Adaptive-quantisation threshold tables: 16 lower entries (-1 unused) and
// 8 upper entries (65535 unused) for a row (capped at 8) and a scale in
// 1/1024. Counts above 16 and 8 are taken as 16 and 8.
void generateQpLut(uint32_t scale, int a, int b, int32_t* lowerLut, uint32_t* upperLut, uint32_t row,
                   uint32_t lowerCount, uint32_t upperCount);

// Macroblocks whose accumulated two-bit coded-block-zero counter meets the
// static-area level (1 non-zero, 2 upper bit set, 3 equal to 3; any other
// level counts nothing and reads nothing). `counts` holds wordsPerRow words
// per row; `masks` one mask per column word.
uint32_t CalcAccumCPB0CntNMbs(uint32_t level, uint32_t heightMbs, bool grouping2x2, uint32_t wordsPerRow,
                              const uint64_t* counts, const uint64_t* masks);

// Chroma samples per macroblock and component.
uint32_t MBChromaStride(uint32_t chromaFormat, uint32_t separatePlanes);

}  // namespace davev_common
