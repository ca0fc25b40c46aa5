// What the LTM filter exchanges with its neighbours: the output buffer's
// layout, the frame metadata fields it reads, the algorithm control's
// statistics descriptor (input 1, "AlgoOutLTM") and the capture's
// statistics record (input 0, "ICLTMOut").
#pragma once

#include <cstddef>
#include <cstdint>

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
static_assert(sLTMOutput::kRecord + sizeof(sLTMMetaData) <= sLTMOutput::kExposureBias, "record before the fields");
static_assert(kLTMLocalLutBytes <= sLTMOutput::kBracketLut, "local LUT before the bracket table");

// The fields of a frame's metadata the LTM filter and driver read, at the
// start of the metadata buffer's first plane (the shared frame record's
// LTM view; the capture and the algorithm control fill it).
struct sLTMFrameMeta {
  uint32_t frame;
  uint32_t sequenceState;  // 0, 1, 2, 4, 6
  uint32_t luxLevel;
  uint32_t luminance2;     // the second luminance field
  uint32_t overrideLuminance;
  uint32_t integration;
  uint32_t heldFrameGain;  // Q8
  uint32_t ccmStrength;
  uint32_t gamutRatioEnable;
  uint32_t ltmProcessingMode;  // 2: every block uses the global curve
  float thumbBaseGain, thumbMaxGain, thumbLumaGain;
  float flashStrength;
  float adaptationGain;
  uint16_t hdrRatio, exposureBias;  // Q8
  uint16_t sensorGain;              // Q8, the third gain factor
  uint16_t digitalGain, digitalGain2;  // Q8
  uint16_t highlightGain;           // Q12
  uint16_t gainField0, gainField1;  // the exposure product's gains
  uint16_t wbGain[4];
  uint16_t ccmRefWbGainR, ccmRefWbGainB;
  uint16_t ltmCcm[9];
  uint16_t flashWbGainR, flashWbGainB;
  uint16_t fieldD;                  // frame flags bits 13-15 (3 bits used)
  uint8_t channel;
  uint8_t curveMode;                // 5 and 6: fixed parameters
  uint8_t hold;
  uint8_t frameType;
  uint8_t highlightGainEnable;
  uint8_t estimateOverride;
  uint8_t frameFlagBit;
  uint8_t ccmEnable;
  uint8_t slowSyncFlash;
  uint8_t thumbHalfRange;
  uint8_t markFlags;                // bits 1-3: marked frame
  uint8_t markCompanion;
  uint8_t flagA, fieldB, flagC;     // frame flags bit 8, bits 9-11, bit 12
  uint8_t pad;
  uint16_t flashMap[256];
};
static_assert(sizeof(sLTMFrameMeta) % 4 == 0, "frame view");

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
