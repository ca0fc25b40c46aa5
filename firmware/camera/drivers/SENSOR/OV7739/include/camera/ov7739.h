// The OV7739 and OV7736 drivers: two small VGA-class sensors at 0x3C with
// one register list per mode holding the whole chip set-up, streaming by
// the system-control registers, exposure in sixteenths of a line over two
// registers, a 64-step gain table that is not strictly ascending, and a
// 16-byte module memory read through the 0x3D00 buffer. The OV7736 is the
// OV7739 with its own list, streaming sequence and single configuration;
// an OV7736 may answer with the OV7739's identity, and its probe (ahead of
// the OV7739's) tells the two apart by 0x501F after a reset.
#pragma once

#include <cstdint>

#include "camera/image_sensor.h"

class CImageSensorOV7739 : public CImageSensor {
 public:
  static constexpr uint32_t kChip = 0x7739;
  static constexpr uint16_t kAddress = 0x3C;
  static constexpr uint32_t kNvmBytes = 16;
  struct sGainStep {
    uint8_t code;
    uint16_t gain;
  };

  static CImageSensor* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                  sSensorModuleDeviceData const* module, uint8_t moduleConfig);
  static CImageSensor* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                  sSensorModuleDeviceData const* module, uint8_t moduleConfig, unsigned long channel);

  CImageSensorOV7739(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module);

  uint32_t IDGet() const override { return kChip; }
  int Reset() override;
  int Standby(bool on) override;
  int InitSettingsSet(uint32_t index) override;
  void NVMDataLoadFromSensor(uint32_t offset, uint32_t length) override;
  uint32_t ModuleInfoGet() override;
  uint32_t ConfigSet(unsigned long index) override;
  sCImageSensorConfig const* ConfigGet(unsigned long index) const override;
  uint32_t FrameRateSet(uint16_t fps) override;
  uint32_t AnalogGainUpdate(uBTColorEntry16 gain) override;
  uint32_t DigitalGainUpdate(uBTColorEntry16) override { return 0; }
  uint32_t ExposureUpdate(uint32_t exposure) override;
  uint32_t ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t exposure) override;
  uint32_t StreamingStart() override;
  uint32_t StreamingStop() override { return static_cast<uint32_t>(Standby(true)); }
  void OutputSizeSet(uint16_t width, uint16_t height) override;
  void StartPositionSet(uint16_t x, uint16_t y) override;
  uint32_t TotalVSizeSet(uint32_t lines) override;
  uint32_t TestPatternSet(uint32_t pattern, bool on) override;
  uint32_t InfoGet(sCImageSensorInfo* info) const override;
  uint32_t LatchPointLineCountGet(eImageSensorUpdateType type) override { return type >= 1 && type <= 4 ? 9 : 0; }
  uint32_t SensorAnalogGainQuery(uint16_t& gain) override;

  bool BufferLoadedGet() const { return mBufferLoaded; }

 protected:
  static uint32_t BoardId();
  uint8_t NvmByte(uint32_t at) const { return mpNvmData && at < mNvmSize ? mpNvmData[at] : 0; }
  // Words 14 and 16 = p x 128, words 15 and 17 = q x 128 of the record.
  void QuadruplesSet(uint8_t p, uint8_t q);
  // The stop's writes after the memory buffer's reload.
  void StandbyWrites();
  // The gain code written with a flush of `type`.
  uint32_t GainSend(uBTColorEntry16 gain, eImageSensorUpdateType type);

  bool mBufferLoaded = false;
};

class CImageSensorOV7736 : public CImageSensorOV7739 {
 public:
  static constexpr uint32_t kChip = 0x7736;

  static CImageSensor* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                  sSensorModuleDeviceData const* module, uint8_t moduleConfig);
  static CImageSensor* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                  sSensorModuleDeviceData const* module, uint8_t moduleConfig, unsigned long channel);

  CImageSensorOV7736(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module);

  uint32_t IDGet() const override { return kChip; }
  // The OV7739's record, then this chip's quadruple rule (kept through a
  // later identification too).
  uint32_t ModuleInfoGet() override;
  int Standby(bool on) override;
  int InitSettingsSet(uint32_t index) override;
  uint32_t ConfigSet(unsigned long index) override;
  sCImageSensorConfig const* ConfigGet(unsigned long index) const override;
  uint32_t AnalogGainUpdate(uBTColorEntry16 gain) override { return GainSend(gain, kSensorUpdateConfig); }
  uint32_t StreamingStart() override;

 private:
  // With the top bit of byte 10 (board 7) or 13 (other boards): the
  // quadruples from bytes 14 and 15.
  void QuadruplesOwn();
};
