// What the algorithm control writes into a frame's host-metadata block (the
// block the host reads with the frame): raw and noise settings, curves,
// local tone mapping, lux, crops and rectangles in the sensor's domain,
// keypoint geometry, motion values, and the table of paired cameras'
// modules; with the sources it reads (the frame's metadata, the channel's
// report) and the blocks' states the generation reports. Every write goes
// through the checked view: a section that is absent, misplaced or too
// short for a field is skipped (and reported once by the caller).
#pragma once

#include <cstdint>

#include "camera/host_meta_sections.h"
#include "camera/ic_base.h"

// Section k's directory word.
constexpr uint32_t AlgoHostSection(unsigned k) { return hostmeta::kDirectoryStart + 4 * k; }
constexpr unsigned kAlgoHostModules = 3, kAlgoHostModuleBytes = 404, kAlgoHostModuleCount = 1212;

// The frame's metadata fields the host metadata takes.
struct sAlgoHostMetaSource {
  uint32_t inputInfo[11];  // word 4 is 16 bits
  uint8_t reprocessKind, brM, flash, PB, bracketIndex, hrOn, frameOrigin, reserved0;
  uint16_t gainPair[2];
  uint16_t levelsA[4], wbGains[4], levelsB[4];
  int16_t ccm[9];
  uint16_t hrGain;
  uint32_t statusWord, hrMode;
  uint32_t procWords[16];
  uint32_t timingWords[2];
  uint16_t gainTriple[3];
  uint16_t reserved1;
  uint32_t reportIndex;
  float motionData[20];  // slot 9 holds the u16 motion count
  sBTRect frameCrop;     // the frame-information section's crop the host gave (s0+52), and its second (s0+436)
  sBTRect frameCrop2;
};

// What the channel publishes, filled by the generation's set-ups (zero
// until they do); what the commands set (the RNF and NF knobs, the zero
// bias, lux suspension, the temporal filter's lock, the colour output's
// switch) is read from the channel's `raw` and `clr`.
struct sAlgoHostReport {
  uint8_t rnfB0, rnfB1;
  uint32_t rnfW[7];
  uint16_t rnfH[3];
  uint16_t rsclReport;
  uint8_t procReportByte;
  uint32_t procReportWord;
  uint8_t nfA, nfB, clrReport;
  uint16_t nfH[4];
  uint32_t nfW[3];
  uint16_t luxLevel;
  uint8_t luxScaleSet;
  uint32_t gainReport[3];
  uint8_t colourTables[30];
  uint16_t gammaTable[257];
  uint8_t gammaValid, gammaFlag;
  uint8_t pdpInUse[2];
  float ctfTuning[16];  // the temporal filter's tuning curves (override or the tuning record's)
  uint8_t toneCurveFlag, ltmMetaOn, ltmMetaFlag;
  uint32_t frameNumberBase, frameNumberOffset;
  uint32_t visionReport[3];
  uint8_t visionTable[512];
  uint8_t visionTableValid, visOn, clipOn;
  uint32_t camProcMode;
  sBTRect clipRect;
  float maxGdcStrength;
  uint8_t auxHostRecord[36];
  uint8_t keyEnable, keyBytes[2];
  uint16_t keyA, keyB, keyC, keyD;
  uint8_t keyParams[50];
  uint8_t fodPending;
};

// The finger-occlusion result a channel's data gives (u16, u32 ratio bits, u8).
struct sAlgoFODResult {
  uint16_t value;
  uint32_t ratioBits;
  uint8_t flag;
};

// The blocks' states the host block reports.
struct sAlgoBlockState {
  uint8_t rnfBypass, dpcEnabled, fpcEnabled[2], pdpBypass[2], ctfBypass;
  uint8_t ltmBypass, ltcEnable, gammaBypass, clutBypass;
};

// The ISP clock as the algorithm control asks for it: locked (nothing may
// be asked), the stills' frequency, the default.
class IAlgoClock {
 public:
  virtual ~IAlgoClock() = default;
  virtual bool Locked() = 0;
  virtual void Request(uint32_t clock) = 0;
  virtual void RequestDefault() = 0;
};
