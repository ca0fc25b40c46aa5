// The ISP register map: which register ranges form each of the 42 sections
// (the unit a job loads into a bank, resets, powers and versions), which
// form each of the 43 groups (the unit of version tracking and copying),
// where each of the 128 memory tables has its access and data registers,
// the ranges a PIO load leaves out, the pipe-select registers each section
// owns, the registers and tables that hold a job's results, the tunable
// defaults, and the register window of every logical DMA. Read-only data
// (isp_register_map_data.cc); the lookups refuse ids past the last.
#pragma once

#include <cstdint>

struct sIspSegment {
  uint32_t section, first, size, last, isVolatile, dmaRead;
};
struct sIspRange {
  uint32_t first, size, last;
};
struct sIspSection {
  uint32_t segmentCount, groupCount, tableCount;
  uint32_t segments[40];
  uint32_t groups[2];
  uint32_t tables[21];
};
struct sIspGroup {
  uint32_t section, rangeCount;
  sIspRange ranges[8];
};
struct sIspTableInfo {
  uint32_t section, segment, port, entries, components, totalWords, bytes, result;
};
struct sIspSectionPipeSelect {
  uint32_t count;
  uint32_t index[2];
};
struct sIspResultRange {
  uint32_t first, size, last, position, end;
};
struct sIspResultGroup {
  uint32_t section, rangeCount;
  sIspResultRange ranges[23];
};
struct sIspSectionResults {
  uint32_t count;
  uint32_t groups[5];
};

namespace isp_map {

constexpr uint32_t kSegmentCount = 397, kSectionCount = 42, kGroupCount = 43, kTableCount = 128;
constexpr uint32_t kPioExclusionCount = 13, kPipeSelectCount = 28, kResultGroupCount = 37;
constexpr uint32_t kTunableDefaultWords = 313 * 3, kDmaCount = 208;
constexpr uint32_t kSkippedGroup = 38;    // no ranges: skipped everywhere
constexpr uint32_t kFaceDetectorSection = 28;
constexpr uint32_t kRegisterSpace = 0x80000;
constexpr uint32_t kNoSection = 0xFFFFFFFF;

extern sIspSegment const kSegments[kSegmentCount];
extern sIspSection const kSections[kSectionCount];
extern sIspGroup const kGroups[kGroupCount];
extern sIspTableInfo const kTables[kTableCount];
extern uint8_t const kTablesByPort[kTableCount];  // table numbers, ports ascending
extern sIspRange const kPioExclusions[kPioExclusionCount];
extern uint32_t const kPipeSelect[kPipeSelectCount];
extern sIspSectionPipeSelect const kSectionPipeSelect[kSectionCount];
extern sIspResultGroup const kResultGroups[kResultGroupCount];
extern sIspSectionResults const kSectionResults[kSectionCount];
extern uint32_t const kTunableDefault[kTunableDefaultWords];
extern uint16_t const kDmaSegment[kDmaCount];

// The section of a register offset (offsets up to 0x5E8 are section 0),
// kNoSection when no segment holds it. The segments lie in ascending order
// without overlap, so the look-up halves its range (every register write
// of a shadow bank looks its section up).
uint32_t SectionOfOffset(uint32_t offset);
// The table whose access register is `offset` (data register: `offset` -
// 4), or kTableCount when none.
uint32_t TableOfAccessRegister(uint32_t offset);
// The pipe-select index of a register offset, or kPipeSelectCount.
uint32_t PipeSelectIndex(uint32_t offset);

}  // namespace isp_map

// A table's row, null past the last.
inline sIspTableInfo const* IspTableInfo(uint32_t table) {
  return table < isp_map::kTableCount ? &isp_map::kTables[table] : nullptr;
}
