// The IMX405 driver: the rear wide camera's 4224 x 3176 sensor on the
// serial camera link, nine configurations (two with a second sub-frame
// below the image, SIFR), ES1 and ES2 silicon told apart by 0x0008, the
// agile link rate switched while streaming with the 5 % rule, link
// training over the chip's auxiliary channel at 0x05E0, and the module's
// calibration memory of 96 pages interpreted at fixed offsets: module
// record, lens shading with its check byte, serial number and the packed
// defect list. The camera's factory data comes in a system-configuration
// block named by boot argument 17: colour re-calibration, build
// information, extrinsic and distortion sections, decoded by the sectioned
// parser's section classes. The focus actuator's record (APS) is filled
// from the calibration memory and the distortion section.
//
// The chip maker's register lists are not held: empty lists are sent in
// their places, and every register the driver programs itself is written.
#pragma once

#include <cstdint>

#include "camera/image_sensor.h"
#include "camera/nvm_records.h"

// The focus actuator's calibration as the module identification reads it:
// block A's four positions (x 8), the up / down codes and their peaks,
// the sensitivity in um/mA, the two chart distances, the word at 0x0098
// and the resonant frequency.
struct sImx405FocusCal {
  uint16_t position[4];
  uint16_t infinityUp, macroDown, infinityUpPeak, macroDownPeak;
  float sensitivityUp, sensitivityDown, sensitivity;
  float chartInfinity, chartMacro;
  uint16_t word98;
  float resonantHz;
};

class CImageSensorIMX405 : public CImageSensor {
 public:
  static constexpr uint32_t kChip = 0x405;
  static constexpr uint16_t kAddress = 0x10;
  static constexpr uint32_t kConfigs = 9, kNvmBytes = 6144, kDefectCapacity = 500;
  static constexpr uint16_t kAuxWindow = 0x05E0;
  static constexpr uint32_t kLinkRates = 5, kListRate = 2;
  static constexpr uint16_t kLinkFreq[kLinkRates] = {31050, 30050, 30500, 30800, 31350};  // 200 kHz units
  // The system-configuration block: header, data length at +32, data
  // after the header; a length of 1 to 64 KiB is taken.
  static constexpr uint32_t kSyscfgHeader = 36, kSyscfgMax = 64 * 1024;
  struct sReadOut {
    uint16_t xStart, xEnd, yStart, yEnd, cropX, cropY;
  };

  static CImageSensor* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                  sSensorModuleDeviceData const* module, uint8_t moduleConfig, unsigned long channel);
  // The power sequences on a rail record (absent lines are skipped);
  // PowerOn and PowerOff run them on the driver's record.
  static void PowerOnSequence(sPowerRailInfo const* rails);
  static void PowerOffSequence(sPowerRailInfo const* rails);

  CImageSensorIMX405(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module,
                     bool simulated);
  ~CImageSensorIMX405() override;

  uint32_t IDGet() const override { return kChip; }
  void PowerOn() override;
  void PowerOff() override;
  int Reset() override;
  int Standby(bool) override;
  int InitSettingsSet(uint32_t index) override;
  uint32_t FullLinkTraining() override;
  void NVMDataLoadFromSensor(uint32_t offset, uint32_t length) override;
  uint32_t ModuleInfoGet() override;
  uint32_t ConfigSet(unsigned long index) override;
  void ConfigUpdate(unsigned long index) override;
  sCImageSensorConfig const* ConfigGet(unsigned long index) const override;
  void ImageDataRegionGet(unsigned long index, sBTRect* region) const override;
  uint32_t MipiFreqConfigSet(unsigned long value) override;
  uint32_t MipiFreqGet(unsigned long index) override;
  uint64_t LpdpFreqGet(unsigned long index) override;
  uint32_t PixFreqGet(unsigned long) override { return mPixelClock; }
  uint32_t FrameRateSet(uint16_t fps) override;
  uint32_t AnalogGainUpdate(uBTColorEntry16 gain) override;
  uint32_t AnalogGainUpdate(uBTColorEntry16 gain, uBTColorEntry16 sifrGain) override;
  uint32_t DigitalGainUpdate(uBTColorEntry16 gain) override;
  uint32_t DigitalGainUpdate(uBTColorEntry16 gain, uBTColorEntry16 sifrGain) override;
  uint32_t FineIntegrationGet(uint32_t index) const override;
  uint32_t ExposureUpdate(uint32_t exposure) override;
  uint32_t ExposureUpdate(uint32_t exposure, uint32_t sifrExposure) override;
  uint32_t ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t exposure) override;
  uint32_t ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t sifrOffset, uint32_t exposure,
                                    uint32_t sifrExposure) override;
  uint32_t SensorShutterValueQuery(uint32_t exposure) override;
  uint32_t SensorAnalogGainQuery(uint16_t& gain) override { return SonyAnalogGainCode(gain); }
  uint32_t MinEITGet(uint32_t index) const override;
  uint32_t FrameSizeQuery(uint32_t value, bool roundUp) const override {
    return roundUp ? (value + 1) & ~1u : value & 0x7FFFE;
  }
  uint32_t SifrReadoutOffsetQuery(uint32_t value) override { return (value + 1) & ~1u; }
  uint32_t StreamingStart() override;
  uint32_t StreamingStart(uint32_t frameLength, uint32_t exposure, uint32_t gain) override;
  uint32_t StreamingStop() override;
  void OutputSizeSet(uint16_t width, uint16_t height) override;
  void StartPositionSet(uint16_t x, uint16_t y) override;
  uint32_t TotalVSizeSet(uint32_t lines) override;
  uint32_t TotalVSizeSet(uint32_t lines, uint32_t sifrOffset) override;
  uint32_t OffsetForSifrRDHeightGet() const override { return 113; }
  void ReadOutSizeSet(bool window, uint16_t, uint16_t, uint16_t first, uint16_t last, bool exact) override;
  int16_t SensorTemperatureReadGet() override;
  uint32_t InfoGet(sCImageSensorInfo* info) const override;
  uint32_t LatchPointLineCountGet(eImageSensorUpdateType) override { return 1; }
  uint32_t StaticDefectTableGet(uint32_t index, sCImageSensorStaticDefecTableInfo* info, uint32_t* count,
                                sCIspStaticDPCData* entries) const override;
  void PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows, uint16_t* size) override;
  void PerModuleLSCGet(uint8_t* valid, uint8_t* data, float* x, float* y) override;
  bool IsHDRConfiguration(uint32_t) const override { return false; }
  bool IsPhotoConfiguration(uint32_t index) const override { return index < kConfigs && (0x113u >> index & 1); }
  uint32_t IsSifrOnGet(unsigned long index) const override { return index == 4 || index == 5 ? 1 : 0; }
  uint16_t SIFRRatioGet() override { return mSifrActive ? mSifrRatio : 256; }
  void SifrSkipRatioSet(uint32_t ratio) override;
  uint32_t SifrSkipRatioGet() override { return mSifrSkipRatio; }
  uint32_t HDRConfigGet(uint32_t index, uint32_t, sSensorHDRInfo* out) const override;
  uint32_t SetBinningMode(uint32_t type) override { return type == 1 || type == 2 ? 0 : 1; }
  void BinningModeSupportGet(uint32_t index, uint32_t* mask) override {
    if (mask) *mask = index == 6 || index == 7 ? 3 : 0;
  }
  uint32_t NonImageDataMaxSizeGet(uint32_t index) const override;
  uint32_t InterfaceType() const override { return 1; }
  void FrameSkipIntervalSet(uint32_t n) override;
  uint32_t SensorHsOutputLevelSet(uint16_t millivolts) override;
  uint32_t GetFrameCount() override;
  void GetBasicModuleInfo(bool* focus, bool* stabilisation, uint32_t* type, bool* flash) override;
  void SensorDigitalCropGet(uint16_t* x, uint16_t* y) override;
  uint32_t getSensorSerialNumString() override;
  int DbgLevelSet(int level) override;
  uint32_t TestPatternSet(uint32_t pattern, bool on) override {
    return SonyLinkTestPatternSet(pattern, on, mTestPattern, true);
  }
  void FlashOutPulseConfig(float delayUs, float widthUs) override;
  void FlashOutRequest(bool on) override { SonyLinkFlashOutRequest(on); }
  void FlashOutTrigger() override;
  uint32_t BlackLevelClampEnable(bool on) override { return SonyLinkBlackLevelClampEnable(on); }
  uint32_t InverseBinningGainFactorSet(uint16_t factor) override { return SonyInverseBinningGainFactorSet(factor); }
  uint32_t ReadBlackLevel(int* levels, int* offsets, bool readTotal, bool readChannels, bool readOffsets) override {
    return SonyLinkReadBlackLevel(levels, offsets, readTotal, readChannels, readOffsets, Es1());
  }
  uint32_t TestPatternGet() const { return mTestPattern; }

  uint32_t ThumbnailSet(uint8_t horizontal, uint8_t vertical) override;
  uint32_t ThumbnailEnable(uint32_t type, bool on) override;
  void ThumbnailGet(uint32_t config, uint32_t* h, uint32_t* v, uint32_t* width, uint32_t* height) const override;
  // The phase-detection view of configurations 0-8 with this chip's
  // descriptor; the base's zeroed record for any other.
  uint32_t PDAFInfoGet(uint32_t config, PDAF::Sensor* out) const override;
  static constexpr int32_t kPdafDescriptor = 4;
  // The focus sites of this chip's descriptor (0 for a chip of this line
  // without one).
  uint32_t FocusPixelMaxCountGet(bool second) const override;
  // Debug level 104: the module's focus calibration, printed.
  void FocusCalPrint() const;
  // One read over the link's auxiliary channel: 0, or 0xFFFFFFFF when the
  // channel is not ready or the transfer failed. The ready flag is polled
  // 52 times a tick apart; a channel still busy then is logged and read.
  uint32_t LPDPAuxRead(uint32_t address, uint8_t length, uint8_t* out);
  void SetHSOutputReg(int millivolts);

  // The factory data of boot argument 17 (taken once).
  void ModuleInfoSyscfgGet();
  void LoadDefectTable();
  // The focus actuator's record from the calibration memory (every
  // ModuleInfoGet): 0, or 1 without a record to fill.
  uint32_t GetAPSCalData(sApsCalData* aps);
  uint32_t ApsCalDataGet(sApsCalData* out) const override;
  uint32_t DistCalDataGet(sDistortionCalData* out) const override;
  uint32_t ExtBaseCalDataGet(sExtBaseCalData* out) const override;
  uint32_t ExtBaseCalDataSet(sExtBaseCalData* in) override;

  // Test side and the capture's view.
  bool Es1() const { return mChipRevision < 2; }
  uint8_t AgileFlagGet() const { return mAgileFlag; }
  uint32_t LinkOverrideGet() const { return mLinkOverride; }
  uint16_t HsOutputLevelGet() const { return mHsOutputLevel; }
  bool SifrActiveGet() const { return mSifrActive; }
  uint32_t SifrLineOffsetGet() const { return mSifrLineOffset; }
  uint32_t FullReadOutHeightGet() const { return mFullHeight; }
  uint8_t LscVersionGet() const { return mLscVersion; }
  uint32_t LscBaseGet() const { return mLscBase; }
  uint8_t ModuleModelGet() const { return mModuleModel; }
  uint32_t DefectCountGet() const { return mDefectCount; }
  sSensorDefect const* DefectsGet() const { return mDefects; }
  sDualColorReCalData const* ColorReCalGet() const { return mpColorReCal; }
  sImx405FocusCal const& FocusCalGet() const { return mFocus; }
  virtual sReadOut const* ReadOutRow(unsigned long index) const;

  static CImageSensorIMX405* instance;

 protected:
  // The construction of a chip of this line that keeps its own instance
  // pointer (`publish` false leaves this class's alone).
  CImageSensorIMX405(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module,
                     bool simulated, bool publish);
  // What differs in the link bring-up of the chips of this line: the
  // lane-status reads, the auxiliary channel's ready polls and whether the
  // lane settings register (0x0514) is written.
  uint8_t mTrainingReads = 12, mAuxPolls = 52;
  bool mTrainingLaneWrite = false;
  // Whether the current link index asked again keeps a debug override in
  // place (its rate is the one the sensor runs), or clears it and, while
  // streaming, sends the table's rate.
  bool mIndexKeepsOverride = false;
  // The read-out window: the rows above the image in the array, the
  // binned configuration whose line marker counts half the rows, and
  // whether the window's start, end and scope are logged.
  uint16_t mReadOutMarginY = 0;
  int16_t mHalfMarkerConfig = 6;
  bool mReadOutLog = false;
  // The calibration memory's first page, read with error correction off
  // (0x3300 = 0x29) into `header`, logged in four lines.
  void NvmHeaderRead(uint8_t header[kNvmPageBytes]);
  // The streaming start after the first frame's exposure: the gain codes
  // forgotten, the analog gain written, then the stream started; the
  // gain's status.
  uint32_t StartWithGain(uint32_t gain);
  // The SIFR line offset (0x018D) and the full read-out height (0x0160 to
  // 0x0162) as the mode lists left them.
  void ReadOutBack();
  // The defect categories of the calibration memory: the eleven of the
  // shared stream from 0x0E0B, then two tagged lists that begin at their
  // own byte's bit 5; pixels at the record's column less `x0`, row less
  // `y0`.
  struct sTaggedDefects {
    uint8_t const* bytes;
    uint32_t size, count;
  };
  void DefectCategoriesLoad(int32_t x0, int32_t y0, sTaggedDefects const tagged[2]);

  uint8_t NvmByte(uint32_t at) const { return mpNvmData && at < mNvmSize ? mpNvmData[at] : 0; }
  uint16_t Le16(uint32_t at) const { return static_cast<uint16_t>(NvmByte(at) | NvmByte(at + 1) << 8); }
  sCImageSensorConfig const* Current() const {
    return mConfigIndex >= 0 ? ConfigGet(static_cast<unsigned long>(mConfigIndex)) : nullptr;
  }
  uint32_t ExposureLines(uint32_t exposure, int64_t limit) const;
  // The rate of a table index in 200 kHz units (the override while one is
  // set).
  uint64_t LinkRate(unsigned long index) const;
  void WindowForget() { mWindowStart = mWindowEnd = 0xFFFF; }
  void SifrGainForget() { mSifrGainCode = kNoCode; }
  // The board record's link output level of the driver's channel (400 mV
  // without one), and the default: 275 mV for a module of type 12.
  uint16_t BoardSwing() const;
  uint16_t DefaultSwing() const { return NvmByte(2) == 12 ? 275 : BoardSwing(); }
  void SyscfgSections(uint8_t const* data, uint32_t length);

  static constexpr uint16_t kBoardSwing = 400;
  uint8_t mChipRevision = 0, mChipRevision2 = 0;
  uint8_t mAgileFlag = 0xFF;
  uint32_t mLinkOverride = 0;
  bool mSifrActive = false;
  uint16_t mSifrRatio = 2048;
  uint32_t mSifrSkipRatio = 0;
  uint32_t mSifrLineOffset = 0;
  uint32_t mFullHeight = 0;
  uint32_t mSifrGainCode = kNoCode;
  uint16_t mWindowStart = 0xFFFF, mWindowEnd = 0xFFFF;
  uint8_t mThumbH = 8, mThumbV = 8;
  uint32_t mTestPattern = 0;
  uint16_t mHsOutputLevel = kBoardSwing;
  float mTemperature405 = 0;
  char mSerial[18] = {};
  uint32_t mLscBase = 0x00C0;
  uint8_t mLscVersion = 0;
  uint8_t mModuleModel = 0;
  bool mSyscfgTaken = false;
  uint8_t* mpSyscfg = nullptr;  // the block's data, copied
  uint32_t mSyscfgLength = 0;
  sSensorDefect* mDefects = nullptr;
  uint32_t mDefectCount = 0;
  uint32_t* mPackedDefects = nullptr;
  // The phase-detection calibration decoded from the module's two areas
  // (the driver's buffer, allocated once).
  PDAF::SensorUnit* mPdafBuffer = nullptr;
  void PhaseDetectionDecode();
  sApsCalData* mpAps = nullptr;
  // Where the APS record's chart distances and actuator block lie.
  uint32_t mApsChartBlock = 0, mApsBlock = 0;
  sDistortionCalData* mpDistortion = nullptr;
  sExtBaseCalData* mpExtBase = nullptr;
  sDualColorReCalData* mpColorReCal = nullptr;
  sImx405FocusCal mFocus{};
  void FocusCalRead();
};
