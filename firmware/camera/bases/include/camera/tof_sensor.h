// The base of the time-of-flight depth sensor's driver: an image sensor
// with the depth operations, each answering "not supported" (1) or doing
// nothing until the chip's driver replaces it.
#pragma once

#include <cstdint>

#include "camera/image_sensor.h"

struct sCIspTofBankCommandParams;
struct sCIspTofBankConfig;
struct sCIspTofBankConfigES1;
struct sCIspTofBankXyShiftParams;
struct sCIspTofOffsetFrameInternal;
struct sCIspTofGlobalConfig;
struct sCIspTofGlobalConfigES1;
struct sCIspTofTransmitterBankContext;
struct sTofCalData;
enum eTofOutputParam : uint32_t;

class CTOFSensor : public CImageSensor {
 public:
  using CImageSensor::CImageSensor;
  CTOFSensor* TofSensorGet() override { return this; }

  virtual uint32_t TriggerManualSync() { return 1; }
  virtual uint32_t TriggerManualSync(uint64_t) { return 1; }
  virtual uint32_t TofBankConfigSet(sCIspTofBankCommandParams const*, bool*, sCIspTofBankConfig const*) { return 1; }
  virtual uint32_t TofBankConfigSet(sCIspTofBankCommandParams const*, bool*, sCIspTofBankConfigES1 const*) {
    return 1;
  }
  virtual uint32_t TofBankXyShiftSet(sCIspTofBankCommandParams const*, bool*, sCIspTofBankXyShiftParams const*,
                                     uint8_t const*, uint32_t, uint32_t, sCIspTofOffsetFrameInternal*) {
    return 1;
  }
  virtual uint32_t TofGlobalConfigSet(sCIspTofGlobalConfig const*, bool*, uint32_t) { return 1; }
  virtual uint32_t TofGlobalConfigSet(sCIspTofGlobalConfigES1 const*, bool*, uint32_t) { return 1; }
  virtual uint32_t TofTbcSeqSet(sCIspTofTransmitterBankContext const*) { return 1; }
  virtual uint32_t TofTbcConfigSet(uint8_t, uint8_t) { return 1; }
  virtual uint32_t TofEnableI2CCutoffDetection() { return 1; }
  virtual uint32_t TofI2CCutoffDetectionVerify() { return 1; }
  virtual void TofPauseStreaming(bool) {}
  virtual uint32_t TofCalDataGet(sTofCalData*) { return 1; }
  // The module calibration image and its length in bytes.
  virtual uint32_t TofSetExternalNVM(void const*, uint32_t) { return 1; }
  virtual void TofPllVtMpySet(uint16_t, bool) {}
  virtual uint16_t TofPllVtMpyGet() { return 0; }
  virtual void TofSetFakeFSyncBlanking(uint32_t) {}
  virtual uint32_t MiscOutputParamGet(eTofOutputParam, float*, uint8_t) { return 0; }
  // Set while the sensor streams in a time-of-flight mode.
  virtual uint8_t TofStreamingGet() { return 0; }
};
