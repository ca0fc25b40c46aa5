// Two read-outs of a phase-detection channel's state, for tuning and
// diagnosis; nothing in the firmware acts on them.
//
// - `Debug::Metadata` (25,912 bytes) is a packed snapshot of the channel's
//   latest result (frame, region manager, main and correlation statistics,
//   the three regions with their tiles, the controller's output and
//   state), a ring of the last 288 outputs and states, and a copy of the
//   mini map. The filter copies it into the result record at byte 244.
// - `Trace::Channel` (4,064 bytes) is a smaller snapshot of one estimate
//   set, printed as Base64 in ":pdaf:" lines.
//
// Every record is little-endian and packed; rectangles are four i16 in the
// order x, width, y, height (the low 16 bits of each value). Values outside
// a field's range saturate; a value that is not a number counts as 0.
#pragma once

#include <cstdint>

#include "camera/pdaf_scene.h"

namespace PDAF {

// The test word the filter's property 1935 sets, copied into the debug
// record.
extern uint32_t test;

namespace Debug {

constexpr uint16_t kFormatTag = 0x021D;
constexpr unsigned long kHistoryEntries = 288;

// Byte sizes and offsets of the records.
struct Layout {
  static constexpr unsigned long kFrame = 162, kOutput = 16, kStateFlow = 8, kStateCorr = 16, kStats = 768,
                                 kRegion = 1048, kFlow = 4100, kCorr = 4108, kHistoryEntry = 40,
                                 kHistory = kHistoryEntries * kHistoryEntry + 4, kMiniMap = 6168, kMetadata = 25912;
  static constexpr unsigned long kMetaFlow = 12, kMetaCorr = 4112, kMetaHistory = 8220, kMetaMiniMap = 19744;
};
static_assert(Layout::kHistory == 11524);
static_assert(Layout::kMetaMiniMap + Layout::kMiniMap == Layout::kMetadata);

struct Metadata {
  uint8_t bytes[Layout::kMetadata];

  // Refreshes the whole record; any of manager, controller and output may
  // be absent.
  static void Save(Sensor const& sensor, FrameInfo const& frame, Scene const& scene, ROIManager const* manager,
                   Controller const* controller, Output const* output, Metadata& out);
  uint16_t historyIndex() const;
  uint16_t historyCount() const;
};
static_assert(sizeof(Metadata) == 25912);

// The parts, each written at `p` (the record's first byte).
void SaveFrame(Sensor const& sensor, FrameInfo const& frame, ROIManager const* manager, uint8_t* p);
void SaveRegion(Region const& region, unsigned long set, uint8_t* p);
void SaveStats(SceneInfo const& info, uint8_t* p);
void SaveOutput(Output const& output, uint8_t* p);
void SaveStateFlow(Scene const& scene, Controller const& controller, Output const& output, uint8_t* p);
void SaveStateCorr(Scene const& scene, Controller const& controller, Output const& output, uint8_t* p);
void SaveFlow(Sensor const& sensor, FrameInfo const& frame, Scene const& scene, ROIManager const* manager,
              Controller const* controller, Output const* output, uint8_t* p);
void SaveCorr(Sensor const& sensor, FrameInfo const& frame, Scene const& scene, ROIManager const* manager,
              Controller const* controller, Output const* output, uint8_t* p);
void SaveHistory(Controller const* controller, Scene const& scene, Output const* output, uint8_t* p);

// The shared codes.
uint32_t TypeCode(RoiType type);
uint32_t FlowCode(int32_t flow);
uint32_t MethodCode(int32_t method);
uint32_t TileCell(PixelEngine::TileResult const& tile, unsigned long set);
uint32_t PackedBin(Histogram::Bin const& bin);

}  // namespace Debug

namespace Trace {

constexpr uint16_t kFormatTag = 0x0106;
constexpr unsigned long kSize = 4064, kHeader = 992, kMaxCells = 384, kLineChars = 108;

struct Channel {
  uint8_t bytes[kSize];

  // Any source may be null; the controller is not read. Mode 0: the main
  // estimates, 1: the correlation estimates.
  static void Set(Sensor const* sensor, ROIManager const* manager, Scene const* scene, Controller const* controller,
                  FrameInfo const* frame, Output const* output, unsigned long mode, Channel& out);
  // The bytes a print covers: the header and the cells the region headers
  // count (at most 384).
  unsigned long printedSize() const;
  static void Print(Channel const& trace);
};
static_assert(sizeof(Channel) == 4064);

// Prints `size` bytes as standard Base64, `lineChars` characters a line (a
// multiple of 4): every line but the last with `format`, the last with
// `lastFormat` (each has one %s; null falls back as described in the .cc).
void PrintBase64Buffer(char const* data, unsigned long size, char const* format, char const* lastFormat,
                       unsigned long lineChars);

// The two line formats of trace data.
extern char const* const kLineFormat;
extern char const* const kLastLineFormat;

}  // namespace Trace

}  // namespace PDAF
