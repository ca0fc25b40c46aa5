// The exposure snapshots of a flash capture and what the main flash sends:
// a snapshot (`sFlashAEParams`) of the engine's exposure state taken as the
// ambient, flash-off and preflash references, the main-flash parameters the
// host sets, and the flash fields of an output.
#pragma once

#include <cstdint>

struct sFlashAEParams {
  uint32_t lux[3];
  uint32_t meteredBrightness;
  uint32_t frameHeight, maxFrameHeight;
  uint32_t vFrameSize;
  uint32_t exposure;
  uint16_t analogGain, digitalGain;
  uint16_t exposureScale;
  uint64_t currentEIT, referenceEIT;
  uint32_t secondExposure;
  uint16_t secondAnalogGain, secondDigitalGain;
  uint32_t secondLines, secondCount;
  uint16_t binningGain;
  uint32_t context;
  uint32_t inputTarget;
  // The face metering's one-frame values (unfiltered brightness and
  // target, trimmed scene mean, base target, face luma, face target, face
  // weight of 1024) and the bright tiles its mean dropped.
  uint32_t unfiltered[7];
  uint32_t brightDropped;
};

// The flash fields of a main-flash output (for the flash driver).
struct sAEFlashFields {
  uint8_t enable;
  uint32_t level;         // flash level, or the slow-sync flash time in microseconds
  uint32_t timing[2];     // 1000 and 3600
  uint32_t power;         // 8.8 share of the flash output, 0 = full
  uint32_t exposureUs;
};
