// The frame record's white-balance part, one definition for the capture,
// which fills it, and the white-balance filter, which reads it.
#pragma once

#include <cstdint>

#include "camera/awb_flash.h"
#include "camera/awb_frame.h"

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
};
