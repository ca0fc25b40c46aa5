// The records the camera controller hands the auto-exposure filters and
// engine (host command records and the engine's own exchange records).
#pragma once

#include <cstddef>
#include <cstdint>

// Sensor context configurations (entries of the engine's boundary table).
enum eContextSwitchConfiguration : uint32_t {
  kContextConfig0 = 0,
  kContextConfig1 = 1,
  kContextConfig2 = 2,
  kContextConfig3 = 3,
  kContextConfig4 = 4,
  kContextConfig5 = 5,
  kContextConfigCount = 6,
};

// 0 none (binning only), 1 automatic, 2 force context 0, 3 force context 1.
enum eContextSwitchMode : uint32_t {
  kContextSwitchNone = 0,
  kContextSwitchAuto = 1,
  kContextSwitchForce0 = 2,
  kContextSwitchForce1 = 3,
};

enum eAEManualMode : uint32_t { kAEManualOff = 0, kAEManualOn = 1 };
enum eAEMode : uint32_t {};
// Exposure-gain table types 0 to 14.
enum eCAETableType : uint32_t { kCAETableTypeCount = 15, kCAETableLong = 0, kCAETableSecondExposure = 4 };
enum eAEPhotometerDataStatus : uint32_t {};
enum HDRexposureAdjustmentMode : uint32_t { kHDRAdjustEVMinus = 0, kHDRAdjustRatio = 1 };
enum MeteringMode : uint32_t {
  kMeteringWeighted = 0,
  kMeteringSceneDynamic = 1,
  kMeteringWindows = 2,
  kMeteringFace = 3,
};

// Timing and limits of one context configuration (76 bytes).
struct sEITParams {
  uint32_t reserved;
  uint32_t virtFrmWidth;
  uint32_t virtFrmHeight;
  uint32_t maxVirtFrmHeight;
  uint32_t minEIT;
  uint32_t virtFrmOffsetX;
  uint32_t virtFrmOffsetY;
  uint32_t maxAGC;
  uint32_t maxHighAGC;
  uint32_t sensorClock;  // Hz
  uint32_t binningGain;  // 8.8, low 16 bits used
  uint8_t unused[32];
};
static_assert(sizeof(sEITParams) == 76);

// An exposure-gain table entry as the host gives it (16 bytes).
struct sCAEExpGainEntry {
  uint64_t ns;    // exposure time, nanoseconds
  uint32_t gain;  // 8.8
  uint32_t reserved;
};
static_assert(sizeof(sCAEExpGainEntry) == 16);

// The engine's control summary (13 words).
struct sAEControlParam {
  uint32_t brightnessConvSpeed, stableRangeGoOut, outlierClipCnt, maxEITOfOneFrameMs, virtFrmWidth, virtFrmHeight,
      maxVirtFrmHeight, maxAGC, maxHighAGC, flickerFreq, meteringMode, luxCalibK, luxCalibShift;
};
static_assert(sizeof(sAEControlParam) == 52);

struct sLuxCalcParams {
  uint32_t k;
  uint32_t shift;
};

// Main-flash parameters (32 bytes): the filter's four preflash frame
// counts, then seven words.
struct sAEMainFlashParams {
  uint8_t preflashFrames[4];
  uint32_t mainFlashTarget, mainFlashMinLines, mainFlashFrameHeight, mainFlashMinRatio, mainFlashMaxExposure,
      mainFlashMaxAnalogGain, mainFlashMaxDigitalGain;
};
static_assert(sizeof(sAEMainFlashParams) == 32);

// A manual flash exposure (16 bytes).
struct sAEFlashManualExposure {
  uint32_t enable;
  uint32_t unused;
  uint32_t integrationUs;
  uint16_t analogGain, digitalGain;
};
static_assert(sizeof(sAEFlashManualExposure) == 16);

// The legacy bracketing request (1124 bytes).
struct sAEBracketingParams {
  uint32_t mode;
  uint8_t requestFlag;
  uint8_t explicitList;
  uint8_t rgbIr;
  uint8_t pad7;
  uint32_t word8, word12;
  uint8_t frameCount;
  uint8_t pad17[3];
  uint8_t frameTable[192];
  uint8_t block[48];
  uint8_t optional[864];
};
static_assert(sizeof(sAEBracketingParams) == 1124);
static_assert(offsetof(sAEBracketingParams, frameTable) == 20 && offsetof(sAEBracketingParams, optional) == 260);

// Records the bracketing and infrared requests carry by pointer.
struct sAEProjectorRepeatSequenceParams;
struct sAEUnifiedBracketingParams;
struct sAEMultiChUnifiedBracketingParams;
