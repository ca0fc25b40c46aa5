// The IMX303 driver: a 4096 x 3072 sensor on the serial camera link, two
// silicon generations (the low nibble of 0x0008: 1 is ES1) with their own
// configuration, read-out and register tables; the calibration memory of
// 4,096 bytes read through the page window, the module record, focus
// limits, colour calibration, nine defect sections and the lens
// calibration records built from it; link training with the two-stream
// set-up over the chip's auxiliary channel; the per-frame agile link
// switch spread over two frames; the dual-exposure read-out (SIFR); link
// and sensor test patterns; the debug levels and calibration dumps.
//
// The chip maker's register tables (common, per-mode, trailing and link
// patch lists) are not held: the driver sends empty lists in their places
// and every register it writes itself.
#pragma once

#include <cstdint>

#include "camera/image_sensor.h"
#include "camera/nvm_records.h"

// The position-sensing calibration as this chip's module-information step
// fills it: the fields the calibration memory of the IMX303 line gives, in
// the order its layout lists them (fields it does not name stay 0).
struct sImx303ApsCalData {
  uint16_t coil_w[20];
  uint16_t coil_e[20];
  uint16_t drive_table[8];
  uint16_t position_table[32];
  uint16_t extra_table[4];
  uint32_t model_kind;
  uint16_t id_words[4];
  uint16_t stroke_word;
  uint8_t temp_coef_raw;  // the signed aperture byte (1214)
  float temp_coef;
  uint16_t range_words[6];
  uint32_t efl_q16;
  float cal_temp;
  float macro_cal_temp;
  int16_t focus_offsets[2];
  float cal_temp_2;
  float infinity_chart_distance;
  float efl_corrected;
  float efl_alt;  // 16.16 millimetres, as `efl_q16`
  float model_gain;
  uint16_t sensor_temps[4];  // macro, infinity, two from bytes 1446 / 1445
  float pfl_scale;
  uint16_t coil_words_2[13];
  float coef_q17[4];
  float model_q24[4];
  uint8_t camera_project;  // not filled by this line
  uint8_t project_version, camera_build;
  uint8_t aps_option;
  float module_temp;
  float coef_a, coef_b;
  uint16_t limit_words[4];
  float model_set_1[6];  // four values, two zero
  float model_set_2[5];  // three values, two zero
  float model_value_1, model_value_2, model_value_3, model_value_4;
  float model_set_3[14];
  float model_value_5, model_value_6, model_value_7;
  uint16_t model_word_1;
  float model_value_8;
  uint16_t model_word_2, model_word_3;
  float model_value_9, model_value_10;
  int16_t model_word_4;
  float model_value_11;
  int16_t aux_count;
  float aux_temp_a, aux_temp_b;
  uint32_t efl_q16_copy;
  float efl_corrected_2;
  float macro_chart_distance;
  uint16_t peak_words[2];
  float chart_values[5];
  float chart_distance[5];
  uint16_t peak_infinity, peak_macro;
  float peak_distance;
  uint16_t focus_low;
  uint8_t focus_valid;
  uint16_t focus_high;
  uint8_t focus_high_valid;
  uint8_t aps_flag;
};

// The distortion record in its single-precision form (format 0xC401): a
// common block of 40 floats, five charts of 51, the two values of the
// load's last step behind them; laid over the 1,764-byte record.
#pragma pack(push, 4)
struct sDistortionC4 {
  uint32_t version;
  float common[40];
  float chart[5][51];
  double extra[2];
};
#pragma pack(pop)
static_assert(sizeof(sDistortionC4) <= sizeof(sDistortionCalData));

// The extrinsic record's bodies of this line: 13 doubles (0xC300) or six
// floats (0xC400), the calibration posture and the module's serial.
#pragma pack(push, 4)
struct sExtBaseUT {
  uint32_t version;
  union {
    double c3[13];
    float c4[6];
  };
  uint32_t ombrel_calibration_posture;
  char ombrel_SN[18];
};
#pragma pack(pop)
static_assert(sizeof(sExtBaseUT) <= sizeof(sExtBaseCalData));

// One value of a calibration-memory map: where it lies, how wide it is,
// where it goes in the record and how it is converted.
struct sNvmDataMap {
  uint32_t source;
  uint32_t size;  // 1, 2, 4, 6 or 8
  uint32_t destination;
  uint32_t conversion;  // 0 unsigned, 1 sign and magnitude, 2 two's complement, 3 unsigned fraction,
                        // 4 two's complement (double), 5 sign and magnitude (double)
  uint32_t integerBits, fractionBits, exponent;
  float scale, offset;
};

class CImageSensorIMX303 : public CImageSensor {
 public:
  static constexpr uint32_t kChip = 0x303;
  static constexpr uint16_t kAddress = 0x10;
  static constexpr uint32_t kConfigs = 8, kNvmBytes = 4096, kDefectCapacity = 308;
  static constexpr uint16_t kAuxWindow = 0xB180;
  static constexpr uint16_t kLinkFreq[8] = {25750, 25790, 26165, 26350, 26575, 26960, 26830, 25825};
  static constexpr uint32_t kRegisterValues = 80;
  // One row of a read-out table: first / last column, first / last row,
  // and the two extra crop values.
  struct sReadOut {
    int16_t xStart, xEnd, yStart, yEnd, cropX, cropY;
  };

  static CImageSensor* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                  sSensorModuleDeviceData const* module, uint8_t moduleConfig, unsigned long channel);
  // The simulation probe: a module description marked simulated, naming
  // this chip or none, and this chip asked for. The driver is built on the
  // board's placeholder bus with a simulation core, its module identified.
  static CImageSensor* IsFakeAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sSensorModuleDeviceData const* module, uint8_t moduleConfig, uint32_t sensorId);
  // The board's placeholder bus, handed over by the board set-up (the
  // sensor library does not link the board's); without it the probe takes
  // the bus it is given when that is a placeholder, and answers null for a
  // real one.
  static CSMBusController* placeholderBus;

  CImageSensorIMX303(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module,
                     bool simulated);
  ~CImageSensorIMX303() override;

  uint32_t IDGet() const override { return kChip; }
  int Reset() override;
  int Standby(bool) override;
  int InitSettingsSet(uint32_t mode) override;
  uint32_t FullLinkTraining() override;
  void NVMDataLoadFromSensor(uint32_t offset, uint32_t length) override;
  uint32_t ModuleInfoGet() override;
  uint32_t ConfigSet(unsigned long mode) override;
  void ConfigUpdate(unsigned long mode) override;
  sCImageSensorConfig const* ConfigGet(unsigned long mode) const override;
  uint32_t MipiFreqConfigSet(unsigned long index) override;
  uint32_t MipiFreqGet(unsigned long index) override;
  uint64_t LpdpFreqGet(unsigned long index) override;
  uint32_t PixFreqGet(unsigned long) override { return mPixelClock; }
  void SensorAgileMipiTrigger() override;
  uint32_t FrameRateSet(uint16_t fps) override;
  uint32_t AnalogGainUpdate(uBTColorEntry16 gain) override;
  uint32_t DigitalGainUpdate(uBTColorEntry16 gain) override;
  uint32_t ExposureUpdate(uint32_t exposure) override;
  uint32_t ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t exposure) override;
  uint32_t SensorShutterValueQuery(uint32_t exposure) override;
  uint32_t SensorAnalogGainQuery(uint16_t& gain) override { return SonyAnalogGainCode(gain); }
  uint32_t StreamingStart() override;
  uint32_t StreamingStart(uint32_t frameLength, uint32_t exposure, uint32_t gain) override;
  uint32_t StreamingStop() override;
  void OutputSizeSet(uint16_t width, uint16_t height) override;
  void StartPositionSet(uint16_t x, uint16_t y) override;
  uint32_t TotalVSizeSet(uint32_t lines) override;
  void ReadOutSizeSet(bool window, uint16_t, uint16_t, uint16_t firstRow, uint16_t lastRow, bool minimal) override;
  uint32_t TestPatternSet(uint32_t mode, bool on) override;
  void FlashOutRequest(bool on) override;
  uint32_t InverseBinningGainFactorSet(uint16_t factor) override;
  int16_t SensorTemperatureReadGet() override;
  uint32_t InfoGet(sCImageSensorInfo* info) const override;
  uint32_t LatchPointLineCountGet(eImageSensorUpdateType) override { return 1; }
  bool IsHDRConfiguration(uint32_t) const override { return false; }
  uint32_t HDRConfigGet(uint32_t mode, uint32_t, sSensorHDRInfo* out) const override;
  uint32_t SetBinningMode(uint32_t type) override { return type == 1 || type == 2 ? 0 : 1; }
  void BinningModeSupportGet(uint32_t mode, uint32_t* mask) override;
  uint16_t SIFRRatioGet() override { return mSifrOn ? mSifrRatioActual : 256; }
  void UpdateHdrWB(uint16_t gainA, uint16_t gainB) override;
  uint32_t InterfaceType() const override { return 1; }
  uint32_t NonImageDataMaxSizeGet(uint32_t mode) const override;
  uint32_t StaticDefectTableGet(uint32_t mode, sCImageSensorStaticDefecTableInfo* info, uint32_t* count,
                                sCIspStaticDPCData* entries) const override;
  void PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows, uint16_t* size) override;
  void PerModuleLSCGet(uint8_t* valid, uint8_t* data, float* x, float* y) override;
  uint32_t BlackLevelClampEnable(bool on) override;
  uint32_t ReadBlackLevel(int* levels, int* offsets, bool readTotal, bool readChannels, bool readOffsets) override;
  bool IsPhotoConfiguration(uint32_t mode) const override { return mode < 8 && (0xD3u >> mode & 1); }
  uint32_t SensorHsOutputLevelSet(uint16_t millivolts) override;
  void SensorDigitalCropGet(uint16_t* x, uint16_t* y) override;
  uint32_t GetLPDPChannelAssignment(int channel) override;
  uint32_t GetProjectID() override { return NvmByte(1); }
  uint32_t GetProjectVer() override { return NvmByte(2); }
  void GetBasicModuleInfo(bool* focus, bool* stabilisation, uint32_t* type, bool* flash) override;
  uint32_t getSensorSerialNumString() override;
  int DbgLevelSet(int level) override;

  // The module serial of 11 raw bytes (17 characters and the terminator)
  // into `out`: 1 when `size` is under 18 (nothing written), when a digit
  // falls outside the alphabet or the check character does not match.
  static uint32_t getSensorSerialNumStringUT(char* out, unsigned long size, uint8_t const* raw);

  // The read-out window of a host's region and its quiet time: 0 when
  // written or unchanged (also in a binned mode), 1 for a window whose
  // last row is above its first or beyond the array (nothing written),
  // else the flush's status.
  uint32_t ReadOutWindowSet(bool window, uint16_t firstRow, uint16_t lastRow, bool minimal);
  uint32_t ThumbnailSet(uint8_t horizontal, uint8_t vertical) override;
  uint32_t ThumbnailEnable(uint32_t type, bool on) override;
  // The divisors and the thumbnail's size (width / h / 2, height / v / 2)
  // in configuration `config`.
  void ThumbnailGet(uint32_t config, uint32_t* h, uint32_t* v, uint32_t* width, uint32_t* height) const override;
  void MultiDeviceSyncConfig();
  void FlashHiPeriod1Line();
  uint32_t LPDPAuxRead(uint32_t address, uint8_t length, uint8_t* out) {
    return LinkAuxRead(kAuxWindow, address, length, out);
  }
  uint32_t LPDPAuxWrite(uint32_t address, uint8_t length, uint8_t const* data) {
    return LinkAuxWrite(kAuxWindow, address, length, data);
  }
  // The link output patch of later silicon: its three lists, the wait on
  // 0xAA33 (100 polls 10 ms apart) and the swing code at 0xC207.
  void UpdateLpdpOutPatch();
  void LoadDefectTable();
  void GetRegisterValues(uint16_t* out);

  // The lens calibration (its own source file).
  uint32_t OisCalDataGet(sOisCalData* out) const override;
  // The sensor's own record; the generic one (sApsCalData) stays the
  // base's, which has none.
  using CImageSensor::ApsCalDataGet;
  uint32_t ApsCalDataGet(sImx303ApsCalData* out) const;
  uint32_t DistCalDataGet(sDistortionCalData* out) const override;
  uint32_t ExtBaseCalDataGet(sExtBaseCalData* out) const override;
  uint32_t OisCalFudgeFactorSet(float factor) override;
  // What a chip's line chooses for its stabilisation record: the hall
  // centre (8.8), where the focus reference lies, the travel limits'
  // factor, the actuator type and the module options.
  struct sOisInputs {
    int32_t centreX, centreY;
    uint32_t focusAt;
    double travelFactor;
    uint32_t actuatorType;
    uint8_t options;
  };
  // The stabilisation record's steps from a calibration image, the fudge
  // factor and the format bit already in `o` (shared with the IMX343's
  // old-layout modules).
  static void OisCalFill(uint8_t const* image, uint32_t size, sOisInputs const& in, sOisCalData& o, char const* name);
  // A calibration image as the aperture record's steps read it (bytes
  // past its end read 0): Qi.f of the word at `at` (over 2^e) and AS15.16
  // of the 32-bit value there.
  struct sNvmImage {
    uint8_t const* image;
    uint32_t size;
    uint8_t Byte(uint32_t at) const { return image && at < size ? image[at] : 0; }
    uint16_t Be16(uint32_t at) const { return static_cast<uint16_t>(Byte(at) << 8 | Byte(at + 1)); }
    int16_t S16(uint32_t at) const { return static_cast<int16_t>(Be16(at)); }
    uint32_t Be24(uint32_t at) const { return uint32_t{Byte(at)} << 16 | Be16(at + 1); }
    uint32_t Be32(uint32_t at) const { return uint32_t{Be16(at)} << 16 | Be16(at + 2); }
    float Q(uint32_t at, uint32_t i, uint32_t f, uint32_t e = 0) const;
    float AS1516(uint32_t at) const;
  };
  // The aperture record's fields both lines read alike: the drive and
  // extra tables, the module temperature, the model's fixed-point values
  // and words. The IMX343's model values lie `shift` bytes below the
  // IMX303's (928); the words at 2208 and 2274 and the 24-bit values are
  // at the same places in both.
  static void ApsSharedFill(sNvmImage const& nvm, uint32_t shift, sImx303ApsCalData& a);
  // The focus range: the low and high codes chosen by bits 1-3 of
  // `choice` (the high one at `highAt` when byte 2347 is set), plus 1024
  // for `offsetProject`, as read for `plainProject`, cleared for the others.
  static void ApsFocusRangeFill(sNvmImage const& nvm, uint8_t choice, uint32_t highAt, uint8_t project,
                                uint8_t offsetProject, uint8_t plainProject, sImx303ApsCalData& a);
  // The five chart distances: 400 to 2000 mm, or from the words at 964 to
  // 972 (7.8 about those distances) when `fromImage`.
  static void ApsChartDistances(sNvmImage const& nvm, bool fromImage, sImx303ApsCalData& a);
  // A focal length in 16.16 mm from an AS1.30 value about `offset` mm.
  static int32_t EflQ16(uint32_t raw, double offset);
  void ModuleInfoGetUT();
  void ParseDataByMap(void* destination, sNvmDataMap const* map, int count) const;
  // The fixed-point forms of the calibration memory.
  static int32_t ConvertWord(uint32_t hi, uint32_t hiBits, uint32_t lo, uint32_t loBits);
  static double ConvertQS(uint64_t raw, uint32_t integerBits, uint32_t fractionBits, uint32_t exponent);
  static double ConvertAS(uint64_t raw, uint32_t integerBits, uint32_t fractionBits, double scale, double offset);
  // The debug dumps (levels 100, 101, 104).
  void ShowDistortionData() const;
  void ShowExtBaseData() const;
  void ShowFocusData() const;

  // Test side and the capture's view.
  uint8_t SiliconVariantGet() const { return mVariant; }
  bool Es1() const { return mVariant == 1; }
  uint32_t DefectCountGet() const { return mDefectCount; }
  sSensorDefect const* DefectsGet() const { return mDefects; }
  uint16_t HsOutputLevelGet() const { return mHsOutputLevel; }
  uint32_t AgileStepsPending() const { return mAgileSteps; }
  // Switch steps left pending, as a rate change while streaming leaves
  // them (the steps then run one per frame).
  void AgileStepsSchedule(uint32_t steps) { mAgileSteps = steps; }
  uint8_t QuietLinesGet() const { return mQuietLines; }
  bool SifrOnGet() const { return mSifrOn; }
  uint32_t LastTestPatternGet() const { return mLastTestPattern; }
  uint16_t const* RegisterValuesGet() const { return mRegisterValues; }
  uint32_t WindowRowsGet() const { return mWindowRows; }
  sOisCalData const* OisRecord() const { return mpOis; }
  sImx303ApsCalData const* ApsRecord() const { return mpAps; }
  sDistortionCalData const* DistortionRecord() const { return mpDistortion; }
  sExtBaseCalData const* ExtBaseRecord() const { return mpExtBase; }

  static CImageSensorIMX303* instance;

 protected:
  // What differs between the chips of the line.
  virtual sCImageSensorConfig const* Table() const;
  virtual sReadOut const* ReadOutRow(unsigned long mode) const;
  virtual bool SifrMode(unsigned long mode) const { return mode == 4 || (mode == 7 && !Es1()); }
  virtual uint16_t DefaultSwing() const { return NvmByte(2) == 12 ? 275 : 400; }
  virtual char const* ModelText() const { return "IMX303"; }
  virtual uint32_t EccOffBit() const { return 1; }
  virtual uint16_t ModuleTag() const { return 0x5842; }
  virtual uint8_t LastRowDefault() const { return 0x0B; }
  virtual void QuietLineDefaults(uint32_t mode);
  virtual void FocusLimits();
  virtual uint32_t ChipWord() const { return 0x01380178; }
  virtual uint32_t BusAddress() const { return kAddress; }
  virtual uint16_t LinkFreq(unsigned long index) const { return kLinkFreq[index < 8 ? index : 0]; }
  virtual bool LscSumAddsHeader() const;
  // The agile block's u16 pair an ES1 rate change sets while streaming.
  virtual uint16_t Es1StreamingPair() const { return 0x0212; }

  uint8_t NvmByte(uint32_t at) const { return mpNvmData && at < mNvmSize ? mpNvmData[at] : 0; }
  uint16_t Be16(uint32_t at) const { return static_cast<uint16_t>(NvmByte(at) << 8 | NvmByte(at + 1)); }
  int16_t S16(uint32_t at) const { return static_cast<int16_t>(Be16(at)); }
  uint32_t Be32(uint32_t at) const { return uint32_t{Be16(at)} << 16 | Be16(at + 2); }
  uint8_t CameraBuild() const { return NvmByte(4); }
  // The quiet lines of the agile block for link frequency f (100 kHz).
  uint8_t QuietLinesFor(uint32_t f) const;
  void AgileBlockQueue();
  void LineTimeUpdate();
  // The 2 x 10 register values of a mode from the (absent) lists.
  void RegisterValuesOf(uint32_t mode, uint16_t* out);
  uint32_t DefectBits(uint32_t bits, uint32_t& pos, bool& ok) const;

  // Lens calibration loaders.
  void OisCalDataLoadFromNVM();
  void ApsCalDataLoadFromNVM();
  // Its steps, in order, and the readers they share.
  struct ApsModule;
  void ApsCoilsAndTables();
  void ApsModuleModel(ApsModule const& m);
  void ApsFocalLength(ApsModule const& m);
  float ApsCalTemperatures(ApsModule const& m);
  void ApsModelValues(ApsModule const& m);
  void ApsPeaksAndFocus(ApsModule const& m, float cal);
  float NvmQ(uint32_t at, uint32_t i, uint32_t f, uint32_t e = 0) const;
  float NvmAS1516(uint32_t at) const;
  uint32_t NvmBe24(uint32_t at) const;
  static double CalTemp(double x);
  void DistortionCalDataLoadFromNVM();
  void NVExtBaseCalDataLoadFromNVM();
  void PostDistortionCaldataLoad(bool c4);
  void DumpDistortion(bool c4, int chart, bool ut) const;

  uint8_t mVariant = 1;  // ES1 until ModuleInfoGet reads the chip
  uint8_t mRevision = 0;
  bool mSifrOn = false;
  uint16_t mSifrRatioRequested = 0x0800, mSifrRatioActual = 0x0800;
  uint16_t mRoiFirst = 0xFFFF, mRoiLast = 0xFFFF;
  uint8_t mThumbH = 16, mThumbV = 12;
  uint32_t mAgileSteps = 0;
  uint16_t mAgilePair = 512;
  uint8_t mAgile62 = 62;
  uint16_t mAgile1000a = 1000, mAgile1000b = 1000;
  uint8_t mQuietLines = 24;
  uint8_t mAgileFlag0550 = 1, mAgileFlag0525 = 1;
  uint32_t mLinkFreqOverride = 0;
  uint32_t mSyncPulse = 40;
  uint16_t mHsOutputLevel = 400;
  uint32_t mLastTestPattern = 0;
  float mLastTemperature = 0;
  uint32_t mSifrRows = 0;    // the 24-bit row count at 0x018D
  uint32_t mWindowRows = 0;  // rows of the programmed window
  char mSerial[18] = {};
  uint16_t* mRegisterValues = nullptr;
  sSensorDefect* mDefects = nullptr;
  uint32_t mDefectCount = 0;
  bool mDefectsLoaded = false;
  // The packed list handed to the ISP: its raw allocation and the start
  // inside it aligned to 64 bytes (the ISP reads it past the cache, a
  // line at a time).
  void* mPackedRaw = nullptr;
  uint32_t* mPackedDefects = nullptr;
  sOisCalData* mpOis = nullptr;
  sImx303ApsCalData* mpAps = nullptr;
  sDistortionCalData* mpDistortion = nullptr;
  sExtBaseCalData* mpExtBase = nullptr;
};
