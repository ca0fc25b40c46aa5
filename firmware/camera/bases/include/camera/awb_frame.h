// The fields of a frame's metadata (and its exposure record) that the
// white-balance engine reads; the filter fills this view from the frame's
// metadata record.
#pragma once

#include <cstdint>

struct sAWBFrameMeta {
  uint8_t moduleByte;
  uint8_t flashFrameId[2];
  uint8_t flashFired;
  // The supplied white point.
  float suppliedX, suppliedY;
  uint32_t suppliedHint;
  uint8_t suppliedValid;
  uint32_t copyWord;
  uint8_t settleHold[2];
  // The exposure record.
  uint32_t integrationTime;
  uint16_t exposureGain[3];  // 256 = 1.0; the first is the sensor gain
  uint16_t digitalGain;
  uint32_t brightness;
  uint16_t lux[3];  // scene lux first
  uint16_t luxGainWord;
  uint32_t noise[2];
  // The lux estimate's words.
  uint32_t luxCommon;  // E
  uint32_t luxScale;   // k
  uint32_t luxRatioR, luxRatioB;
  uint32_t luxChannelGain[3];  // 2.14
  uint32_t luxShift, luxFactor, luxExposureTime;
};
