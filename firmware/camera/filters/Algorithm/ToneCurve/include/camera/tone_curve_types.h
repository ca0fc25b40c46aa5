// Records of the tone-curve filter and its driver: the curve parameters and
// lux tables, the RGB histogram it receives, the curve and host records it
// produces, the frame information the algorithm control sends with each
// histogram, and the view of the frame metadata the filter reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/lux_scale.h"

enum eToneCurveParam : uint32_t {
  TONE_CURVE_PARAM_BLACKLEVEL = 0,
  TONE_CURVE_PARAM_WHITEWEIGHT = 1,
  TONE_CURVE_PARAM_LINEARITYWHITE = 2,
  TONE_CURVE_PARAM_MAXADJUSTMENT = 3,
  TONE_CURVE_PARAM_LINEARITYBLACK = 4,
  TONE_CURVE_PARAM_COUNT = 5,
};


enum eHistSelSrc : uint32_t { kHistSelLuma = 0, kHistSelRGGB = 2 };

#pragma pack(push, 1)
// A lux table: 1 to 8 ascending nodes and the parameter at each.
struct sToneCurveLuxAdapationTable {
  static constexpr uint16_t kMaxNodes = 8;
  uint16_t count;
  uint16_t lux[kMaxNodes];
  int16_t value[kMaxNodes];
};
#pragma pack(pop)
static_assert(sizeof(sToneCurveLuxAdapationTable) == 34, "lux table");

// Bias of a lux table: 0 none; 1 add to the lux; 2 scale the lux (Q8);
// 3 add to the result; 4 scale the result (Q8).
struct sToneCurveLuxAdapationTableBias {
  uint32_t mode;
  uint16_t value;
  uint16_t unused;
};
static_assert(sizeof(sToneCurveLuxAdapationTableBias) == 8, "lux bias");

// Four 256-bin histograms: red, green, blue, luminance.
struct sRGBHistStats {
  uint32_t red[256];
  uint32_t green[256];
  uint32_t blue[256];
  uint32_t luma[256];
};
static_assert(sizeof(sRGBHistStats) == 4096, "RGB histogram");

// The curve (0..65535 for input bins 0..255) and its 0xFFFF terminator.
struct sToneCurveMetaData {
  uint16_t curve[256];
  uint16_t terminator;
};
static_assert(sizeof(sToneCurveMetaData) == 514, "curve record");

// The host's tone-curve section.
struct sCIspMetaDataSharedToneCurve {
  uint16_t updated;
  uint16_t blackInUse;
  uint16_t black;
  int16_t scale;
  uint16_t slope0;
  uint16_t slope1;
  uint32_t frozen;
  uint16_t whiteWeight;
  uint16_t linearityWhite;
  uint16_t maxAdjustment;
  uint16_t linearityBlack;
};
static_assert(sizeof(sCIspMetaDataSharedToneCurve) == 24, "host tone-curve section");

// The host's histogram record.
struct sCIspHistMetaData {
  static constexpr uint32_t kHeader = 0x01000101;
  uint32_t header;
  uint32_t red[256];
  uint32_t green[256];
  uint32_t blue[256];
  uint32_t sum[256];
};
static_assert(sizeof(sCIspHistMetaData) == 4100, "host histogram");

// The extra data of a histogram message.
struct sToneCurveFrameInfo {
  uint8_t updateRequest;
  uint8_t updateRequestAlt;
  uint8_t freezeMetadata;
  uint8_t unused0;
  uint8_t histogramOnly;
  uint8_t reinitialize;
  uint8_t unused1[2];
  uint32_t curveMode;
  uint32_t histSelSrc;
  uint16_t curveSequence;
  uint16_t luxLevel;
  uint16_t gain;
  uint16_t hdrRatio;
  uint8_t flag;
  uint8_t unused2[3];
};
static_assert(sizeof(sToneCurveFrameInfo) == 28, "frame information");

// The fields of a frame's metadata the tone curve and its ratio search
// read (buffer 2 of a histogram message).
struct sToneCurveFrameMeta {
  uint32_t frame;
  uint32_t kindWord;        // bits 12-15: the frame kind (2: the frame always gets an answer)
  uint16_t sequenceState;   // 1: a held sequence starts; 2 and 4: it goes on
  uint8_t hold;             // a held frame
  uint8_t hdrOn;            // the sensor's HDR mode is on
  uint16_t hdrRatio;        // Q8
  uint16_t exposureBias;    // Q8
  uint8_t curveMode;
  uint8_t updateRequest;
  uint8_t updateRequestAlt;
  uint8_t flagA;            // one bit: frame flags bit 8
  uint16_t luxLevel;
  uint16_t statsWidth;
  uint16_t statsHeight;
  uint8_t fieldB;           // three bits: frame flags bits 9-11
  uint8_t flagC;            // one bit: frame flags bit 12
  uint16_t fieldD;          // low three bits: frame flags bits 13-15
  uint16_t unused;
};
static_assert(sizeof(sToneCurveFrameMeta) == 32, "frame metadata view");

// The tone-curve output buffer.
struct sToneCurveOutput {
  static constexpr uint32_t kCurve = 0;
  static constexpr uint32_t kCurvePayload = 514;
  static constexpr uint32_t kHostValid = 514;
  static constexpr uint32_t kHost = 516;
  static constexpr uint32_t kHistogram = 540;
  static constexpr uint32_t kFrameFlags = 4640;
  static constexpr uint32_t kSize = 4642;
};

// The HDR ratio search's result (extra data on output 1).
struct sAEHDRExposureOutputMeta {
  uint8_t changed;
  uint8_t held;
  uint8_t unused[2];
  uint32_t kind;  // 0 exposure bias, 1 exposure ratio
  uint16_t value;
  uint16_t iirStrength;
  uint16_t clipScore;
  uint16_t clipThreshold;
};
static_assert(sizeof(sAEHDRExposureOutputMeta) == 16, "HDR result");
