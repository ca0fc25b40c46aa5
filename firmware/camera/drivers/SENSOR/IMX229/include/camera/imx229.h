// The IMX229 rear-camera driver (3264 x 2456, MIPI): two register banks
// for exposure, gain and frame length (bank b = 0x0100 + 0x100 x context)
// with a context switch, five configurations (2 and 3 binned, their frame
// length counted in line pairs), a 688-byte calibration memory with its
// own record layout and two defect lists mirrored into image coordinates
// (the array is read rotated by 180 degrees), and the companion part on
// bus 1 of some boards. The chip maker's register tables are not held.
#pragma once

#include <cstdint>

#include "camera/image_sensor.h"

class CImageSensorIMX229 : public CImageSensor {
 public:
  static constexpr uint32_t kChip = 0x229;
  static constexpr uint16_t kAddress = 0x10, kCompanion = 0x42;
  static constexpr uint32_t kDefectCapacity = 50;

  static CImageSensor* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                  sSensorModuleDeviceData const* module, uint8_t moduleConfig, unsigned long channel);
  // The board id the companion part goes by (the environment's, or the
  // one set here where there is none) and the board's bus 1 it sits on
  // (handed over by the board set-up).
  static void BoardIdSet(uint32_t board) { sBoardId = board; }
  static void CompanionBusSet(CSMBusController* bus) { sCompanionBus = bus; }
  // The rails on: entry 8, entry 9 after 2 ms, entry 6, then 6 ms. Off:
  // entry 6 and entry 9 each followed by 2 ms, entry 8, then 2 ms. A line
  // of 0xFFFF is absent.
  static void PowerOnSequence(sPowerRailInfo const* rails);
  static void PowerOffSequence(sPowerRailInfo const* rails);

  CImageSensorIMX229(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module);
  ~CImageSensorIMX229() override;

  uint32_t IDGet() const override { return kChip; }
  void PowerOn() override;
  void PowerOff() override;
  int Reset() override;
  int Standby(bool) override;
  int InitSettingsSet(uint32_t index) override;
  void NVMDataLoadFromSensor(uint32_t offset, uint32_t length) override;
  uint32_t ModuleInfoGet() override;
  uint32_t ConfigSet(unsigned long index) override;
  void ConfigUpdate(unsigned long index) override;
  sCImageSensorConfig const* ConfigGet(unsigned long index) const override;
  uint32_t MipiFreqConfigSet(unsigned long index) override;
  // The link rate of an entry, on the boards that program it (180-183, 44
  // and 45); 0 elsewhere.
  uint32_t MipiFreqGet(unsigned long index) override;
  uint32_t PixFreqGet(unsigned long index) override { return index == 0 ? 280800000 : 0; }
  uint32_t FrameRateSet(uint16_t fps) override;
  uint32_t SensorAnalogGainQuery(uint16_t& gain) override { return SonyAnalogGainCode(gain); }
  uint32_t AnalogGainUpdate(uBTColorEntry16 gain) override;
  uint32_t DigitalGainUpdate(uBTColorEntry16 gain) override;
  uint32_t ExposureUpdate(uint32_t exposure) override;
  uint32_t ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t exposure) override;
  uint32_t TotalVSizeSet(uint32_t lines) override;
  uint32_t StreamingStart() override;
  uint32_t StreamingStop() override;
  void OutputSizeSet(uint16_t width, uint16_t height) override;
  void StartPositionSet(uint16_t x, uint16_t y) override;
  void ContextSwitchStreamingSuspend() override { StreamingStop(); }
  void ContextSwitchStreamingResume() override { StreamingStart(); }
  // The vertical blanking beyond the frame: 760 us in lines.
  uint32_t SensorExtraVBGet() override;
  // The first HDR ratio (8.8) >> 7 lines of the configuration.
  uint32_t MinEITGet(uint32_t config) const override;
  uint32_t BLCUpdateSuspend() override;
  uint32_t BLCUpdateResume() override;
  void BinningModeSupportGet(uint32_t index, uint32_t* mask) override {
    if (mask) *mask = index == 2 || index == 3 ? 4 : 0;
  }
  // Focus, no stabilisation on boards 35, 36, 56, 57 and 59-62, type 0,
  // no flash.
  void GetBasicModuleInfo(bool* focus, bool* stabilisation, uint32_t* type, bool* flash) override;
  // The record of a configuration by kind: kind 0 of 2 or 6 is the one two
  // below, kind 2 of 0 or 4 the one two above, any other the
  // configuration's own (null where there is none).
  sCImageSensorConfig const* ContextSensorConfigGet(uint32_t config, uint32_t kind) const override;
  uint32_t IsContextSwitchRequired(uint32_t from, uint32_t to, uint32_t* out) override;
  int16_t SensorTemperatureReadGet() override;
  uint32_t InfoGet(sCImageSensorInfo* info) const override;
  uint32_t LatchPointLineCountGet(eImageSensorUpdateType) override { return 1; }
  uint32_t ContextSwitchConfigGet(uint32_t config) const override;
  void ContextSwitch(uint32_t config) override { ContextSwitchTo(config); }
  uint32_t StaticDefectTableGet(uint32_t config, sCImageSensorStaticDefecTableInfo* info, uint32_t* count,
                                sCIspStaticDPCData* entries) const override;
  uint32_t getSensorSerialNumString() override;
  // Patterns 0-5 (mode codes 2, 4, 1, 3, 5, 6; 0 from 6 on) over the
  // current configuration's window; off writes mode 0.
  uint32_t TestPatternSet(uint32_t pattern, bool enable) override;
  // The strobe: one line in input-clock periods, the high period in lines
  // (16 bits), and 0x0320 = on.
  void FlashOutRequest(bool on) override;
  // The module's 11 x 9 shading grid (396 bytes from offset 99), nodes
  // evenly from 0.01 to 0.99; valid when both low bits of byte 96 are set
  // and byte 495 is the two's complement of the grid's 8-bit sum.
  static constexpr uint8_t kShadingColumns = 11, kShadingRows = 9;
  static constexpr uint16_t kShadingBytes = 396, kShadingAt = 99;
  void PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows, uint16_t* size) override;
  void PerModuleLSCGet(uint8_t* valid, uint8_t* data, float* x, float* y) override;

  // The other bank's configuration (the pairs 2 <-> 0 and 6 <-> 4 the
  // context records name; of those only 2 <-> 0 exist): 1 for any other,
  // nothing changed.
  uint32_t ContextSwitchTo(uint32_t config);
  void LoadDefectTable(uint8_t const* listA, uint8_t const* listB);
  uint32_t DefectCountGet() const { return mDefectCount; }
  sSensorDefect const* DefectsGet() const { return mDefects; }
  uint32_t ContextGet() const { return mContext; }
  // The last coarse integration computed, in lines.
  uint32_t CoarseGet() const { return mCoarse; }
  int CompanionRevisionGet() const { return mCompanionRevision; }

 protected:
  static uint32_t BoardId();
  uint16_t Bank(uint16_t offset) const { return static_cast<uint16_t>(0x0100 + 0x100 * mContext + offset); }
  uint16_t FrameLengthValue(uint32_t lines) const;
  uint32_t Coarse(uint32_t exposure, uint32_t frameLength) const;

  static uint32_t sBoardId;
  static CSMBusController* sCompanionBus;
  uint32_t mContext = 0;
  uint32_t mCoarse = 0;
  bool mShortMargin = false;
  int mCompanionRevision = -1;
  sSensorDefect* mDefects = nullptr;
  uint32_t mDefectCount = 0;
  uint32_t* mPackedDefects = nullptr;
  char mSerial[18] = {};
};
