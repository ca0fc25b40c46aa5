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

// Byte positions of the legacy request's lists (12 entries each).
struct sAEBracketingLayout {
  static constexpr uint32_t kMode = 0, kRequestFlag = 4, kExplicit = 5, kCount = 16, kList1 = 20, kList2 = 44,
                            kTimes1 = 20, kGains1 = 68, kTimes2 = 92, kGains2 = 140, kAddedTime = 164,
                            kFocusB = 212, kFocusA = 236, kIrValues = 260, kPatternRecords = 260,
                            kPairOrder = 308, kPatternSet = 312, kSecondPatternSet = 316, kPairWordsA = 320,
                            kPairWordsB = 344;
};

// The unified bracketing request (224 bytes): one or two streams, or a
// colour stream with infrared frames between.
struct sAEUnifiedBracketingParams {
  uint32_t mode;  // 15 one stream, 16 two streams
  uint8_t requestFlag;
  uint8_t irStream;
  uint8_t frameCount;
  uint8_t kindA[12], tagA[12], ownRatioA[12];
  uint8_t pad43;
  int16_t evA[12], secondEvA[12];
  uint8_t kindB[12], tagB[12], ownRatioB[12];
  int16_t evB[12], secondEvB[12];
  uint32_t irValue[12];
};
static_assert(sizeof(sAEUnifiedBracketingParams) == 224 && offsetof(sAEUnifiedBracketingParams, evA) == 44 &&
              offsetof(sAEUnifiedBracketingParams, kindB) == 92 && offsetof(sAEUnifiedBracketingParams, evB) == 128 &&
              offsetof(sAEUnifiedBracketingParams, irValue) == 176);

// The multi-channel request the host sends (1032 bytes), carried by pointer.
struct sAEMultiChUnifiedBracketingParams;

// One channel's entry of a multi-channel bracketing request (340 bytes).
struct sCIspCmdChChannelBracketingParams {
  static constexpr uint32_t kIrChannel = 3;
  uint32_t channel;
  struct Frame {
    int16_t ev, secondEv;
    uint8_t kind, ownRatio, frameTag, extendFrame;
    float gain;             // kind 2
    uint32_t exposureUs;    // kind 2
    uint32_t alignFlicker;  // kind 2
    uint32_t words[2];
  } frames[12];
};
static_assert(sizeof(sCIspCmdChChannelBracketingParams) == 340);

// A projector repeat sequence: up to 12 pattern codes.
struct sAEProjectorRepeatSequenceParams {
  uint8_t frameCount;  // 0 to 12; 0 ends the sequence
  uint8_t frameAdvance;
  uint8_t requestFlag;
  uint8_t pad;
  uint32_t codes[12];
};
static_assert(sizeof(sAEProjectorRepeatSequenceParams) == 52);
