// The IMX403 driver, on the IMX343's operations: a 4224 x 3176 sensor on
// the serial camera link at 0x10 with two link-rate tables (configuration
// 4 runs on the second), a fine integration time per configuration, two
// SIFR configurations, the eight-register quiet-time set-up that follows
// the read-out window, and a 6,144-byte calibration memory.
//
// The chip maker's register lists are not held: empty lists are sent in
// their places.
#pragma once

#include <cstdint>

#include "camera/imx343.h"

class CImageSensorIMX403 : public CImageSensorIMX343 {
 public:
  static constexpr uint32_t kChip403 = 0x403;
  static constexpr uint32_t kNvmBytes403 = 6144;
  static constexpr uint16_t kTable0[6] = {37550, 37820, 38200, 38500, 39130, 39240};  // 200 kHz units
  static constexpr uint16_t kTable1[7] = {20730, 20890, 20180, 20380, 20630, 20920, 19910};
  static constexpr uint32_t kQuietTimes = 8;

  static CImageSensor* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                  sSensorModuleDeviceData const* module, uint8_t moduleConfig, unsigned long channel);

  CImageSensorIMX403(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module);

  uint32_t IDGet() const override { return kChip403; }
  int InitSettingsSet(uint32_t row) override;
  uint32_t ModuleInfoGet() override;
  uint32_t ConfigSet(unsigned long index) override;
  void ConfigUpdate(unsigned long index) override;
  sCImageSensorConfig const* ConfigGet(unsigned long index) const override;
  sReadOut const* ReadOutRowGet(unsigned long config) const override;
  uint32_t CurrAgileFreqArraySet(unsigned long table, uint32_t*, uint32_t) override;
  uint32_t MipiFreqConfigSet(unsigned long value) override;
  uint32_t MipiFreqGet(unsigned long index) override;
  uint64_t LpdpFreqGet(unsigned long index) override;
  uint32_t PixFreqGet(unsigned long) override { return 2 * mPixelClock; }
  uint32_t FineIntegrationGet(uint32_t index) const override;
  uint32_t coarseIntLinesMinGet(uint32_t) const override { return 16; }
  uint32_t ExposureUpdate(uint32_t exposure) override;
  uint32_t ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t exposure) override;
  uint32_t SensorShutterValueQuery(uint32_t exposure) override;
  uint32_t MinEITGet(uint32_t index) const override;
  uint32_t GetMinVSizeForBracketing() override;
  uint32_t StreamingStart() override;
  // The exposure and gain first, then 0x0100 = 1 whatever the
  // synchronisation mode, and the SIFR quiet time made pending.
  uint32_t StreamingStart(uint32_t frameLength, uint32_t exposure, uint32_t gain) override;
  uint32_t StreamingStop() override;
  uint32_t OffsetForSifrRDHeightGet() const override { return 185; }
  uint32_t SifrReadoutOffsetQuery(uint32_t rows) override { return (rows + 15) / 16 * 16; }
  uint32_t FrameSizeQuery(uint32_t lines, bool roundUp) const override {
    return roundUp ? (lines + 3) / 4 * 4 : lines & 0x7FFFC;
  }
  bool IsPhotoConfiguration(uint32_t index) const override { return index < 9 && (363u >> index & 1); }
  uint32_t IsSifrOnGet(unsigned long index) const override { return index == 1 || index == 7 ? 1 : 0; }
  uint32_t SetBinningMode(uint32_t type) override { return type == 1 || type == 2 ? 0 : 1; }
  void BinningModeSupportGet(uint32_t index, uint32_t* mask) override {
    if (mask) *mask = index == 4 || index == 6 ? 3 : 0;
  }
  void ReadOutSizeSet(bool roi, uint16_t, uint16_t, uint16_t yStart, uint16_t yEnd, bool exact) override;
  // The two sensor-made thumbnails: their sizes follow the divisors; the
  // divisor words go to the sensor only while thumbnail 1 is on.
  uint32_t ThumbnailSet(uint8_t horizontal, uint8_t vertical) override;
  uint32_t ThumbnailEnable(uint32_t type, bool on) override;
  void ThumbnailGet(uint32_t config, uint32_t* h, uint32_t* v, uint32_t* width, uint32_t* height) const override;
  // 200-450 mV in steps of 25, or 0xFFFF for the board record's level of
  // channel 0 (400 mV without one); anything else refused with 1.
  uint32_t SensorHsOutputLevelSet(uint16_t millivolts) override;
  // This chip keeps no extrinsic record of another module: 0, nothing
  // taken or changed.
  uint32_t ExtBaseCalDataSet(sExtBaseCalData*) override { return 0; }
  // The module's lens-shading grid: 17 x 13 nodes in 884 bytes for a new
  // layout (with a sectioned parser only when its shading revision, AND
  // 31, is above 1), else the IMX343's 15 x 11 in 660.
  static constexpr uint8_t kLargeShadingColumns = 17, kLargeShadingRows = 13;
  static constexpr uint16_t kLargeShadingBytes = 884;
  void PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows, uint16_t* size) override;
  // The positions of that grid's nodes (both `x` and `y` given); an old
  // layout's check 0 with nothing copied; a new layout's grid (its size's
  // bytes into `data`, zeros past what the parser holds) and check through
  // the sectioned parser, else the fixed-layout one.
  void PerModuleLSCGet(uint8_t* valid, uint8_t* data, float* x, float* y) override;

 protected:
  // The board record's lane-polarity word of channel 0, when not 0, to
  // 0x05D4.
  void LanePolaritySwap() override;
  // The defect sections of this memory: counts from 0x1000, records from
  // 0x100B, rows 28 and columns 8 above the array.
  void DefectsLoad() override { LoadDefectTable(kDefectBase, 0, 8, 28); }
  // Whether the module's shading grid is the 17 x 13 one.
  bool LargeShadingGrid() const;
  // The phase-detection view is the IMX343's with this descriptor (the
  // SIFR configurations report half their doubled height).
  int32_t PdafDescriptorId() const override { return kPdafDescriptor; }
  // The blocks the sectioned parser gives when it exists, else the
  // fixed-layout parser's (none without a parser).
  void PhaseDetectionBlocks(uint8_t const** gain, uint8_t const** xtalk) const override;

 public:
  static constexpr int32_t kPdafDescriptor = 3;
  static constexpr uint16_t kDefectBase = 0x500;
  uint8_t LscVersionGet() const { return mLscVersion403; }
  uint32_t ComputeQuietTime(uint32_t rows, bool) override;
  void UpdateQuietTime() override;

  int16_t SensorTemperatureReadGet() override;
  void FrameSkipIntervalSet(uint32_t n) override;
  void FlashOutPulseConfig(float delayUs, float widthUs) override { SonyLinkFlashOutPulseConfig(delayUs, widthUs); }
  // The synchronisation set-up of this chip (0x0108, 0x0109, 0x0151,
  // 0x6F26, 0x6F25), queued and flushed.
  uint32_t MultiDeviceSyncConfig();
  float TemperatureGet() const { return mTemperature403; }

  // The output swing at 0x0518 / 0x0519, and 0x051A / 0x051B = 2 (also
  // from the training).
  void SetHSOutputReg(int millivolts) override;
  uint32_t QuietTimeGet(unsigned k) const { return k < kQuietTimes ? mQuietTime[k] : 0; }
  bool QuietTimePendingGet() const { return mQuietTimePending; }
  uint16_t AgileTableGet() const { return mAgileFreqIndex; }
  uint8_t AgileFlagGet() const { return mAgileFlag; }
  uint32_t LinkOverrideGet() const { return mLinkFreqOverride; }
  uint32_t RoiHeightGet() const { return mRoiHeight; }

 private:
  uint16_t TableEntries() const { return mAgileFreqIndex == 1 ? 7 : 6; }
  uint16_t TableRate(uint32_t k) const {
    return k < TableEntries() ? (mAgileFreqIndex == 1 ? kTable1[k] : kTable0[k]) : 0;
  }
  uint32_t Fine() const { return mConfigIndex >= 0 ? FineIntegrationGet(static_cast<uint32_t>(mConfigIndex)) : 0; }

  uint8_t mModuleVariant = 0;
  uint8_t mAgileFlag = 0xFF;
  uint8_t mLinkUpdate = 0xFF;
  uint32_t mQuietTime[kQuietTimes] = {};
  float mTemperature403 = 0;
  uint8_t mLscVersion403 = 0;
 private:
  uint8_t mThumbH = 8, mThumbV = 8;
};
