// The capture's table of immediate commands: the commands the filter
// carries out at once, in its task, that are not part of its frame loop
// (black-level control, the strobe's and the projector's settings, error
// counters, single-value settings, the frame properties, the calibration
// record, the time-of-flight commands...). Each row names the parameter
// bytes the command reads (from the payload after the channel and flag);
// a record that holds fewer is refused (0xFFFFFFFF) before its handler
// runs, as is an id that is not in the table. Replies go back in the
// record (the sender waits) or through the caller's pointers, which are
// checked for null.
#pragma once

#include <cstdint>

#include "camera/ic_base.h"

class CImageCaptureOska;
class CICCmdView;

// What the immediate commands keep in the filter.
struct sICImmediateState {
  static constexpr unsigned kIsoRows = 13;
  static constexpr unsigned kFrameProperties = 12;

  // Black level.
  uint8_t dynamicBlc = 0, sensorBlcRead = 0, ntcPolling = 0, blcMode = 0;
  uint32_t blcLength = 1;
  uint32_t historyCount = 0;
  uint16_t historyIndex = 0;
  uint16_t sensorBlack = 0;
  uint32_t sensorBlack16 = 0;

  // The sensor's memory in the metadata: whether, and how many bytes.
  uint8_t nvmInMeta = 0;
  uint32_t nvmInMetaSize = 0;
  bool nvmInMetaLoaded = false;  // the capture's start loaded it

  // The focus device's soft landing: the generic entry and the two
  // movement profiles.
  struct sSoftLanding {
    uint16_t value = 0, parameter = 0;
    uint32_t word1 = 0, word2 = 0;
    uint16_t a4 = 0, a2 = 0, b2 = 0;
    uint32_t a4Timing = 0, a2Timing = 0, b2Timing = 0, a1 = 0, b1 = 0;
    uint8_t enableA = 0, enableB = 0, a1Option = 0, b1Option = 0, a2Option = 0, b2Option = 0;
    uint8_t extra1 = 0, extra2 = 0;
  } softLanding;

  // The sensor's ISO characterisation rows.
  struct sIsoRow {
    uint8_t block[16] = {};
    uint32_t base = 0, second = 0;
  } iso[kIsoRows];

  // Single-value settings.
  uint8_t highFpsAf = 0, highFpsAfRestoreAe = 0, sbs = 0, visionRawResize = 0, previewScaler = 0;
  uint8_t vhdrCapture = 0, vhdrMeta = 0, replaySifDma = 0;
  sBTRect cameraControlRoi{};

  // The camera calibration record and the configuration it matched.
  uint8_t calibration[40] = {};
  bool calibrationValid = false;

  // The frame properties of the next capture.
  uint8_t properties[kFrameProperties] = {};
  uint16_t propertyValues[kFrameProperties] = {};
  uint8_t propertyCount = 0;

  // Capture-now requests.
  uint32_t captureNowCount = 0;
  bool captureNowFlag = false;
  bool bracketing = false;   // a bracketing capture holds the flag
  bool quadraFullRes = false;

  // The torch.
  bool torchOn = false;
  uint64_t torchOnTime = 0, torchOffTime = 0;

  // The focus device's position-loop words: the calibration word (112) and
  // the second word 113 answers (no command writes it).
  uint32_t apsLoop[2] = {};

  // The stabiliser's drive voltage (107).
  uint32_t oisDriveVoltage = 0;
  bool oisDriveVoltageValid = false;
};

struct CICImmediate {
  using tHandler = unsigned long (*)(CImageCaptureOska& ic, CICCmdView& cmd);
  // The power-supply record of command 185: the selector (0: every
  // measurement, asked of the supply as -1) and the eight measurements;
  // the supply's state block follows (not written by the capture).
  struct sPowerSupplyInfo {
    uint32_t selector;
    uint32_t measurements[8];
  };

  struct sRow {
    uint32_t id;
    uint16_t bytes;  // parameter bytes the command reads
    bool pointers;   // the parameters carry the caller's pointers
    tHandler run;
  };

  // The row of an id (null: not an immediate command of the table).
  static sRow const* Find(uint32_t id);
  static sRow const* Rows(unsigned long* count);
  // Carries out a command of the table: its handler's result, or
  // 0xFFFFFFFF for an id without a row, a record shorter than the row, or
  // no memory for the state (taken from the framework heap at the first
  // command, so that a capture that never gets one keeps none).
  static unsigned long Run(CImageCaptureOska& ic, CICCmdView& cmd);
  // The state of a capture that has had none yet (all defaults).
  static sICImmediateState const& Defaults();
  static void Release(sICImmediateState*& state);
};
