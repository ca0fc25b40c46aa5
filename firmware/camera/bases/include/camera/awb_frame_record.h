// The frame record's white-balance part, one definition for the capture,
// which fills it, and the white-balance filter, which reads it.
#pragma once

#include <cstdint>

#include "camera/awb_flash.h"
#include "camera/awb_frame.h"

// A secondary camera's white balance matched to its primary's, written
// into the secondary's frame record before its white balance runs (the
// gains 4.12, R, G, G, B; the matrix 4.12): with `flag` set the filter
// hands the matched gains to its engine.
struct sAWBMatchedWB {
  uint32_t cct;
  uint16_t calGain[2];  // 2.14, R and B
  uint16_t matched[4];
  uint16_t final[4];
  int16_t ccm[9];
  uint32_t spread;      // (max final << 12) / min final
  uint16_t normalised[4];
  uint16_t apply[4];    // the gains to apply: normalised when asked for, else final
  float x, y;
  uint32_t projection;
  uint8_t flag;
  uint8_t normalisedRequest;
};

// The white-balance part of the frame's metadata record (buffer 1 of the
// filter's input set, plane 0, at the offset the filter is given): the
// engine's fields, then the frame road's own. The capture fills it in its
// frame record, behind the auto-exposure part.
struct sAWBFrameRecord {
  sAWBFrameMeta meta;  // the engine's fields
  uint32_t frameNumber;
  uint32_t captureSequence;  // bit 31: the sequence's last frame
  uint8_t skipSequence;
  uint8_t threeARun;
  uint8_t flashPhase;  // 1 none, 2 pre-flash 1, 3 after it, 4 pre-flash 2, 5 after it, 6 main flash
  uint8_t flashLedType;
  uint8_t flashMode;
  uint16_t flashHist[3];
  uint16_t frameRate;  // fps x 256
  uint8_t exposureStable;
  uint8_t processingMode;  // 5: host reprocessing
  uint8_t captureRequest[2];
  uint8_t multiPass[2];
  uint8_t wbHold;
  // The flash projection's weight scale and LED mix, and the module's LED
  // calibration.
  float flashScale;
  float flashMix;
  sAWBLEDCalibration ledCalibration;
  sAWBMatchedWB matched;
};
