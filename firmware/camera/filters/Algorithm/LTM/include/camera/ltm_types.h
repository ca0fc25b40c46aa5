// What the LTM filter exchanges with its neighbours: the output buffer's
// layout, the frame metadata fields it reads, the algorithm control's
// statistics descriptor (input 1, "AlgoOutLTM") and the capture's
// statistics record (input 0, "ICLTMOut").
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/analysis_frame_meta.h"
#include "camera/ltm_core.h"

// The LTM output buffer (one pool buffer a frame), byte offsets.
struct sLTMOutput {
  static constexpr uint32_t kLocalLut = 0;
  static constexpr uint32_t kBracketLut = 30720;
  static constexpr uint32_t kGlobalLut = 61440;
  static constexpr uint32_t kGlobalLtc = 61960;
  static constexpr uint32_t kRgbToneCurve = 62032;
  static constexpr uint32_t kRecord = 62552;
  static constexpr uint32_t kExposureBias = 63300;   // u16 Q8
  static constexpr uint32_t kHdrRatio = 63306;       // u16 Q8
  static constexpr uint32_t kFrameFlags = 63308;     // u16, then a u16 0
  static constexpr uint32_t kTemporalWeight = 63316; // u16
  static constexpr uint32_t kThumbBaseGain = 63320;  // float
  static constexpr uint32_t kExposureProduct = 63328;  // u64
  static constexpr uint32_t kExposureGain = 63336;   // float
  static constexpr uint32_t kHighlightGain = 63344;  // float
  static constexpr uint32_t kRgbWritten = 63348;     // u8
  static constexpr uint32_t kSceneLuminance = 63350; // u16
  static constexpr uint32_t kChannel = 63352;        // u8, then a u8 0
  static constexpr uint32_t kHighlightEnable = 63360;  // u8
  static constexpr uint32_t kValid = 63361;          // u8: 1 completed, 0 failed
  static constexpr uint32_t kCcmEnable = 63362;      // u8
  static constexpr uint32_t kRgbWrittenCopy = 63364; // u8
  static constexpr uint32_t kLscCounter = 63368;     // u32
  static constexpr uint32_t kFrame = 63372;          // u32
  static constexpr uint32_t kSize = 63376;
};
// Where the record's fields lie in the buffer: the positions the
// algorithm control reads (the compensation gain's scale, the first of
// its gains, the grid's columns and rows, the entries per row and the
// curve kind) and the driver's fields above.
constexpr uint32_t kLTMRecordAt(size_t field) { return sLTMOutput::kRecord + static_cast<uint32_t>(field); }
static_assert(kLTMRecordAt(offsetof(sLTMMetaData, bracketLut)) == 0xF468, "static grid");
static_assert(kLTMRecordAt(offsetof(sLTMMetaData, rowBytes)) == 0xF488, "grid entries per row");
static_assert(kLTMRecordAt(offsetof(sLTMMetaData, mode)) == 0xF48C, "curve kind");
static_assert(kLTMRecordAt(offsetof(sLTMMetaData, lutScale)) == 0xF49A, "compensation gain");
static_assert(kLTMRecordAt(offsetof(sLTMMetaData, gainLut)) == 0xF49E, "compensation gains");
static_assert(kLTMRecordAt(offsetof(sLTMMetaData, bracketParam)) == sLTMOutput::kExposureBias, "bracket");
static_assert(kLTMRecordAt(offsetof(sLTMMetaData, blocksX)) == 0xF746, "grid columns");
static_assert(kLTMRecordAt(offsetof(sLTMMetaData, blocksY)) == 0xF748, "grid rows");
static_assert(kLTMRecordAt(offsetof(sLTMMetaData, frameValue)) == sLTMOutput::kHdrRatio, "HDR ratio");
static_assert(kLTMRecordAt(offsetof(sLTMMetaData, frameFlags)) == sLTMOutput::kFrameFlags, "frame flags");
static_assert(kLTMRecordAt(offsetof(sLTMMetaData, temporalWeight)) == sLTMOutput::kTemporalWeight, "weight");
static_assert(kLTMRecordAt(offsetof(sLTMMetaData, frameGain)) == sLTMOutput::kThumbBaseGain, "base gain");
static_assert(kLTMRecordAt(offsetof(sLTMMetaData, exposureProduct)) == sLTMOutput::kExposureProduct, "product");
static_assert(kLTMRecordAt(offsetof(sLTMMetaData, exposureGain)) == sLTMOutput::kExposureGain, "exposure gain");
static_assert(kLTMRecordAt(offsetof(sLTMMetaData, driverGain)) == sLTMOutput::kHighlightGain, "highlight gain");
static_assert(kLTMRecordAt(offsetof(sLTMMetaData, rgbToneCurveWritten)) == sLTMOutput::kRgbWritten, "RGB written");
static_assert(sLTMOutput::kRecord + sizeof(sLTMMetaData) <= sLTMOutput::kChannel, "record before the channel");
static_assert(kLTMLocalLutBytes <= sLTMOutput::kBracketLut, "local LUT before the bracket table");

// The fields of a frame's record the LTM filter and driver read, gathered
// by `LTMFrameMetaRead` from the record's parts: frame number, channel,
// lux, exposure, gains and HDR ratio from the capture's part, the rest from
// the analysis filters' tone-mapping fields (camera/analysis_frame_meta.h).
struct sLTMFrameMeta : sLTMFrameFields {
  uint32_t frame;
  uint32_t luxLevel;
  uint32_t integration;
  uint16_t hdrRatio;                   // Q8
  uint16_t sensorGain;                 // Q8, the third gain factor
  uint16_t digitalGain, digitalGain2;  // Q8
  uint16_t gainField0, gainField1;     // the exposure product's gains
  uint16_t exposureBias;               // Q8
  uint8_t channel;
};
static_assert(sizeof(sLTMFrameMeta) % 4 == 0, "frame view");

struct sMetaData;
// Fills `out` from a frame's record: false, with `out` cleared, without a
// record.
//  - frame, channel: the capture's frame number and channel;
//  - lux level: the scene lux of the capture's white-balance part;
//  - integration: the capture's applied exposure (microseconds);
//  - sensor gain and the exposure product's two gains: the capture's
//    analogue and digital gains; the two digital gains: its digital and
//    sensor digital gains (8.8);
//  - HDR ratio: the capture's ratio on an HDR frame, else 1.0 (256);
//  - exposure bias: the bias of the exposure loop's last result the
//    capture took (1.0, 256, before any).
bool LTMFrameMetaRead(sMetaData const* record, sLTMFrameMeta* out);

// The algorithm control's statistics descriptor (buffer 0 on input 1).
// Every area is given by address and size; an area shorter than the
// grid needs is not read.
struct sLTMStatsDescriptor {
  uint64_t thumbAddress;
  uint32_t thumbSize;       // bytes
  uint32_t thumbStride;     // u16 values per sample
  uint64_t blockAddress;
  uint32_t blockSize;       // bytes
  uint16_t binsPerBlock;    // 64
  uint16_t blockWidth, blockHeight;
  uint16_t blocksX, blocksY;
  uint8_t shift;
  uint8_t pad0;
  uint64_t imageHistAddress;  // 4 x 256 u32
  uint32_t imageHistSize;     // bytes
  uint32_t imageWidth, imageHeight;
  uint32_t pad1;
};
static_assert(sizeof(sLTMStatsDescriptor) == 64, "statistics descriptor");

// The capture's LTM statistics record (buffer 0 on input 0, or inside the
// host metadata block at the offset its word 64 gives). An address of 0
// means the offset from the record.
struct sLTMCaptureStats {
  uint64_t thumbAddress;
  uint32_t thumbOffset, thumbSize;
  uint64_t blockAddress;
  uint32_t blockOffset, blockSize;
  uint32_t thumbStride;   // u16 values per sample
  uint32_t imageSize;     // width << 16 | height
  uint16_t binsPerBlock;
  uint16_t blockWidth, blockHeight;
  uint16_t pad;
};
static_assert(sizeof(sLTMCaptureStats) == 48, "capture statistics record");

// Extra data of the algorithm control's message: byte 37 the drop mode.
constexpr uint32_t kLTMDropModeAt = 37;
constexpr uint8_t kLTMDropOldest = 2;
// The host metadata block's word with the offset of the LTM statistics.
constexpr uint32_t kLTMHostStatsWord = 64;
