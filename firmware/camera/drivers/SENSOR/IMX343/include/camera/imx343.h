// The IMX343 driver: a 4224 x 3024 sensor on the serial camera link, in QB
// and QW modules, two chip revisions (below 2 "ES1"). Nine configurations
// in three tables (revision below 2; from revision 2 by the pixel-clock
// choice), the calibration memory of 4,096 bytes in 64-byte pages, the
// defect table decoded from it and reported per configuration, link
// training over the chip's auxiliary channel.
//
// The chip's initialisation and mode register lists are the chip maker's
// data and are not held here: the register arrays carry the patch lists
// the driver knows and empty rows otherwise, and the banners and versions
// say which array a module would take.
#pragma once

#include <cstdint>

#include "camera/image_sensor.h"
#include "camera/imx303.h"
#include "camera/nvm_formats.h"
#include "camera/nvm_records.h"

class CNVMParserV1;
class CNVMParserBase;

// What the focus-model fit takes: the drive codes and sensor temperatures
// of the 400, 700, 1000 and 2000 mm charts (the distortion calibration's
// third focus position), the focus limits, the aperture record's peak
// codes and reference conditions, and the focal-length model (slope per
// degree, reference focal length in mm, reference temperature).
struct sDacFromPflInput {
  double dac[4], sensorTemp[4];
  uint16_t lower, upper;
  uint16_t peakMacro, peakInfinity;
  double tempMacro, tempInfinity;
  double refDistanceNear, refDistanceFar;
  double eflSlope, eflRef, refTemp;
  bool dacOffset;  // project 25: the codes carry 1024
};
// Its three results, each x 1000: slope, half the difference of the peak
// residuals, intercept.
struct sDacFromPflResult {
  float slope, halfDifference, intercept;
};

class CImageSensorIMX343 : public CImageSensor {
 public:
  static constexpr uint32_t kChip = 0x343;
  static constexpr uint16_t kAddress = 0x10;
  static constexpr uint32_t kConfigs = 9, kNvmBytes = 4096, kDefectCapacity = 500;
  static constexpr uint16_t kAuxWindow = 0x05E0;
  static constexpr uint16_t kLinkFreq[4] = {31080, 30500, 30020, 29950};
  // One row of the read-out table: x start, x end, y start, y end, crop x,
  // crop y.
  struct sReadOut {
    int16_t xStart, xEnd, yStart, yEnd, cropX, cropY;
  };
  static sReadOut const kReadOut[kConfigs];
  // The chip's own operations after the base's, in this order.
  // The quiet time of `rows` read-out rows, queued at 0x0369 for the next
  // flush (0 on the board's placeholder bus).
  virtual uint32_t ComputeQuietTime(uint32_t rows, bool);
  virtual void UpdateSifrQuietTime() { mQuietTimePending = true; }
  // The read-out row of a configuration; null beyond the table.
  virtual sReadOut const* ReadOutRowGet(unsigned long config) const;
  // A register array: nine mode rows and the initialisation row, with its
  // versions (plain and with the patch list) and patch list.
  struct sRegisterArray {
    char const* name;
    char const* banner;  // "QB ES1", "QBF ES2" ...
    uint32_t version, versionP3;
    uint16_t const* const* rows;        // 10 rows (null: none held)
    unsigned long const* rowPairs;      // pairs per row
    uint16_t const* patch;              // null for the ES1 arrays
    unsigned long patchPairs;
    bool es1;
    unsigned modeRows = 9;  // rows 0 .. modeRows - 1 have a mode list
  };

  static CImageSensor* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                  sSensorModuleDeviceData const* module, uint8_t moduleConfig, unsigned long channel);
  // The power sequences on a rail record (absent lines are skipped);
  // PowerOn and PowerOff run them on the driver's record.
  static void PowerOnSequence(sPowerRailInfo const* rails);
  static void PowerOffSequence(sPowerRailInfo const* rails);
  // The calibration-memory check of the probe (page 0 selected, a read
  // started, the ready bit): false with "Sensor NVM Data not accessible".
  static bool NVMDataAccessible(uint16_t address, CSMBusController* bus);
  // The identification bytes at 0x0000 of the chip at `address`.
  static bool ProbeChip(CSMBusController* bus, uint16_t address, uint8_t id[2]);

  CImageSensorIMX343(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module);
  ~CImageSensorIMX343() override;

  uint32_t IDGet() const override { return kChip; }
  void PowerOn() override;
  void PowerOff() override;
  int Reset() override;
  int Standby(bool enter) override;
  int InitSettingsSet(uint32_t row) override;
  uint32_t ModuleInfoGet() override;
  void NVMDataLoadFromSensor(uint32_t offset, uint32_t length) override;
  uint32_t ConfigSet(unsigned long index) override;
  void ConfigUpdate(unsigned long index) override;
  sCImageSensorConfig const* ConfigGet(unsigned long index) const override;
  uint32_t FrameRateSet(uint16_t fps) override;
  uint32_t SensorAnalogGainQuery(uint16_t& gain) override;
  uint32_t AnalogGainUpdate(uBTColorEntry16 gain) override;
  uint32_t DigitalGainUpdate(uBTColorEntry16 gain) override;
  uint32_t ExposureUpdate(uint32_t exposure) override;
  uint32_t ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t exposure) override;
  uint32_t SensorShutterValueQuery(uint32_t exposure) override;
  uint32_t TotalVSizeSet(uint32_t lines) override;
  uint32_t coarseIntLinesMinGet(uint32_t) const override { return 4; }
  uint32_t StreamingStart() override;
  uint32_t StreamingStop() override;
  void OutputSizeSet(uint16_t width, uint16_t height) override;
  uint32_t FullLinkTraining() override;
  uint32_t MipiFreqConfigSet(unsigned long index) override;
  uint32_t MipiFreqGet(unsigned long index) override;
  uint64_t LpdpFreqGet(unsigned long index) override;
  uint32_t SensorHsOutputLevelSet(uint16_t millivolts) override;
  void ReadOutSizeSet(bool roi, uint16_t, uint16_t, uint16_t yStart, uint16_t yEnd, bool) override;
  uint32_t InfoGet(sCImageSensorInfo* info) const override;
  uint32_t LatchPointLineCountGet(eImageSensorUpdateType) override { return 1; }
  uint32_t InterfaceType() const override { return 1; }
  bool IsPhotoConfiguration(uint32_t config) const override { return config < 2; }
  uint32_t SetBinningMode(uint32_t type) override { return type == 1 || type == 2 ? 0 : 1; }
  // 3 for a configuration that bins, else 0.
  void BinningModeSupportGet(uint32_t config, uint32_t* mask) override;
  void GetBasicModuleInfo(bool* focus, bool* stabilisation, uint32_t* type, bool* flash) override;
  uint32_t OffsetForSifrRDHeightGet() const override { return 57; }
  uint32_t SifrReadoutOffsetQuery(uint32_t rows) override { return (rows + 15) / 16 * 16; }
  uint32_t FrameSizeQuery(uint32_t lines, bool roundUp) const override {
    return roundUp ? (lines + 1) & ~1u : lines & 0x7FFFE;
  }
  // Shortest exposure: four lines of the configuration; longest: 0x3FFFE
  // lines in microseconds (0 without a pixel clock).
  uint32_t MinEITGet(uint32_t config) const override;
  uint32_t MaxIntegrationTimeGet(uint32_t config) const override;
  // Configurations 0 and 1: the frame length at 50 fps; the others their
  // record's frame length.
  uint32_t GetMinVSizeForBracketing() override;
  // Twice the current configuration's pixel clock in the table of pixel
  // clock choice `index` (the first table below revision 2).
  uint32_t PixFreqGet(unsigned long index) override;
  // The long and the short (SIFR) exposure: the short one at 0x0195 when
  // given, one flush of type 1.
  uint32_t ExposureUpdate(uint32_t exposure, uint32_t shortExposure) override;
  // Frame length, SIFR rows, long and short exposure: the short exposure
  // and the SIFR rows only when both are given; one flush of type 4, the
  // frame length and the SIFR rows kept when it succeeds.
  uint32_t ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t sifr, uint32_t exposure,
                                    uint32_t shortExposure) override;
  // The frame length and, when given, the SIFR rows (0x018D); flush type 2.
  uint32_t TotalVSizeSet(uint32_t lines, uint32_t sifr) override;
  // Long gain at 0x0149, short (when given) at 0x0191, each sent when its
  // code changed; the SIFR skip ratio's low byte at 0x0111; flush type 3.
  uint32_t AnalogGainUpdate(uBTColorEntry16 gain, uBTColorEntry16 shortGain) override;
  uint32_t DigitalGainUpdate(uBTColorEntry16 gain, uBTColorEntry16 shortGain) override;
  // Exposure with frame length, then the gain, then streaming whatever the
  // synchronisation mode.
  uint32_t StreamingStart(uint32_t frameLength, uint32_t exposure, uint32_t gain) override;
  uint32_t InverseBinningGainFactorSet(uint16_t factor) override;
  uint32_t BinningModeGet() const { return mBinningMode; }
  // The HDR white-balance clip levels (0x01E0 red, 0x01E6 blue) while the
  // SIFR read-out is on.
  void UpdateHdrWB(uint16_t red, uint16_t blue) override;
  uint16_t SIFRRatioGet() override { return mSifrOn ? mHdrRatioInUse : 256; }
  void SifrSkipRatioSet(uint32_t ratio) override;
  uint32_t SifrSkipRatioGet() override { return mSifrSkipRatio; }
  bool SifrOnGet() const { return mSifrOn; }
  void StartPositionSet(uint16_t x, uint16_t y) override;
  void FrameSkipIntervalSet(uint32_t n) override;
  // Patterns 0-5 and above 8 on the sensor, 6 (PN31), 7 (PRBS7) and 8
  // (D10.2) on the four link lanes while streaming.
  uint32_t TestPatternSet(uint32_t pattern, bool enable) override;
  uint32_t LastTestPatternGet() const { return mLastTestPattern; }
  // The serial link's parameters the initialisation leaves for the link
  // receiver's set-up: the pair word, 62, two 1000s, the quiet time and
  // the enable (all 0 until the first initialisation).
  struct sLinkParams {
    uint16_t pair;
    uint8_t base;
    uint16_t first, second;
    uint16_t quiet;
    uint8_t enable;
  };
  sLinkParams LinkParamsGet() const { return mLinkParams; }
  void FlashOutRequest(bool on) override;
  void FlashOutPulseConfig(float delayUs, float widthUs) override;
  void FlashOutTrigger() override;
  // 0x0347: one line of the configuration in timing-clock periods.
  void FlashHiPeriod1Line();
  uint32_t BlackLevelClampEnable(bool on) override;
  // The thermometer (0x0129) while streaming, or while idle when the base
  // allows idle reads; else the last temperature.
  int16_t SensorTemperatureReadGet() override;
  float TemperatureGet() const { return mLastTemperature; }
  // The sensor-made thumbnails (stream records 1 and 2).
  uint32_t ThumbnailSet(uint8_t horizontal, uint8_t vertical) override;
  // The record a thumbnail's sizes come from: the configuration's own.
  virtual sCImageSensorConfig const* ThumbnailRecordGet(unsigned long index) const { return ConfigGet(index); }
  uint32_t ThumbnailEnable(uint32_t type, bool on) override;
  void ThumbnailGet(uint32_t config, uint32_t* h, uint32_t* v, uint32_t* width, uint32_t* height) const override;
  int DbgLevelSet(int level) override;
  uint32_t getSensorSerialNumString() override;
  // One byte of the module's memory read from its page window (1 for a
  // simulated sensor, nothing read).
  uint32_t NVMReadByteFromSensor(uint32_t offset, uint8_t* out);
  // The module's project and its version: image bytes 1 and 2 of the old
  // layout, the parser's (sign-extended from 8 bits) of the new.
  uint32_t GetProjectID() override;
  uint32_t GetProjectVer() override;
  // The phase-detection descriptor's focus pixels: every site its
  // patterns place, for either window (0 without a descriptor).
  uint32_t FocusPixelMaxCountGet(bool second) const override;
  // The focus-pixel defect correction of the fixed-layout parser into the
  // host's record: count at +12, second count at +16, coefficients from
  // +20; 1 for no record or no parser.
  uint32_t FPDCGet(sCIspCmdChSensorFPDCGet* out) override;
  // Per configuration 0-8, ten registers of the window (0x0174, 0x0176,
  // 0x015C, 0x015E, 0x0160, 0x0162, 0x0178, 0x017A, 0x0164, 0x0166) as the
  // initialisation list and then the mode list set them.
  static constexpr uint32_t kSnapshotValues = 10;
  void GetRegisterValues(uint16_t* out) const;
  uint16_t const* RegisterSnapshotGet() const { return mSnapshot; }
  // The optical black: total at 0x0400 and colours at 0x0404 (the EVM
  // ones at 0x0402 and 0x040C), each outside -64..64 dropped to 0 with a
  // warning; the SIFR groups at 0x04B5 and 0x04BD.
  uint32_t ReadBlackLevel(int* values, int* sifrValues, bool readTotal, bool readColours, bool readSifr) override;
  uint32_t ReadEVMBlackLevel(int* values, bool readTotal, bool readColours) override;
  uint32_t StaticDefectTableGet(uint32_t config, sCImageSensorStaticDefecTableInfo* info, uint32_t* count,
                                sCIspStaticDPCData* entries) const override;
  void SensorDigitalCropGet(uint16_t* x, uint16_t* y) override;
  // The source named by the line of a configuration without a read-out row.
  virtual char const* ReadOutLogSource() const;
  // The phase-detection view of configurations 0-8 with this chip's
  // descriptor and the unit its module decoded (none while the blocks did
  // not decode); the base's zeroed record for any other configuration.
  uint32_t PDAFInfoGet(uint32_t config, PDAF::Sensor* out) const override;
  // The old layout's two phase-detection blocks: the gain maps and the
  // crosstalk streams.
  static constexpr uint32_t kOldGainBlock = 1984, kOldXtalkBlock = 2304;

  // The read-out window of a host's region: 0 when written (or the same
  // as the last), 1 for a window whose end is below its start or beyond
  // the sensor's rows (nothing written), 2 in a binned configuration
  // (nothing written), else the flush's status.
  uint32_t ReadOutWindowSet(bool roi, uint16_t yStart, uint16_t yEnd);
  // The link output swing: 200 to 450 mV, code (mV - 100) / 25 to
  // 0x0518-0x051B; outside that the message and no write.
  // The output swing; training programs it through this too.
  virtual void SetHSOutputReg(int millivolts);
  uint32_t LPDPAuxRead(uint32_t address, uint8_t length, uint8_t* out) {
    return LinkAuxRead(kAuxWindow, address, length, out);
  }
  void MultiDeviceSyncConfig();
  // The board's link output levels of channels 0 and 1 (its record), the
  // first taken by ModuleInfoGet, the second by a level of 0xFFFF: the
  // board's link records when it has them (camera/sensor_power.h), else
  // the levels given here.
  void BoardOutputLevelsSet(uint16_t channel0, uint16_t channel1) {
    mBoardLevel[0] = channel0;
    mBoardLevel[1] = channel1;
  }
  uint16_t BoardOutputLevel(unsigned channel) const;
  // The defect table from the calibration image: the classes' bit streams
  // read from 0xB0B, each pixel once, sorted by row then column, at most
  // 500; the reader stops at the image's end.
  void LoadDefectTable(uint16_t base, uint16_t secondBase, uint16_t columnMargin, uint16_t rowMargin);
  uint32_t DefectCountGet() const { return mDefectCount; }
  sSensorDefect const* DefectsGet() const { return mDefects; }
  uint8_t ChipRevisionGet() const { return mChipRevision; }
  bool NvmNewLayoutGet() const { return mNvmNewLayout; }
  sRegisterArray const* RegisterArrayGet() const { return mpArray; }
  uint16_t HsOutputLevelGet() const { return mHsOutputLevel; }
  uint32_t IntegrationMaskGet() const { return mIntegrationMask; }
  uint32_t ReadOutHeightGet() const { return mReadOutHeight; }
  // The calibration parser of the memory (the project variant, or the
  // fixed layout of an indexed memory), null when the memory has neither.
  CNVMParserV1* NvmParserGet() const { return mpNvmParser; }
  // The sectioned parser, when the sensor and board are supported; every
  // calibration is read through it when it exists.
  CNVMParserBase* NvmSectionedParserGet() const { return mpNvmSectionParser; }
  // What the parser decoded for lens control and the actuators.
  sOisCalData const& OisCalGet() const { return mOisCal; }
  sApsCalData const& ApsCalGet() const { return mApsCal; }
  // The aperture record as the calibration image gives it, in the IMX303
  // line's layout (fields this chip's image does not name stay 0).
  sImx303ApsCalData const& ApsNvmRecordGet() const { return mApsNvm; }
  bool LscValidGet() const { return mLscValid; }
  // The distortion and extrinsic records (1 when the memory has none).
  uint32_t DistortionCalDataGet(sDistortionCalData* out) const;
  // The same record to the capture and the lens control (1 without a
  // destination).
  uint32_t DistCalDataGet(sDistortionCalData* out) const override;
  // The position-sensing record refilled by the sectioned parser from
  // `source`: its status, 1 without a sectioned parser.
  uint32_t UpdateApsCalData(eLensApsCalibrationSource source) override;
  uint32_t ExtBaseCalDataGet(sExtBaseCalData* out) const override;
  // The stabiliser calibration the parser decoded: 1 without a
  // destination or a parser, else 0 with the whole record.
  uint32_t OisCalDataGet(sOisCalData* out) const override;
  // A new fudge factor for the stabilisation record, reloaded with it (the
  // old layout's loader).
  uint32_t OisCalFudgeFactorSet(float factor) override;
  // The focus calibration the parser decoded with the module's infinity
  // and macro codes: 1 without a destination or a parser, else 0 with the
  // whole record.
  uint32_t ApsCalDataGet(sApsCalData* out) const override;
  // The lens-shading data (at most nvm::kLscTableMax bytes into `out`); 1
  // when present and its check code matches, else 0.
  uint32_t LscGet(uint8_t* out) const;
  // The parser's grid: its table (which a sectioned memory may make larger
  // than a chip's grid) read into a buffer of the largest size from the
  // heap (callers run on small task stacks), its first `bytes` into `data`
  // (zeros without a buffer); true when its check passes.
  bool ParsedShadingGrid(uint8_t* data, size_t bytes) const;
  // The module's lens-shading grid: 15 columns by 11 rows of nodes, four
  // colour planes of one byte a node.
  static constexpr uint8_t kShadingColumns = 15, kShadingRows = 11;
  static constexpr uint16_t kShadingBytes = 660;
  // The old layout's shading block: a header of three bytes (the flags
  // first), the grid, then the grid's check byte; all inside the memory.
  static constexpr uint32_t kOldShadingBlock = 96, kOldShadingHeader = 3;
  static_assert(kOldShadingBlock + kOldShadingHeader + kShadingBytes < kNvmBytes);
  void PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows, uint16_t* size) override;
  // The 15 x 11 grid's node positions, as fractions of the width (15 into
  // `x`) and height (11 into `y`).
  static void ShadingPositions(float* x, float* y);
  // The nodes' positions as fractions of the width and height (when both
  // `x` and `y` are given), the grid (660 bytes into `data`, zeros where
  // the memory holds none) and its check into `valid`: a new layout's
  // through its parser, an old layout's by OldShadingBlockValid.
  void PerModuleLSCGet(uint8_t* valid, uint8_t* data, float* x, float* y) override;
  // An old-layout block: both low bits of its flag byte set and the byte
  // after the grid the two's complement of the 8-bit sum of the grid's
  // bytes.
  static bool OldShadingBlockValid(uint8_t const* block);
  uint32_t FPDCCoeffsGet(uint32_t* version, uCIspFPDCCoeff* coefficients, uint32_t* crcValid) const;

  // The focus model's fit of drive code against image distance: 0 with
  // the three results (all 0 when the four codes normalise alike), 1 with
  // zeros when the fit is not finite (a focal length of 0 or one equal to
  // a chart's distance). A zero divisor in the peak conditions leaves the
  // half difference 0 with a "WRN:" line. The results are kept.
  uint32_t DacFromPFL(sDacFromPflInput const& in);
  sDacFromPflResult const& DacFromPflResultGet() const { return mDacFromPfl; }
  void PflDacFitGet(uint32_t (*words)[3]) const override;
  // What of the fit's input the module's calibration holds: the third
  // focus position's code and sensor temperature of the 400, 700, 1000
  // and 2000 mm charts (distortion record), the focus limits and the
  // project's 1024 offset (parser; the sectioned one when present). The
  // peak codes, reference conditions and focal-length model are the lens
  // control's. 1 (nothing changed) without a distortion record or parser.
  uint32_t DacFromPFLInputGet(sDacFromPflInput* in) const;
  // The fit from the driver's own records: the charts and limits as
  // above; the aperture record's peak codes, their sensor temperatures
  // (macro, infinity) and far / near reference distances; the extrinsic
  // record's reference temperature and focal-length model (the second set
  // for project 25, else the first). 1 (nothing fitted) without the
  // distortion data or a parser; else as the fit above.
  uint32_t DacFromPFL() override;
  // Another module's extrinsic record taken in whole (the lens controller
  // hands the tele's over when this module's is blank): 0 when copied, 1
  // without one. The record handed in then meets the aperture record: a
  // second-set temperature or focal-length slope of 0 is given the
  // aperture record's calibration temperature or focal-length coefficient
  // (/ 1000) in the caller's record, a set one becomes the aperture
  // record's (the temperature also its auxiliary one; the slope x 1000);
  // four chart distances, all set, replace the aperture record's first
  // four. No fit is run.
  uint32_t ExtBaseCalDataSet(sExtBaseCalData* in) override;
  // The driver's own extrinsic record (zero until one is handed in).
  sExtBaseCalData const& ExtBaseRecordGet() const { return mExtBase; }

  static CImageSensorIMX343* instance;

 protected:
  uint32_t CoarseLines(uint32_t exposure, uint32_t limit) const;
  // A configuration's set-up: margin and mask by the binning of
  // ConfigGet(index), the register row and output size of `rows`; the
  // thumbnails-off writes flushed at once or left for the next flush.
  uint32_t ConfigApply(unsigned long index, sCImageSensorConfig const& rows, bool flushThumbnails);
  // "<banner> C<part code> Config FW Ver: x.y.z, Cfg#: row".
  void Banner(char const* banner, uint32_t version, uint32_t row) const { Banner(banner, version, row, PartCode()); }
  // The same line with the configuration code `code` ("C%04X").
  void Banner(char const* banner, uint32_t version, uint32_t row, uint16_t code) const;
  // The SIFR value and the programmed read-out rows read back; the first
  // read-out row.
  uint16_t ReadOutBack();
  // 200 to 450 mV in steps of 25.
  static bool OutputLevelValid(uint16_t mv) { return mv >= 200 && mv <= 450 && (mv - 200) % 25 == 0; }
  // The board's lane-polarity swap before training (none on this chip).
  virtual void LanePolaritySwap() {}
  // The module type from the image: 25 (old layout also 14) is QB.
  bool ModuleIsQB() const;
  uint16_t PartCode() const;
  uint8_t ImageByte(uint32_t oldOffset, uint32_t newOffset) const;
  uint16_t PartCodeGet() const { return PartCode(); }
  sRegisterArray const* RegisterArrayChoose(bool* p3) const;
  uint32_t GetNBitsFromNVM(uint8_t bits, bool first, uint16_t startByte, uint8_t startBit, bool* ok);

  uint8_t mChipRevision = 0, mChipRevision2 = 0;
  bool mNvmNewLayout = false;
  uint32_t mIntegrationMask = 0x3FFFE;
  uint32_t mSifrSkipRatio = 0xFFFFFFFF;
  uint32_t mSifrValue = 0;
  uint32_t mReadOutHeight = 0;
  uint16_t mRoiStart = 0xFFFF, mRoiEnd = 0xFFFF;
  uint32_t mRoiHeight = 0;
  bool mQuietTimePending = false;
  uint32_t mLinkFreqOverride = 0;
  uint16_t mHsOutputLevel = 0xFFFF;
  uint16_t mBoardLevel[2] = {0xFFFF, 0xFFFF};
  uint32_t mSyncLineOffset = 40;
  uint32_t mLastTestPattern = 0;
  bool mSifrOn = false;
  uint32_t mSifrGainCode = kNoCode;  // the SIFR gain's code last written
  uint8_t mThumbH = 16, mThumbV = 12;
  float mLastTemperature = 0;
  uint32_t mInfoChipWord = 0x01380178;
  sLinkParams mLinkParams = {};
  unsigned long mModuleConfigs = kConfigs;  // configurations once identified
  uint32_t mLevelChannel = 0;               // the board level ModuleInfoGet takes
  virtual void DefectsLoad() { LoadDefectTable(0, 0, 8, 12); }
  // The fixed-layout parser an indexed memory gets (the seventh layout).
  virtual CNVMParserV1* FixedParserCreate(char const* name);
  // Whether this memory gets the fixed layout's parser and is offered to
  // the sectioned one (the IMX343: indexed memories only).
  virtual bool CalibrationParsersAsked() const { return mNvmNewLayout; }
  // The calibration through the parser: build information, stabilisation,
  // position sensing, colour, dual re-calibration, focus limits, shading.
  void CalibrationRead();
  void FocusCalibrationPrint() const;

 public:
  // The aperture record's five focus-fit lines under the camera's role:
  // the sensor temperatures at infinity and macro, the two chart distances
  // and the coil's sag.
  static void ApsFocusLinesPrint(tOutputter out, char const* role, sApsCalData const& a);

 protected:
  // The phase-detection descriptor the module's calibration decodes with.
  virtual int32_t PdafDescriptorId() const { return 0; }
  // Where the module keeps its gain-map and crosstalk blocks (null when it
  // has none): a new layout's from the parser (the sectioned one when it
  // exists), an old layout's at 1984 and 2304.
  virtual void PhaseDetectionBlocks(uint8_t const** gain, uint8_t const** xtalk) const;
  // Decodes the blocks into the unit buffer (allocated once). A block runs
  // from its start to the end of the calibration image, the most the
  // image can give it: the layouts give only where each block starts.
  void PhaseDetectionDecode();
  // The bytes from `block` to the end of the image (0 outside it).
  size_t ImageBytesFrom(uint8_t const* block) const;
  PDAF::SensorUnit* mPdafBuffer = nullptr;
  CNVMParserV1* mpNvmParser = nullptr;
  CNVMParserBase* mpNvmSectionParser = nullptr;
  sOisCalData mOisCal{};
  sApsCalData mApsCal{};
  sExtBaseCalData mExtBase{};
  // The aperture record from the calibration image, both layouts: its
  // fields in the IMX303 line's layout with this chip's places and rules,
  // then the focus fit's fields of the lens control's record (no parser
  // fills them): the calibration and auxiliary temperatures and the peaks.
  void ApsCalDataLoadFromNVM();
  sImx303ApsCalData mApsNvm{};
  // The old layout's calibration step: the stabilisation record's fudge
  // factor and format bit, then the stabilisation and aperture loaders.
  void ModuleInfoGetQW();
  // The old layout's two focus limits (and the 0 behind them) into the
  // module record, each with OldLimitOffset() added.
  void OldLayoutFocusLimits();
  virtual uint16_t OldLimitOffset() const { return 1024; }
  uint8_t NvmByte(uint32_t at) const { return mpNvmData && at < mNvmSize ? mpNvmData[at] : 0; }
  void OisCalDataLoadFromNVM();
  bool mOisLoaded = false;
  bool mLscValid = false;
  uint32_t mEccOffBit = 1;  // the bit of boot argument 0 that turns ECC off
  uint16_t const* mpLinkTraining = nullptr;  // five pairs
  sRegisterArray const* mpArray = nullptr;
  sSensorDefect* mDefects = nullptr;
  uint32_t mDefectCount = 0;
  uint32_t* mPackedDefects = nullptr;
  uint32_t mBitPos = 0;  // running bit position of the defect reader
  char mSerial[18] = {};
  uint16_t mSnapshot[kConfigs * kSnapshotValues] = {};
  // Values outside -64..64 of an optical-black read set to 0, each logged.
  void BlackLevelsBound(int* values, char const* kind) const;
  sDacFromPflResult mDacFromPfl{};
};
