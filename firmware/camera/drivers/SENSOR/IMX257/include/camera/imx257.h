// The IMX257 link source: a device at 0x10 with the IMX257's model bytes
// that sends a fixed 1920 x 1080 stream over a DisplayPort main link, set
// up over the link's auxiliary channel (window 0x6180). One
// configuration; nearly every sensor operation is empty: the work is in
// FullLinkTraining (firmware load, link-source settings, video timing,
// the receiver's capabilities, rate and lanes, training patterns).
#pragma once

#include <cstdint>

#include "camera/image_sensor.h"

class CImageSensorIMX257 : public CImageSensor {
 public:
  static constexpr uint32_t kChip = 0x257;
  static constexpr uint16_t kAddress = 0x10, kAux = 0x6180;
  enum videoMode_e : uint32_t { kVga = 0, k4032x3024 = 1, k3264x2448 = 2, k2752x1936 = 3, k1920x1080 = 4 };

  static CImageSensor* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                  sSensorModuleDeviceData const* module, uint8_t moduleConfig, unsigned long channel);
  CImageSensorIMX257(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module);
  ~CImageSensorIMX257() override;

  uint32_t IDGet() const override { return kChip; }
  int Reset() override;
  int Standby(bool) override;
  uint32_t ConfigSet(unsigned long) override { return 0; }
  // The link source needs no register lists, input clock, link-rate
  // choice, serial string or HDR white balance: each does nothing and
  // answers 0.
  int InitSettingsSet(uint32_t) override { return 0; }
  void InputClockSet(uint32_t) override {}
  uint32_t MipiFreqConfigSet(unsigned long) override { return 0; }
  uint32_t getSensorSerialNumString() override { return 0; }
  void UpdateHdrWB(uint16_t, uint16_t) override {}
  sCImageSensorConfig const* ConfigGet(unsigned long index) const override;
  uint32_t FrameRateSet(uint16_t) override { return 1; }
  uint32_t SensorAnalogGainQuery(uint16_t& gain) override;
  uint32_t AnalogGainUpdate(uBTColorEntry16) override { return 0; }
  uint32_t DigitalGainUpdate(uBTColorEntry16) override { return 0; }
  uint32_t ExposureUpdate(uint32_t) override { return 0; }
  uint32_t ExposureWithTotalVUpdate(uint32_t, uint32_t) override { return 0; }
  uint32_t TotalVSizeSet(uint32_t) override { return 0; }
  uint32_t StreamingStart() override;
  uint32_t StreamingStop() override;
  uint32_t TestPatternSet(uint32_t, bool) override;
  uint32_t FullLinkTraining() override;
  uint32_t InfoGet(sCImageSensorInfo* info) const override;
  uint32_t LatchPointLineCountGet(eImageSensorUpdateType) override { return 0; }
  uint32_t InterfaceType() const override { return 1; }
  void ContextSwitchStreamingSuspend() override { StreamingStop(); }
  void ContextSwitchStreamingResume() override { StreamingStart(); }
  int16_t SensorTemperatureReadGet() override { return 0; }
  uint32_t GetEmbDataHdrSize() const { return 184; }
  void SidebandDisable(uint32_t word) override { mSidebandDisable = word; }

  void FWUpgrade();
  void imx257v_setup_video_dimension(videoMode_e mode);
  void imx257v_main_link_setup_sensor_streaming();
  uint32_t imx257v_aux_read(uint32_t address, uint8_t length, uint8_t* out);
  uint32_t imx257v_aux_write(uint32_t address, uint8_t length, uint8_t const* data);
  uint32_t imx257v_setup_test_pattern(uint8_t pattern);
  void imx257v_set_frame_timing_0();
  uint32_t imx257v_aux_read_link_training_status(int print);
  bool OwnStreaming() const { return mOwnStreaming; }

 private:
  // Immediate one-byte writes of (register, value, how many registers
  // from it) rows.
  struct sRun {
    uint16_t reg;
    uint8_t value, count;
  };
  void WriteRuns(sRun const* runs, unsigned long n);

  bool mOwnStreaming = false;
  // An auxiliary transfer failed since the bring-up began.
  bool mAuxFailed = false;
  uint32_t mSidebandDisable = 0;
};
