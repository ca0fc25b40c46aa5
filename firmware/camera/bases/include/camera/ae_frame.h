// What the auto-exposure engine exchanges with a frame: the fields of the
// frame's metadata that it reads (`sAEFrameMeta`, filled by the filter from
// the capture's record), the sensor update record (`EITUpdateParams`), the
// output to capture (`sAEMetaData`) and the host-shared AE section
// (`sCIspMetaDataSharedAE`, byte positions fixed by the host format).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct sAEFrameMeta {
  uint32_t frameNumber;  // 0 for the first frame of a stream
  uint32_t outputWidth, outputHeight;
  uint32_t meteringRect[4];  // x, y, width, height in thousandths of the output size
  uint8_t sensorMode;        // 0, 1, 2; 3 none
  uint8_t aeCounterInUse;
  uint8_t secondFlag;
  uint8_t flags;  // bits 1-3: special capture modes
  uint16_t appliedCounter;
  uint16_t binningGain;    // 8.8
  uint32_t contextConfig;  // eContextSwitchConfiguration
  uint64_t frameEIT;
  uint32_t exposure;  // ticks
  uint16_t analogGain, gainB, gainC;  // 8.8
  uint32_t frameLines;
  // Colour coefficients and the statistics scale of the tile luma.
  uint16_t commonGain, redGain, blueGain, commonGain2;
  uint32_t statsScale;
  uint8_t toneMapRequest, noFlashToneMap;
  uint8_t sifrMode;
  int32_t sifrWord;
  // The infrared camera's projector: the frame's pattern (3 lit, 0 not
  // lit), the projector's exposure limit in microseconds, the face-metering
  // exclusion flag and the sensor's digital gain of the frame.
  uint32_t projectorPattern;
  uint32_t projectorExposureLimitUs;
  uint8_t faceMeteringExcluded;
  uint16_t digitalGain;
};

struct EITUpdateParams {
  uint16_t flags;  // 0 nothing to send, 0x5C update, 0x5E exposure or timing change
  uint16_t unused2;
  uint32_t vFrameSize;
  uint32_t exposure;
  uint16_t analogGain, digitalGain;
  uint64_t unused16;
  uint64_t currentEIT;
  uint64_t referenceEIT;
  uint8_t bracketMode, bracketTag, bracketIndex, bracketFirst, bracketLast;
  uint8_t unused45[3];
  uint32_t bracketRatio, nextBracketRatio;
  int16_t bracketEV;
  uint16_t focusPosition;
  uint8_t focusMove;
  uint32_t secondExposure;
  float sifrBlend;
  uint16_t secondAnalogGain, secondDigitalGain;
  uint32_t secondLines;
  uint8_t frameTag;
  uint32_t secondCount;
  uint8_t secondRampDown;
  uint8_t clearedByMeta;
  uint8_t extendFrame;
  uint32_t irUnityGain;  // 256 on the infrared engine's records
  uint32_t frameWords[2];
};

// The EIT thresholds of the mode ladder.
struct EITModeRanges {
  uint64_t maxShutterEIT;       // r0
  uint64_t shutterLimitEIT;     // r1
  uint64_t integrationCapEIT;   // r2
  uint64_t integrationFloorEIT; // r3
  uint64_t maxFlickerEIT;       // r4
  uint64_t maxAGCEIT;           // r5
  uint64_t maxFrameEIT;         // r6
  uint64_t maxEIT;              // r7
};

// The result of one frame for capture.
struct sAEMetaData {
  uint16_t flags;  // bit 15: intermediate gain
  uint32_t exposure;
  uint16_t analogGain;
  uint16_t manualGain;
  uint16_t digitalGain;
  uint16_t intermediateGain;
  uint64_t intermediateEIT;
  uint32_t vFrameSize;
  uint32_t flickerFreq;
  int32_t avgBrightness;
  uint16_t lux[3];
  uint16_t flashValues[3];
  uint16_t binningGain;
  uint16_t maxHighAGC;
  uint32_t csResult;
  uint32_t curSceneBrightnessEstimate;
  uint32_t flashBrightness;
  uint8_t isStable, gainAtCap, csSettling;
  uint32_t curSceneBrightnessEstimate2;
  uint32_t target;
  uint16_t numTilesX, numTilesY;
  uint32_t tileLuma[16][16];
  uint32_t maxTileLumaChange;
  uint64_t currentEIT;
  uint16_t hdrExposureRatio;
  uint16_t evMinusRatio;  // the EIT scale, 8.8
  uint16_t exposureBias;
  uint32_t minTileLuma, maxTileLuma, exposureBiasTag;
  uint32_t fdDebug[12];
  uint16_t meteringMode;
  uint32_t photometerStatus;
  uint16_t photometerCount;
  uint32_t photometerFreq[2];
  uint16_t photometerValueA[2], photometerValueB[2];
  uint32_t luxCalibK, luxCalibShift;
  uint16_t pseudoYWeight[3];
  uint16_t lockRatio;
  uint8_t flashLTMOn;
  float flashLTMRatio;
  float flashFloats[3];
  uint32_t flashWords[3];
  uint16_t flashTileGain[512];
  uint32_t flashValue;
  uint8_t sifrOn;
  float sifrBlend;
  uint32_t secondLines, secondExposure;
  uint16_t secondAnalogGain, secondDigitalGain;
  uint32_t secondCount;
  uint8_t secondRampDown;
  uint8_t evMinusSettled;
  uint8_t cleared;
  uint64_t cleared64;
};

// The bracket area of an output: two lists of 12 update records (stream A
// and stream B), or, for a multi-channel request, up to three channel
// blocks of 12 records each.
struct sAEBracketLists {
  static constexpr unsigned kEntries = 12;
  EITUpdateParams bracketList[kEntries];
  EITUpdateParams bracketListB[kEntries];
};
struct sAEChannelBrackets {
  uint32_t channel;
  uint32_t reserved;
  EITUpdateParams list[sAEBracketLists::kEntries];
};
struct sAEMultiChannelBrackets {
  static constexpr unsigned kBlocks = 3;
  uint32_t channelCount;
  uint32_t reserved;
  sAEChannelBrackets blocks[kBlocks];
};

// The output with the request fields of the bracketing and manual paths.
struct sAEMetaDataExt {
  static constexpr uint32_t kRequestManual = 258;
  sAEMetaData base;
  uint32_t contextConfig;
  uint8_t bracketingMode;
  uint8_t bracketOutput;  // 1 when the output carries a list of update records
  uint16_t cleared16;
  uint8_t bracketRequestFlag;
  uint32_t manualFrameWord;
  uint32_t irMarker;
  uint32_t irAEMode;  // the infrared engine's mode
  uint32_t requestKind;
  uint16_t secondPassThrough;
  uint8_t cleared8;
  uint8_t bracketCount;
  uint8_t focusMoveCount;  // entries whose lens moves before them
  uint8_t rgbIrPair;       // mode 17: channels 2 and 3 bracketed as one colour and infrared pair
  union {
    sAEBracketLists lists;          // every bracketing mode but 17
    sAEMultiChannelBrackets multi;  // mode 17
  };
  // What only the output of the frame that asked for it carries: the
  // list's count, the restore byte, the request flags and the focus moves.
  void RequestClear() {
    bracketOutput = 0, cleared16 = 0, bracketRequestFlag = 0, cleared8 = 0;
    bracketCount = 0, focusMoveCount = 0;
  }
};

// The infrared extension of an output (936 bytes), placed right after the
// 8008 bytes of a colour output in an 8944-byte infrared output buffer. It
// tells capture frame by frame which projector pattern to fire. Byte
// positions are the capture's; the pattern records of a pattern-record
// capture overlay the lists from byte 72.
struct sAEMetaDataIRExt {
  static constexpr uint32_t kSize = 936;
  static constexpr uint32_t kProjectorWord = 0, kHeader = 4, kExposure = 16, kValues = 20, kAux = 68,
                            kFrameCode = 116, kSlot = 164, kPatternRecords = 72, kPatternRecordSize = 72;
  static constexpr unsigned kEntries = 12;
  alignas(4) uint8_t bytes[kSize];

  uint32_t Word(uint32_t offset) const {
    uint32_t v;
    std::memcpy(&v, bytes + offset, 4);
    return v;
  }
  void SetWord(uint32_t offset, uint32_t v) { std::memcpy(bytes + offset, &v, 4); }
  uint32_t Value(unsigned j) const { return Word(kValues + 4 * j); }
  uint32_t Aux(unsigned j) const { return Word(kAux + 4 * j); }
  uint32_t FrameCode(unsigned j) const { return Word(kFrameCode + 4 * j); }
  uint32_t Slot(unsigned j) const { return Word(kSlot + 4 * j); }
  // One bracket position's projector fields.
  void SetPosition(unsigned j, uint32_t value, uint32_t aux, uint32_t frameCode, uint32_t slot) {
    SetWord(kValues + 4 * j, value), SetWord(kAux + 4 * j, aux), SetWord(kFrameCode + 4 * j, frameCode),
        SetWord(kSlot + 4 * j, slot);
  }
};
static_assert(sizeof(sAEMetaDataIRExt) == 936);

// A manual exposure (the six values of the manual exposure command).
struct CAEManualExposureGainSet {
  uint8_t pending;
  uint32_t exposureUs;
  uint16_t analogGain;
  uint16_t passThrough;
  uint16_t digitalGain;
  uint32_t frameRate;  // 8.8 frames per second, 0 = free
  uint32_t passThrough2;
};

// The sensor timing a manual exposure is fitted to (from the filter's
// timing summary of the channel).
struct sAEManualTiming {
  uint16_t highestRate, lowestRate;  // 8.8 frames per second
  uint16_t lineLength;               // ticks
  uint32_t minLines;
  uint32_t sensorClock;  // Hz
  float lineTimeUs;
};

// The host-shared AE section: a byte record whose positions are the host
// format's. It must hold at least kSize bytes.
struct sCIspMetaDataSharedAE {
  static constexpr uint32_t kSize = 5216;
  static constexpr uint32_t kFilled = 10, kStable = 16, kFlickerFreq = 20, kFlickerChanged = 24, kBrightness = 28,
                            kTarget = 32, kLux0 = 36, kSceneDynamic = 40, kDynamicWeights = 60, kExposureMode = 572,
                            kAtFlickerMax = 576, kAtMax = 580, kGainAtCap = 584, kExposureBias = 588,
                            kMeteringMode = 590, kTilesX = 592, kTilesY = 593, kTileMatrixOn = 594,
                            kTileMatrix = 596, kFdDebug = 1620, kPrevEIT = 1668, kPrevBrightness = 1676,
                            kAEMode = 1684, kLockRatio = 1686, kLockEIT = 1688, kAvgBrightness = 1696,
                            kMaxTileLumaChange = 1704, kLux1 = 1720, kLux2 = 1724, kPhotometerFreq = 1968,
                            kPhotometerA = 1976, kPhotometerB = 1980, kPhotometerStatus = 1984, kMotion0 = 2028,
                            kMotion1 = 2032, kFlashTileGain = 2036, kFlashLTM = 3064, kSlowSync = 3080,
                            kFlashOffTileLuma = 3140, kSlowSyncTileLuma = 4164, kSlowSyncFaces = 5192;
  uint8_t bytes[kSize];
};
