// The two records the auto-exposure filter and the capture exchange, one
// definition for both sides:
// - `sAEFrameRecord`: the auto-exposure part of the capture's frame record
//   (the capture's `sICFrameMeta` opens with it, so it lies at the start of
//   plane 0 of the frame's metadata buffer, slot 1 of the statistics
//   message). The capture fills it per frame; the filter reads it.
// - `sAEFilterOutput`: the filter's decision (plane 0 of its output
//   buffer, on "AE2IC"); the capture reads the `sAEMetaData` and the update
//   counter the decision carries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/ae_flash.h"
#include "camera/ae_frame.h"

// The frame metadata's auto-exposure part: the fields the engine reads,
// then the frame road's own.
struct sAEFrameRecord {
  sAEFrameMeta engine;           // aeCounterInUse, appliedCounter, contextConfig, frameNumber ...
  uint16_t aeRequest, aeStatus;  // the request and status words of the applied exposure
  uint32_t strobeState;          // eAEStrobeState
  uint8_t mainFlash;             // 1: the main-flash frame
  uint8_t cameraIndex;
  uint8_t streamingMask;
  uint8_t bracketingCaptureLast;
  uint8_t cropSelector;
  uint8_t noDefer;  // a lock is never deferred on this frame
  uint8_t bracketingMode;  // the bracketing mode of the exposure applied to this frame
  uint8_t bracketingHold;  // capture holds a bracketed exposure on this frame
  uint32_t syncCounter;        // 24 bits, for synchronised channels
  uint32_t flickerFreq;        // 16.16 Hz, used when the host forces it
  uint32_t exposureUs;         // the applied exposure, microseconds
  uint32_t preflashValues[2];  // the brightness values capture reports when a preflash starts
  sAEMetaData applied;         // the applied exposure, for the engine's intake
};

// The output record (plane 0 of the output buffer): the engine's output and
// the fields the filter sets.
struct sAEFilterOutput {
  static constexpr uint32_t kSize = 8008;
  sAEMetaDataExt meta;
  uint16_t counter;      // the update counter the capture writes back as the frame's applied counter
  uint8_t preflashDone;  // 1 preflash done, 2 main flash
  uint8_t slaveCount;
  uint8_t slaves[3];
  uint8_t scalerCrop;
  // The channels that take each bracketed frame with this channel (a
  // bracketed capture or a flash's restore sequence on a channel group).
  struct BracketSlaves {
    static constexpr unsigned kFrames = 13, kChannels = 2;
    uint8_t count;
    uint8_t channels[kChannels];
  };
  BracketSlaves bracketSlaves[BracketSlaves::kFrames];
  uint8_t restoreFlag;
  uint32_t mainFlashBrightness[2];
  uint16_t lux;  // the lux kept at post time
  sAEFlashFields flash;
};
static_assert(sizeof(sAEFilterOutput) <= sAEFilterOutput::kSize, "output record fits the capture's buffer");

// The infrared filter's output buffer (8944 bytes): the colour output
// record in its 8008 bytes, then the infrared extension.
struct sAEFilterOutputIR {
  static constexpr uint32_t kSize = 8944;
  sAEFilterOutput out;
  uint8_t pad[sAEFilterOutput::kSize - sizeof(sAEFilterOutput)];
  sAEMetaDataIRExt ir;
};
static_assert(sizeof(sAEFilterOutputIR) == sAEFilterOutputIR::kSize &&
                  offsetof(sAEFilterOutputIR, ir) == sAEFilterOutput::kSize,
              "the infrared extension follows the colour record");
