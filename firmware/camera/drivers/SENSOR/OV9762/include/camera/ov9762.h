// The OV9762 driver: the small front-camera sensor at 0x36 on a MIPI link,
// six configurations whose table, link rates and timing list the board
// chooses once, exposure in sixteenths of a line, the analog gain from a
// 64-entry table followed by the two 0x4003 writes of a second flush, and
// the module's 1,024-byte calibration memory read bank by bank through the
// 0x3D00 window (readable only while the sensor streams): the module
// record, focus calibration by layout version, the serial number, the two
// mirrored defect lists and the 13 x 9 shading grid with its check byte.
// The constructor reads and parses the memory itself.
#pragma once

#include <cstdint>

#include "camera/image_sensor.h"

class CImageSensorOV9762 : public CImageSensor {
 public:
  static constexpr uint32_t kChip = 0x9762;
  static constexpr uint16_t kAddress = 0x36;
  static constexpr uint32_t kConfigs = 6, kNvmBytes = 1024, kDefectCapacity = 62;
  static constexpr uint32_t kList1 = 0x326, kList1Records = 46, kList2 = 0x3BE, kList2Records = 16;
  static constexpr uint32_t kLscGrid = 0x34, kLscBytes = 468;
  // A link-rate entry: the values of 0x30B4 and 0x30B3, the bit rate.
  struct sLinkFreq {
    uint8_t reg30B4, reg30B3;
    uint32_t bitRate;
  };
  struct sGainStep {
    uint8_t code;
    uint16_t gain;
  };

  static CImageSensor* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                  sSensorModuleDeviceData const* module, uint8_t moduleConfig, unsigned long channel);
  // The power sequences on a rail record (absent lines are skipped);
  // PowerOn and PowerOff run them on the driver's record.
  static void PowerOnSequence(sPowerRailInfo const* rails);
  static void PowerOffSequence(sPowerRailInfo const* rails);

  CImageSensorOV9762(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module);
  ~CImageSensorOV9762() override;

  uint32_t IDGet() const override { return kChip; }
  void PowerOn() override;
  void PowerOff() override;
  int Reset() override;
  int Standby(bool on) override;
  int InitSettingsSet(uint32_t index) override;
  void NVMDataLoadFromSensor(uint32_t offset, uint32_t length) override;
  uint32_t ModuleInfoGet() override;
  uint32_t ConfigSet(unsigned long index) override;
  void ConfigUpdate(unsigned long index) override;
  sCImageSensorConfig const* ConfigGet(unsigned long index) const override;
  uint32_t MipiFreqConfigSet(unsigned long index) override;
  uint32_t MipiFreqGet(unsigned long index) override;
  uint32_t PixFreqGet(unsigned long) override { return mPixFreqAnswer; }
  uint32_t FrameRateSet(uint16_t fps) override;
  uint32_t AnalogGainUpdate(uBTColorEntry16 gain) override;
  uint32_t DigitalGainUpdate(uBTColorEntry16) override { return 0; }
  uint32_t ExposureUpdate(uint32_t exposure) override;
  uint32_t ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t exposure) override;
  uint32_t StreamingStart() override;
  uint32_t StreamingStop() override;
  void ContextSwitchStreamingSuspend() override;
  void ContextSwitchStreamingResume() override { RegOneByteUpdate(0x0100, 0x01); }
  void OutputSizeSet(uint16_t width, uint16_t height) override;
  void StartPositionSet(uint16_t x, uint16_t y) override;
  uint32_t TotalVSizeSet(uint32_t lines) override;
  uint32_t TestPatternSet(uint32_t pattern, bool on) override;
  uint32_t InverseBinningGainFactorSet(uint16_t factor) override;
  int16_t SensorTemperatureReadGet() override;
  uint32_t InfoGet(sCImageSensorInfo* info) const override;
  uint32_t LatchPointLineCountGet(eImageSensorUpdateType type) override;
  uint32_t ContextSwitchConfigGet(uint32_t config) const override;
  void ContextSwitch(uint32_t config) override;
  uint32_t StaticDefectTableGet(uint32_t config, sCImageSensorStaticDefecTableInfo* info, uint32_t* count,
                                sCIspStaticDPCData* entries) const override;
  uint32_t SensorAnalogGainQuery(uint16_t& gain) override;
  void PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows, uint16_t* size) override;
  void PerModuleLSCGet(uint8_t* valid, uint8_t* data, float* x, float* y) override;
  uint32_t BLCUpdateSuspend() override { return 1; }
  uint32_t SetBinningMode(uint32_t type) override;
  void BinningModeSupportGet(uint32_t config, uint32_t* mask) override;
  uint32_t getSensorSerialNumString() override;
  // 2 for the binned configuration, else 0.
  uint32_t ConfigBinningModeGet(uint32_t config) override;
  void GetBasicModuleInfo(bool* focus, bool* stabilisation, uint32_t* type, bool* flash) override;

  // The defect lists of the memory, rebuilt from empty each time.
  void LoadDefectTable(uint8_t const* list1, uint8_t const* list2);

  // Test side and the capture's view.
  uint32_t LinkFreqCountGet() const { return mLinkFreqCount; }
  uint16_t LastGainGet() const { return mLastGain; }
  uint32_t ContextGroupGet() const { return mContextGroup; }
  uint32_t DefectCountGet() const { return mDefectCount; }
  sSensorDefect const* DefectsGet() const { return mDefects; }
  char const* SerialGet() const { return mSerial; }
  uint32_t BoardGet() const { return mBoard; }

 private:
  uint8_t NvmByte(uint32_t at) const { return mpNvmData && at < mNvmSize ? mpNvmData[at] : 0; }
  sCImageSensorConfig const* Current() const {
    return mConfigIndex >= 0 ? ConfigGet(static_cast<unsigned long>(mConfigIndex)) : nullptr;
  }
  void FocusCalRead();
  // Word `k` / byte `k` of the module record.
  void RecordWord(uint32_t k, uint16_t value);
  void RecordByte(uint32_t k, uint8_t value);

  uint32_t mBoard = 0;
  sCImageSensorConfig const* mTable = nullptr;
  sLinkFreq const* mLinkFreq = nullptr;
  uint16_t const* mTiming = nullptr;
  uint32_t mPixFreqAnswer = 0;
  uint16_t mLastGain = 0xFFFF;
  uint32_t mContextGroup = 0;
  int16_t mLastTemperature = 0;
  char mSerial[18] = {};
  sSensorDefect* mDefects = nullptr;
  uint32_t mDefectCount = 0;
  // The hardware list's allocation, its 64-byte-aligned start and the
  // entries it holds.
  void* mPackedRaw = nullptr;
  uint32_t* mPackedDefects = nullptr;
  uint32_t PackedCapacity() const { return mDefectCount + 16; }
};
