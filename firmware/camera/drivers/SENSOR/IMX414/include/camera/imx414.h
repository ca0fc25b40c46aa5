// The IMX414 driver and its second engineering sample (ES2): a 3392 x 2324
// sensor on the serial link, booted over I2C before use (see
// lpdp_boot.h): the first sample by its reset patch, the ES2 through the
// boot slots, a provisioned ES2 only from the host's upload. Ten
// configurations (a primary table and an alternate one for modules whose
// shading flags are below 24; 4 and 6 the two-exposure modes), exposure,
// gain, frame length and rate, five link rates and three charge-pump
// rates, link training on lane 0, test patterns (the ES2's link patterns
// wait for the stream), temperature in degrees.
//
// The chip maker's register lists (the ten mode lists, the reset patch
// and the ES2's boot patches) are not held: empty lists go in their
// places; a reset patch still ends with the start pairs.
#pragma once

#include <cstdint>

#include "camera/lpdp_boot.h"

class CImageSensorIMX414 : public CImageSensorLpdpBoot {
 public:
  static constexpr uint32_t kChip = 0x414;
  static constexpr uint16_t kAddress = 0x10;
  static constexpr uint32_t kConfigs = 10, kLinkRates = 5, kChargePumps = 3;
  static constexpr uint32_t kNvmBytes = 5120, kUidBytes = 16;
  static constexpr uint32_t kNoPattern = 9;

  static CImageSensor* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                  sSensorModuleDeviceData const* module, uint8_t moduleConfig, unsigned long channel);
  // The power sequences on a rail record (absent lines are skipped);
  // PowerOn and PowerOff run them on the driver's record.
  static void PowerOnSequence(sPowerRailInfo const* rails);
  static void PowerOffSequence(sPowerRailInfo const* rails);
  // The probe's memory set-up writes (all must go through).
  static bool NVMDataAccessible(uint16_t address, CSMBusController* bus);

  CImageSensorIMX414(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module);
  ~CImageSensorIMX414() override;

  uint32_t IDGet() const override { return kChip; }
  void PowerOn() override;
  void PowerOff() override;
  int Reset() override;
  int Standby(bool enter) override;
  int InitSettingsSet(uint32_t index) override;
  void NVMDataLoadFromSensor(uint32_t offset, uint32_t length) override;
  uint32_t ModuleInfoGet() override;
  uint32_t ConfigSet(unsigned long index) override;
  void ConfigUpdate(unsigned long index) override;
  sCImageSensorConfig const* ConfigGet(unsigned long index) const override;
  uint32_t ChargePumpFreqConfigSet(unsigned long index) override;
  uint32_t ChargePumpFreqGet(unsigned long index) override;
  uint32_t MipiFreqConfigSet(unsigned long value) override;
  uint32_t MipiFreqGet(unsigned long index) override;
  uint64_t LpdpFreqGet(unsigned long index) override;
  uint32_t PixFreqGet(unsigned long) override { return 820800000; }
  uint32_t FrameRateSet(uint16_t fps) override;
  uint32_t SensorAnalogGainQuery(uint16_t& gain) override { return SonyAnalogGainCode(gain); }
  uint32_t AnalogGainUpdate(uBTColorEntry16 gain) override;
  uint32_t AnalogGainUpdate(uBTColorEntry16 gain, uBTColorEntry16 second) override;
  uint32_t DigitalGainUpdate(uBTColorEntry16 gain) override;
  uint32_t DigitalGainUpdate(uBTColorEntry16 gain, uBTColorEntry16 second) override;
  uint32_t FineIntegrationGet(uint32_t config) const override { return config < kConfigs ? 1384 : 0; }
  uint32_t ExposureUpdate(uint32_t exposure) override;
  uint32_t ExposureUpdate(uint32_t exposure, uint32_t second) override;
  uint32_t ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t exposure) override;
  uint32_t ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t frameLength2, uint32_t exposure,
                                    uint32_t second) override;
  uint32_t SensorShutterValueQuery(uint32_t exposure) override;
  uint32_t MinEITGet(uint32_t config) const override;
  uint32_t FrameSizeQuery(uint32_t lines, bool odd) const override {
    return odd ? (lines + 1) & ~1u : lines & FrameLengthMask();
  }
  uint32_t SifrReadoutOffsetQuery(uint32_t n) override { return (n + 1) & ~1u; }
  uint32_t OffsetForSifrRDHeightGet() const override { return 69; }
  uint32_t StreamingStart() override;
  uint32_t StreamingStop() override;
  void ContextSwitchStreamingSuspend() override { StreamingStop(); }
  void ContextSwitchStreamingResume() override { StreamingStart(); }
  void OutputSizeSet(uint16_t width, uint16_t height) override;
  void StartPositionSet(uint16_t x, uint16_t y) override;
  uint32_t TotalVSizeSet(uint32_t lines) override;
  uint32_t TotalVSizeSet(uint32_t lines, uint32_t second) override;
  uint32_t TestPatternSet(uint32_t pattern, bool enable) override;
  int16_t SensorTemperatureReadGet() override;
  uint32_t InfoGet(sCImageSensorInfo* info) const override;
  uint32_t LatchPointLineCountGet(eImageSensorUpdateType) override { return 1; }
  uint32_t IsContextSwitchRequired(uint32_t from, uint32_t to, uint32_t* out) override;
  void ContextSwitch(uint32_t config) override { ContextSwitchTo(config); }
  uint32_t IsSifrOnGet(unsigned long config) const override { return config == 4 || config == 6; }
  void ImageDataRegionGet(unsigned long index, sBTRect* region) const override;
  uint32_t NonImageDataMaxSizeGet(uint32_t config) const override;
  // Divisors 8 and 8 and the row's size over them, each output when given.
  void ThumbnailGet(uint32_t config, uint32_t* h, uint32_t* v, uint32_t* width, uint32_t* height) const override;
  uint16_t SIFRRatioGet() override { return mHdrEnabled ? 1024 : 256; }
  void SifrSkipRatioSet(uint32_t value) override;
  uint32_t SifrSkipRatioGet() override { return static_cast<uint32_t>(mSifrSkipRatio); }
  uint32_t SetBinningMode(uint32_t mode) override { return mode == 1 || mode == 2 ? 0 : 1; }
  uint32_t InverseBinningGainFactorSet(uint16_t factor) override { return SonyInverseBinningGainFactorSet(factor); }
  uint32_t InterfaceType() const override { return 1; }
  bool IsBootRequired() override { return true; }
  void SensorDigitalCropGet(uint16_t* x, uint16_t* y) override;
  void GetBasicModuleInfo(bool* focus, bool* stabilisation, uint32_t* type, bool* flash) override;
  uint32_t BlackLevelClampEnable(bool on) override;
  uint32_t ReadBlackLevel(int* levels, int* offsets, bool total, bool channels, bool extra) override;

  // The calibration memory's defects (up to 500, sorted), the per-module
  // shading (4 planes of 11 x 15) and the serial number.
  static constexpr uint32_t kDefectCapacity = 500;
  void LoadDefectTable();
  static void GetDerivedDefect(uint32_t type, uint32_t pixel, uint32_t index, int32_t x, int32_t y, int32_t* outX,
                               int32_t* outY);
  uint32_t StaticDefectTableGet(uint32_t config, sCImageSensorStaticDefecTableInfo* info, uint32_t* count,
                                sCIspStaticDPCData* entries) const override;
  void PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows, uint16_t* size) override;
  void PerModuleLSCGet(uint8_t* valid, uint8_t* data, float* x, float* y) override;
  // The shading grid's positions (15 columns, 11 rows) of the family.
  static void ShadingGridPositions(float* x, float* y);
  uint32_t getSensorSerialNumString() override;
  uint32_t DefectCountGet() const { return mDefectCount; }
  sSensorDefect const* DefectsGet() const { return mDefects; }
  char const* SerialStringGet() const { return mSerialString; }

  // The context switch: 1 (nothing changed) when the configuration has no
  // alternate (this chip has none: 0xFFFF).
  uint32_t ContextSwitchTo(uint32_t config);
  uint32_t ContextSwitchConfigGet(uint32_t) const override { return 0xFFFF; }
  bool AlternateTableInUse() const { return mAlternate; }
  uint16_t LinkFreqIndexGet() const { return mLinkFreqIndex; }
  uint32_t AlpmSettingGet() const { return mAlpmSetting; }
  uint32_t PendingTestPatternGet() const { return mPendingTestPattern; }
  uint16_t PartNumberGet() const;

 protected:
  char const* ChipName() const override { return "IMX414"; }
  bool LanesTrained(uint8_t status) const override { return (status & 0x0F) == 0x07; }
  uint32_t BootWithoutUpload() override;
  void LoadPatchPointers() override;
  void SlotWait(uint32_t slot, uint32_t count) override;
  void TrainingListsSend() override;
  // The mode list of a register-table index and its banner; the ES2 adds
  // its charge-pump pair.
  virtual void ModeListSend(uint32_t index);
  uint32_t ExposureLines(uint32_t exposure, int64_t limit) const;
  // Both exposures with the frame lengths (the second exposure and frame
  // length only `withSecond`), flushed with type 4.
  uint32_t ExposurePairSend(uint32_t frameLength, uint32_t frameLength2, uint32_t exposure, uint32_t second,
                            bool withSecond, uint32_t secondMask);
  // The swing, 0x0550 (the ALPM setting, `alpmDefault` while it is the
  // default 255) and, unless it is 0, the link rate at 0x0528.
  uint32_t LinkRateProgram(uint8_t alpmDefault);
  // The chip's link-rate code of an index (0 beyond its table), the ALPM
  // setting a rate change leaves, the pattern window's first column, and
  // what a master sends after its synchronisation list.
  virtual uint32_t LinkRateCode(uint32_t index) const;
  virtual uint32_t AlpmOnRateChange() const { return 0; }
  virtual uint16_t PatternWindowX() const { return 80; }
  // The frame-length register's even bits.
  virtual uint32_t FrameLengthMask() const { return 0x7FFFE; }
  virtual void MasterSyncSent() {}
  // Where the chip keeps its defect sections, and how its sensor
  // coordinates become the array's.
  struct sDefectLayout {
    uint16_t counts, stream;
    bool type11, mirrored;
  };
  virtual sDefectLayout DefectLayout() const { return {0xE00, 0xE0B, true, false}; }
  // The defect list's offset from a configuration's read-out (its first
  // column and row, less the ISP's 80 / 60 on this chip).
  virtual void DefectWindow(uint32_t config, int16_t* x, int16_t* y) const;

  bool mAlternate = false;
  uint32_t mAlpmSetting = 255;
  uint32_t mLinkFreqOverride = 0;
  uint32_t mPendingTestPattern = kNoPattern;
  int32_t mSifrSkipRatio = -1;
  bool mHdrEnabled = false;
  uint32_t mSecondFrameLength = 0;
  uint32_t mSecondGainCode = kNoCode;
  uint16_t mSavedLinkFreqIndex = 0xFFFF;
  bool mContextToggle = false;
  uint8_t mProcess = 0;
  uint16_t mNvmMap[32]{};
  sSensorDefect* mDefects = nullptr;
  uint32_t mDefectCount = 0;
  uint32_t* mPackedDefects = nullptr;
  char mSerialString[18] = {};

  // Whether the module carries a focus actuator (map entry 1 reads 18).
  virtual bool FocusActuatorPresent() const { return mpNvmData && mpNvmData[mNvmMap[1]] == 18; }
  // The module record from the image at the map's offsets.
  void ModuleRecordFill();
};

class CImageSensorIMX414ES2 : public CImageSensorIMX414 {
 public:
  CImageSensorIMX414ES2(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module);

  int Reset() override;
  int InitSettingsSet(uint32_t index) override;
  uint32_t TestPatternSet(uint32_t pattern, bool enable) override;
  uint8_t FuseTypeGet() const { return mFuseType; }
  bool ModuleIsQG() const { return mModuleIsQG; }

 protected:
  void ModeListSend(uint32_t index) override;

 private:
  uint8_t mFuseType = 0;
  uint8_t mFuseRef[2]{};
  bool mModuleIsQG = false;
};
