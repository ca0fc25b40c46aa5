// The base of every image-sensor driver: the state every sensor shares
// (bus and address, clocks, line and frame lengths, the configuration in
// use, frequency indices, the module record, custom register overrides, a
// 256-entry event log), the burst register writers, the calibration-memory
// image, and a default for every operation a chip driver does not replace.
//
// A driver is made by its probe and used from its capture filter's task
// only; the base takes no lock. Statuses: 0 success, non-zero failure (the
// bus master's status passed on: 2 read retries spent, 3 FIFO full, 4 too
// late before the latch line).
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/device_driver.h"
#include "camera/ic_base.h"

class CSMBusController;
class CNVStorageSerialNumber;
class CNVStorageColorCal;
class CNVStorageLscCal;
class CNVStorageDpc;
struct sDistortionCalData;
struct sExtBaseCalData;
struct sOisCalData;
struct sApsCalData;
enum eLensApsCalibrationSource : uint32_t;
namespace PDAF {
struct Sensor;
struct SensorUnit;
namespace ISP {
struct PDP;
}
}  // namespace PDAF

// What a sensor is given for its embedded lines (the secure sensors take
// the host's nonce for the next secure start).
enum eImageSensorEmbeddedDataType : uint32_t { kEmbeddedNonce = 0 };

// Gains and frame rates are unsigned 8.8 (256 = 1.0).
using uBTColorEntry16 = uint16_t;

// What a timed flush carries; the blanking margin answers per type.
enum eImageSensorUpdateType : uint32_t {
  kSensorUpdateConfig = 0,
  kSensorUpdateExposure = 1,
  kSensorUpdateFrameLength = 2,
  kSensorUpdateAnalogGain = 3,
  kSensorUpdateExposureFrameLength = 4,
  kSensorUpdateDigitalGain = 5,
};

enum evtType : uint32_t {
  kEvtRVSync = 0,
  kEvtFVSync = 1,
  kEvtDmaDone = 2,
  kEvtSourceGo = 3,
  kEvtMiscSignal = 4,
  kEvtI2CWrite = 5,
  kEvtI2CMisc = 6,
};

struct sSensorEventLogEntry {
  uint32_t type;
  uint32_t pad;
  union {
    struct {
      uint64_t timestamp;
      uint32_t frameCount;
    } time;
    struct {
      uint32_t reg;
      uint32_t value;
    } reg;
  };
};
static_assert(sizeof(sSensorEventLogEntry) == 24);

// One sensor mode of a driver's configuration table.
struct sCImageSensorConfig {
  uint32_t sensorId;
  uint16_t width, height;
  uint8_t binH, binV;
  uint8_t byte0, byte1;
  uint16_t maxFrameRate, minFrameRate;  // 8.8 frames per second
  uint32_t lineLength;                  // pixel clocks
  uint32_t frameLength;                 // lines at the maximum rate
  uint32_t pixelClock;                  // Hz
  uint32_t registerRow;
  uint16_t pedestal;
  uint16_t chipHalf;
  uint32_t chipWord;
  uint16_t readOutX, readOutY;
  uint32_t clockWord;
  uint32_t rawFormat;
};

// The module's record (152 bytes), filled by the driver from the
// calibration memory and copied into the information record.
struct sCImageSensorModuleInfo {
  uint16_t year, week, day;
  uint16_t integrator, integratorFlag;
  uint16_t actuator, actuatorFlag;
  uint16_t lens, lensFlag;
  uint16_t irFilter, irFilterFlag;
  uint16_t tag;
  uint32_t word24;
  uint16_t colorCal[4];
  uint8_t driverWords[18];  // 36..53: focus limits, driver code, build
  uint8_t identity[8];      // 54..61
  uint16_t pad62;
  uint16_t flag64;
  char serial[18];  // 66..83
  uint16_t one84;
  uint16_t revision;  // 86: chip revision low, register 0x0002 high
  uint32_t colorFilterProcess;
  uint8_t tail[60];  // 92..151 (process value at 133)
};
static_assert(sizeof(sCImageSensorModuleInfo) == 152);

// The information record handed to the host (184 bytes).
struct sCImageSensorInfo {
  uint32_t deviceAddress;
  uint32_t i2cClock;
  uint32_t testPatterns;
  uint32_t interface;
  uint32_t constant2048;
  uint32_t longestFrameUs;
  sCImageSensorModuleInfo module;
  uint32_t chipWord;
  uint32_t zero;
};
static_assert(sizeof(sCImageSensorInfo) == 184);

// The host's module description of a channel (a boot argument, mapped):
// the sensor id (0 = any), non-zero at +4 for a simulated sensor, the
// length of the calibration image at +32 and the image from +36.
struct sSensorModuleDeviceData {
  static constexpr uint32_t kHeader = 36;
  uint32_t sensorId;
  uint32_t simulated;
  uint32_t reserved[6];
  uint32_t imageLength;
  uint8_t image[4];  // imageLength bytes follow
};
static_assert(offsetof(sSensorModuleDeviceData, imageLength) == 32);
static_assert(offsetof(sSensorModuleDeviceData, image) == 36);

struct sSensorHDRInfo {
  uint32_t mode;
  uint16_t ratio;
  uint16_t pedestal;
  uint32_t maxPixel0, maxPixel1;
};

struct sRegSearchEntry {
  uint16_t reg;
  uint8_t position;
  uint8_t defaultValue;
};

// One output stream of the sensor (image or side stream).
struct sSensorStreamInfo {
  uint8_t enabled;
  uint8_t pad[3];
  uint32_t size;
  uint32_t width, height;
};

// The packed defect list handed to the ISP.
struct sCImageSensorStaticDefecTableInfo {
  uint64_t address;
  uint32_t bytes;
  uint32_t entries;
};
struct sCIspStaticDPCData {
  uint16_t col, row, zero, a, b;
};
enum eImageSensorMultiSync : uint32_t { kSyncNone = 0, kSyncMaster = 1, kSyncSlave = 2, kSyncSlaveAlt = 3 };

// The host's focus-pixel defect-correction record (76 bytes).
struct sCIspCmdChSensorFPDCGet {
  uint8_t bytes[76];
};

// One defective pixel as a calibration memory lists it.
struct sSensorDefect {
  uint16_t col, row;
};

class CImageSensor : public CDeviceDriverPeripheral {
 public:
  static constexpr uint32_t kEventCapacity = 256;
  static constexpr uint32_t kDefaultTimeout = 0x7FFFFFFF;
  static constexpr uint32_t kBurstMax = 59;
  static constexpr uint16_t kCustomMax = 64;
  // The Sony calibration-memory window (see NvmPagesRead).
  static constexpr uint16_t kNvmStart = 0x3200, kNvmStatus = 0x3201, kNvmPage = 0x3202, kNvmData = 0x3204;
  static constexpr uint32_t kNvmPageBytes = 64;

  CImageSensor(char const* name, CObject* parent, void* registerBlock, CSMBusController* bus, uint16_t i2cAddress,
               sSensorModuleDeviceData const* moduleData, bool fake);
  ~CImageSensor() override;

  using CObject::Info;
  int Info() const override;
  uint32_t IDGet() const override { return 0xFFFFFFFF; }
  int Reset() override { return 0; }
  int Standby(bool) override { return 0; }
  // Whether the sensor can stand by while it streams (the condition of the
  // streaming-standby command); no sensor of this system can.
  virtual bool StreamingStandbySupported() const { return false; }
  void PowerRailUpdate(sPowerRailInfo const* rails) override;

  virtual int InitSettingsSet(uint32_t) { return 1; }
  // Register (u16, value's low byte) pairs in bursts of consecutive
  // registers, at most 59 bytes each: written at once (no status), or
  // queued (staged in the driver's own buffer, the caller's list left as
  // it was) and flushed with one timed trigger of type 0, whose status is
  // returned.
  virtual void sendSensorConfig(unsigned long count, uint16_t const* pairs);
  virtual uint32_t sendSensorConfigQueued(unsigned long count, uint16_t* pairs);
  virtual uint32_t FullLinkTraining() { return 1; }
  virtual uint32_t FastLinkTraining();
  virtual void RegisterListSearch(sRegSearchEntry const* entries, uint16_t count, uint16_t const* pairs,
                                  unsigned long pairCount, uint8_t* out, bool keepDefault);
  virtual uint32_t NVMDataGet(uint32_t offset, uint8_t* out, uint32_t length, bool read);
  virtual void NVMDataLoadFromSensor(uint32_t, uint32_t) {}
  virtual uint32_t ModuleInfoGet() { return 0; }
  // The sensor as a time-of-flight sensor (null: it is none).
  virtual class CTOFSensor* TofSensorGet() { return nullptr; }
  // The module's lens distortion and extrinsic calibration records, as
  // its memory gave them: 0 with `out` written, 1 when the sensor has none.
  virtual uint32_t DistCalDataGet(sDistortionCalData* out) const {
    (void)out;
    return 1;
  }
  virtual uint32_t ExtBaseCalDataGet(sExtBaseCalData* out) const {
    (void)out;
    return 1;
  }
  // Replaces the module's extrinsic record with `in` (another camera's,
  // when this one's is blank): 0 when taken, 1 when the sensor keeps none.
  virtual uint32_t ExtBaseCalDataSet(sExtBaseCalData* in) {
    (void)in;
    return 1;
  }
  // The module's stabiliser calibration: 0 with `out` written, 1 when the
  // sensor has none.
  virtual uint32_t OisCalDataGet(sOisCalData* out) const {
    (void)out;
    return 1;
  }
  // The module's focus position-sensing calibration (its infinity and
  // macro codes with it), as its memory gave it: 0 with `out` written, 1
  // when the sensor read none.
  virtual uint32_t ApsCalDataGet(sApsCalData* out) const {
    (void)out;
    return 1;
  }
  // The focus position-sensing calibration taken again from `source`, the
  // stabiliser calibration's fudge factor set (its calibration taken again
  // with it) and the focus drive code fitted against image distance: 0
  // when done, 1 from a sensor that keeps no such calibration.
  virtual uint32_t UpdateApsCalData(eLensApsCalibrationSource) { return 1; }
  virtual uint32_t OisCalFudgeFactorSet(float) { return 1; }
  virtual uint32_t DacFromPFL() { return 1; }
  // The module's last fit of focus drive code against image distance, as
  // three words (the slope, the half difference of the peak residuals and
  // the intercept, each x 1000, a float's bits in each word). Zeros from a
  // sensor that fits none, or before its first fit.
  virtual void PflDacFitGet(uint32_t (*words)[3]) const {
    if (words) (*words)[0] = (*words)[1] = (*words)[2] = 0;
  }
  virtual uint32_t TestPatternCountGet() const { return mTestPatternCount; }
  virtual uint32_t ConfigSet(unsigned long index) = 0;
  virtual void ConfigUpdate(unsigned long) {}
  virtual sCImageSensorConfig const* ConfigGet(unsigned long index) const = 0;
  virtual void ImageDataRegionGet(unsigned long index, sBTRect* region) const;
  int16_t ConfigIndexGet() const { return mConfigIndex; }
  unsigned long ConfigCountGet() const { return mConfigCount; }
  // The selected link, charge-pump and pixel-clock frequencies and agile
  // array, and how many of each there are to choose from.
  uint16_t MipiFreqIndexGet() const { return mLinkFreqIndex; }
  uint16_t MipiFreqCountGet() const { return mLinkFreqCount; }
  uint16_t ChargePumpFreqIndexGet() const { return mChargePumpFreqIndex; }
  uint16_t ChargePumpFreqCountGet() const { return mChargePumpFreqCount; }
  uint16_t PixFreqIndexGet() const { return mPixFreqIndex; }
  uint16_t AgileFreqIndexGet() const { return mAgileFreqIndex; }
  uint16_t AgileFreqCountGet() const { return mAgileFreqCount; }
  virtual uint32_t ChargePumpFreqConfigSet(unsigned long index) {
    mChargePumpFreqIndex = static_cast<uint16_t>(index);
    return 0;
  }
  virtual uint32_t ChargePumpFreqGet(unsigned long) { return 0; }
  virtual uint32_t MipiFreqConfigSet(unsigned long index);
  virtual uint32_t MipiFreqGet(unsigned long) { return 0; }
  virtual uint64_t LpdpFreqGet(unsigned long) { return 0; }
  virtual uint32_t PixFreqGet(unsigned long) { return 0; }
  virtual uint32_t CurrAgileFreqArraySet(unsigned long index, uint32_t*, uint32_t);
  uint32_t PixFreqConfigSet(unsigned long index);
  virtual uint32_t FrameRateSet(uint16_t fps) = 0;
  virtual uint32_t AESettingsUpdate(uBTColorEntry16 analog, uint32_t exposure, uBTColorEntry16 digital);
  virtual uint32_t AnalogGainUpdate(uBTColorEntry16 gain) = 0;
  virtual uint32_t AnalogGainUpdate(uBTColorEntry16 gain, uBTColorEntry16) { return AnalogGainUpdate(gain); }
  virtual uint32_t DigitalGainUpdate(uBTColorEntry16 gain) = 0;
  virtual uint32_t DigitalGainUpdate(uBTColorEntry16 gain, uBTColorEntry16) { return DigitalGainUpdate(gain); }
  void PixelClockSet(uint32_t hz) { mPixelClock = hz; }
  uint32_t PixelClockGet() const { return mPixelClock; }
  virtual uint32_t ExposureUpdateDelayGet() { return 1; }
  virtual uint32_t GainUpdateDelayGet() { return 0; }
  virtual bool IsUpdateAllowed(eImageSensorUpdateType, bool) { return true; }
  virtual uint32_t ExposureTimeUpdate(uint32_t microseconds);
  virtual uint32_t FineIntegrationGet(uint32_t) const { return 0; }
  virtual uint32_t coarseIntLinesMinGet(uint32_t) const { return 1; }
  virtual uint32_t ExposureUpdate(uint32_t exposure) = 0;
  virtual uint32_t ExposureUpdate(uint32_t exposure, uint32_t) { return ExposureUpdate(exposure); }
  virtual uint32_t ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t exposure) = 0;
  virtual uint32_t ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t, uint32_t exposure, uint32_t) {
    return ExposureWithTotalVUpdate(frameLength, exposure);
  }
  virtual void StreamingStartSimulate();
  virtual void StreamingStopSimulate();
  virtual uint32_t StreamingStart() = 0;
  virtual uint32_t StreamingStop() = 0;
  // A start with the first frame's length, exposure and analog gain: the
  // exposure with the frame length and the gain are programmed first,
  // then the plain start, whose status is the answer (a chip with its own
  // order replaces it).
  virtual uint32_t StreamingStart(uint32_t frameLength, uint32_t exposure, uint32_t gain);
  // The same start with a fourth value, the exposure of a chip's second
  // sub-frame: a chip without one starts as above.
  virtual uint32_t StreamingStart(uint32_t frameLength, uint32_t exposure, uint32_t gain, uint32_t) {
    return StreamingStart(frameLength, exposure, gain);
  }
  virtual void OutputSizeSet(uint16_t, uint16_t) {}
  virtual void StartPositionSet(uint16_t, uint16_t) {}
  virtual uint32_t TotalVSizeSet(uint32_t lines) = 0;
  virtual uint32_t TotalVSizeSet(uint32_t lines, uint32_t) { return TotalVSizeSet(lines); }
  uint32_t FrameLengthGet() const { return mFrameLength; }
  uint32_t LineLengthGet() const { return mLineLength; }
  uint16_t IntegrationMarginGet() const { return mIntegrationMargin; }
  virtual float LineTimeGet() const { return mLineTimeUs; }
  virtual float FrameTimeGet() const { return static_cast<float>(mFrameLength) * mLineTimeUs; }
  virtual float MinFrameTimeGet() const;
  virtual float ReadOutTimeGet() const;
  virtual uint32_t TestPatternSet(uint32_t, bool) { return 0; }
  virtual void CustomSettingsSet(uint16_t count, uint16_t const* registers, uint8_t const* values);
  virtual void CustomSettingsProgram();
  uint16_t CustomSettingsCount() const { return mCustomCount; }
  // The input (reference) clock the capture gives the sensor at each start.
  // It is kept apart from the timing clock the drivers compute their line
  // registers from (set with their configuration): the capture's clock may
  // be 0, and a restart that keeps its configuration sets no timing clock
  // again.
  virtual void InputClockSet(uint32_t hz) { mInputClock = hz; }
  uint32_t InputClockGet() const { return mInputClock; }
  uint32_t TimingClockGet() const { return mTimingClock; }
  virtual int16_t SensorTemperatureReadGet() { return mTemperature; }
  // The last temperature the sensor read (-1 before any), without a bus
  // access: for readers on other tasks than the capture's.
  int16_t SensorTemperatureLast() const { return mTemperature; }
  // The module's factory condition (a sensor driver sets it when it finds
  // its module in the factory's set-up); 0 otherwise.
  uint8_t FactoryConditionGet() const { return mFactoryCondition; }
  void FactoryConditionSet(uint8_t on) { mFactoryCondition = on; }
  virtual uint32_t InfoGet(sCImageSensorInfo* info) const = 0;
  virtual uint32_t LatchPointLineCountGet(eImageSensorUpdateType type) = 0;
  // Logs "...context switch not implemented|", gives `next` back, 0xFFFF.
  virtual uint32_t IsContextSwitchRequired(uint32_t current, uint32_t next, uint32_t* out);
  virtual uint32_t StaticDefectTableGet(uint32_t config, sCImageSensorStaticDefecTableInfo* info, uint32_t* count,
                                        sCIspStaticDPCData* entries) const;
  virtual uint32_t SensorAnalogGainQuery(uint16_t& gain) = 0;
  // The exposure rounded down to whole lines, at least one line.
  virtual uint32_t SensorShutterValueQuery(uint32_t exposure);
  virtual bool IsStreaming() const { return mStreaming; }
  virtual void UpdateHdrWB(uint16_t a, uint16_t b) { mHdrWB = uint32_t{a} << 16 | b; }
  virtual bool IsHDRConfiguration(uint32_t) const { return false; }
  virtual uint32_t UpdateHdrRatio(uint16_t ratio);
  virtual uint16_t HdrRatioGet();
  virtual uint32_t PixelMaxValueGet(uint32_t config) const;
  virtual uint32_t HDRConfigGet(uint32_t config, uint32_t, sSensorHDRInfo* out) const;
  virtual uint32_t getSensorSerialNumString() { return 1; }
  virtual uint32_t MinEITGet(uint32_t config) const;
  virtual uint32_t MaxIntegrationTimeGet(uint32_t config) const;
  virtual uint32_t LpdpLinkTraining();
  virtual uint32_t CreateNewConfig(uint8_t, uint16_t, uint16_t, uint16_t, uint16_t);
  virtual void ReadOutOffsetGet(uint16_t* x, uint16_t* y, unsigned long config) const;
  virtual void AttachSema(long sof, long eof1, long eof2);
  virtual uint32_t SensorHsOutputLevelSet(uint16_t) { return 1; }
  // The side-band stream off (non-zero) or on; a sensor without one keeps
  // nothing.
  virtual void SidebandDisable(uint32_t) {}
  virtual uint32_t GetFrameCount() { return 0xFFFFFFFF; }
  // The defaults of the operations a chip driver replaces where its chip
  // has the feature; the base's answer is "none" or "not supported".
  virtual void ContextSwitchStreamingSuspend() {}
  virtual void ContextSwitchStreamingResume() {}
  uint32_t TotalVSizeGet() const { return mFrameLength; }
  uint32_t TotalHSizeGet() const { return mLineLength; }
  virtual uint32_t OffsetForSifrRDHeightGet() const { return 0; }
  virtual uint32_t GetMinVSizeForBracketing();
  virtual void FlashOutPulseConfig(float, float) {}
  virtual void FlashOutRequest(bool) {}
  virtual void FlashOutTrigger() {}
  // Which strobe output the sensor drives (a sensor with one choice keeps
  // nothing).
  virtual void StrobeOutputSelect(uint32_t) {}
  virtual uint32_t InverseBinningGainFactorSet(uint16_t) { return 0; }
  uint16_t BinningGainFactorGet() const { return mBinningGainFactor; }
  virtual void SensorAgileMipiTrigger() {}
  virtual uint32_t ContextSwitchConfigGet(uint32_t) const { return 0xFFFF; }
  // The configuration record a register context of `kind` runs for
  // `config`: the configuration's own record here (as `ConfigGet` gives it).
  virtual sCImageSensorConfig const* ContextSensorConfigGet(uint32_t config, uint32_t) const {
    return ConfigGet(config);
  }
  virtual void ContextSwitch(uint32_t) {}
  virtual uint32_t SifrReadoutOffsetQuery(uint32_t value) { return value; }
  virtual uint32_t FrameSizeQuery(uint32_t value, bool) const { return value; }
  virtual uint32_t SensorExtraVBGet() { return 0; }
  virtual void PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows, uint16_t* size);
  virtual void PerModuleLSCGet(uint8_t* valid, uint8_t* data, float* x, float* y);
  // Evenly spaced node positions from x0 to x1 (columns) and y0 to y1
  // (rows); nothing when an output is null; one point sits at the start.
  virtual void PerModuleComputeUniformLSCGridPos(uint8_t columns, uint8_t rows, float x0, float x1, float y0,
                                                 float y1, float* x, float* y);
  virtual uint32_t BLCUpdateSuspend() { return 0; }
  virtual uint32_t BLCUpdateResume() { return 0; }
  virtual uint32_t BlackLevelClampEnable(bool) { return 0; }
  virtual bool IsNonQudraConfiguration(uint32_t) { return false; }
  virtual bool IsPhotoConfiguration(uint32_t) const { return false; }
  virtual uint32_t HDRUpdateDelayGet(uint16_t, uint16_t) { return 0; }
  void HdrRatioInUseSet(uint16_t ratio) { mHdrRatioInUse = ratio; }
  virtual uint16_t SIFRRatioGet() { return 256; }
  virtual void SifrSkipRatioSet(uint32_t) {}
  virtual uint32_t SifrSkipRatioGet() { return 0; }
  virtual void HDRConfigUpdate(uint32_t) {}
  virtual uint32_t SetBinningMode(uint32_t) { return 0; }
  virtual void BinningModeSupportGet(uint32_t, uint32_t* mask) {
    if (mask) *mask = 0;
  }
  virtual uint32_t NonImageDataMaxSizeGet(uint32_t) const { return 0; }
  // The sensor-made thumbnails' divisors and, when both size outputs are
  // given, their sizes in configuration `config` (each output may be
  // null); none here: the outputs stay as they were.
  virtual void ThumbnailGet(uint32_t, uint32_t*, uint32_t*, uint32_t*, uint32_t*) const {}
  // The thumbnails' divisors, and one stream record (below 4) on or off:
  // 1 from a sensor that makes no thumbnails.
  virtual uint32_t ThumbnailSet(uint8_t, uint8_t) { return 1; }
  virtual uint32_t ThumbnailEnable(uint32_t, bool) { return 1; }
  // The phase-detection view of a configuration: a zeroed record and 0
  // here (no phase-detection pixels); a driver with them fills it and
  // answers whether the configuration is a photo one. The image engine's
  // phase-detection preset of the sensor: none here (an address, where a
  // 32-bit answer could not hold one).
  virtual uint32_t PDAFInfoGet(uint32_t config, PDAF::Sensor* out) const;
  virtual PDAF::ISP::PDP const* PDPPresetGet(uint32_t) const { return nullptr; }
  virtual sSensorStreamInfo const* StreamInfoGet(uint32_t) const { return mStreamInfo; }
  virtual uint32_t FocusPixelMaxCountGet(bool) const { return 0; }
  // The configuration's binning mode: 1 when it bins in either direction,
  // else 0 (a driver whose binned modes are of another kind answers that).
  virtual uint32_t ConfigBinningModeGet(uint32_t config);
  // Both five-word outputs zeroed.
  virtual uint32_t ReadBlackLevel(int* first, int* second, bool, bool, bool);
  virtual uint32_t ReadEVMBlackLevel(int* out, bool, bool);
  virtual void SetSyncMode(eImageSensorMultiSync mode) { mSyncMode = mode; }
  // Whether the thermometer is read while the sensor does not stream.
  void IdleTemperatureReadSet(bool on) { mIdleTemperature = on; }
  virtual uint32_t InterfaceType() const { return 0; }
  virtual uint32_t GetLPDPChannelAssignment(int) { return 0xFFFFFFFF; }
  virtual uint32_t GetProjectID() { return 0; }
  virtual uint32_t GetProjectVer() { return 0; }
  virtual void FrameSkipIntervalSet(uint32_t) {}
  virtual void ReadOutSizeSet(bool, uint16_t, uint16_t, uint16_t, uint16_t, bool) {}
  virtual uint32_t ValidateConfig() { return 0; }
  virtual uint32_t SecureBootSeqSet(void*, uint32_t) { return 1; }
  // Data for the sensor's embedded lines (the secure sensors' nonce); 1 here.
  virtual uint32_t EmbeddedDataSet(eImageSensorEmbeddedDataType, void const*, uint32_t) { return 1; }
  virtual uint32_t PublicKeyGet(uint8_t*, uint32_t, uint8_t*, uint32_t) { return 0; }
  virtual uint32_t PublicKeySet(uint8_t*, uint32_t, uint64_t, uint8_t*, uint32_t) { return 0; }
  virtual bool IsBootRequired() { return false; }
  virtual bool IsBooted() { return true; }
  virtual uint32_t Boot() { return 1; }
  virtual void OpticalCenterGet(short* x, short* y) {
    if (x) *x = 0;
    if (y) *y = 0;
  }
  virtual uint32_t IsSifrOnGet(unsigned long) const { return 0; }
  virtual uint32_t SifrBinningFactorGet(unsigned long) { return 1; }
  // Whether the module has a focus actuator, stabilisation, its sensor
  // type and a flash: none in the base.
  virtual void GetBasicModuleInfo(bool* focus, bool* stabilisation, uint32_t* type, bool* flash);
  // The module's calibration-memory sections the capture found (any may be
  // null; the capture owns them for the sensor's life).
  virtual void NVStorageInit(CNVStorageSerialNumber* serial, CNVStorageColorCal* colour, CNVStorageLscCal* shading,
                             CNVStorageDpc* defects) {
    mNvSerial = serial, mNvColour = colour, mNvShading = shading, mNvDefects = defects;
  }
  CNVStorageSerialNumber* NvSerialSection() const { return mNvSerial; }
  CNVStorageColorCal* NvColourSection() const { return mNvColour; }
  CNVStorageLscCal* NvShadingSection() const { return mNvShading; }
  CNVStorageDpc* NvDefectSection() const { return mNvDefects; }
  virtual void SensorDigitalCropGet(uint16_t* x, uint16_t* y) {
    if (x) *x = 0;
    if (y) *y = 0;
  }
  virtual void UpdateQuietTime() {}
  // 1 for a null record; else the record zeroed, 0.
  virtual uint32_t FPDCGet(sCIspCmdChSensorFPDCGet* out);
  virtual float GetFixedPinHoleFocalLength(bool& valid) {
    valid = false;
    return 0.0f;
  }
  virtual uint32_t IsReadOutWindowSupported() { return 1; }

  void SensorChannelSet(unsigned long channel) { mChannel = channel; }
  unsigned long SensorChannelGet() const { return mChannel; }

  // The probe's steps every chip shares. Whether a host's module
  // description names another chip (neither `chip` nor 0): then the probe
  // ends with no bus traffic.
  static bool ModuleNamesOtherChip(sSensorModuleDeviceData const* module, uint32_t chip);
  // Whether a simulation probe (`IsFakeAttached`) answers: a module
  // description given, marked simulated (+4 non-zero), naming `chip` or
  // none, and `chip` the sensor asked for.
  static bool FakeProbeAccepts(sSensorModuleDeviceData const* module, uint32_t chip, uint32_t sensorId);
  // The identification read: `n` bytes (at most 8) from `reg` at `address`;
  // 0 and the bytes, or the bus's status with the error the bus counted
  // for the absent chip taken back.
  static uint32_t ProbeRead(CSMBusController* bus, uint16_t address, uint16_t reg, uint8_t* out, uint32_t n);

  // What of a host's module description may be used, given the bytes the
  // capture mapped: -1 for a description shorter than its 36-byte header
  // (refused), else the image bytes both its length and the mapping hold.
  static int64_t ModuleImageBytes(sSensorModuleDeviceData const* module, uint64_t mappedSize);

  // The host's boot upload of the secure-boot sensors: a 32-byte header
  // (the certificate, patch and final part's lengths in bytes at +4, +8,
  // +12, little-endian), then the parts' 3-byte records (register high,
  // register low, value), each part starting after the last whole record
  // of the one before. Taken only inside the shared window, with
  // 32 <= size <= 1 MiB, each length <= size and 32 + the lengths <= size;
  // otherwise "ERR: <who>: boot upload ... refused: <why>" and 1.
  static constexpr uint32_t kBootUploadHeader = 32, kBootUploadMax = 1024 * 1024;
  struct sBootUpload {
    uint8_t const* records[3];
    uint32_t count[3];  // whole records of each part
  };
  static uint32_t BootUploadCheck(void const* sequence, uint32_t size, sBootUpload* out, char const* who);

  // Not virtual.
  void EventLog(evtType type, uint64_t argument, uint32_t value);
  void EventDump() const;
  uint32_t EventCountGet() const { return mEventCount; }
  sSensorEventLogEntry const& EventAt(uint32_t index) const { return mEventLog[index % kEventCapacity]; }
  static uint8_t ComputeCRC8(uint8_t const* data, unsigned long length, uint8_t polynomial);
  // The module's 17-character serial number (with its check character)
  // from 11 raw bytes into `out`: 0 when the check holds, 1 when it does
  // not or `size` is under 18 (then nothing is written).
  static uint32_t SerialNumberString(char* out, uint32_t size, uint8_t const raw[11]);
  // The same from a calibration parser's three build words (the plant,
  // year and week; the day and sequence; the rest), taken as four, three
  // and four bytes high byte first.
  static uint32_t SerialNumberFromWords(char* out, uint32_t size, uint32_t first, uint32_t second, uint32_t third);
  static constexpr uint32_t kDefectRowMarker = 0xFFFFFF;
  // The defect list the ISP reads: (row << 13 | col) per pixel (13 bits
  // each), sorted, each listed once, cut to 24 bits, with 0xFFFFFF before
  // the first pixel of row 2048 or more. At most `capacity` words (one
  // "WRN:" line when the list is cut); the number written.
  static uint32_t PackDefects(sSensorDefect const* defects, uint32_t count, uint32_t* out, uint32_t capacity);
  // Adds a pixel read from calibration memory to a defect list: a pixel
  // with a negative coordinate or already listed is skipped (true); a full
  // list takes nothing more (false, with one "WRN: <name>: defect list
  // full at N entries").
  bool DefectAppend(sSensorDefect* list, uint32_t& count, uint32_t capacity, int32_t col, int32_t row) const;
  // The information record of a chip: its address, bus clock, test
  // patterns, interface word, 2,048, longest frame time, the module record
  // (with `serial` when given, 18 bytes) and chip word; 1 for a null record.
  uint32_t InfoRecordFill(sCImageSensorInfo* info, uint32_t address, uint32_t i2cClock, uint32_t patterns,
                          uint32_t interfaceWord, uint32_t longestFrameUs, uint32_t chipWord,
                          char const* serial) const;
  // Sorted by row, then column (insertion: the lists are short).
  static void SortDefects(sSensorDefect* defects, uint32_t count);
  // The Sony analog-gain code of a gain (8.8): gain = 256 / (256 - code),
  // at most 224 (8x), one step down when the request is below what the
  // code gives; a request below 1.0 (or 0) counts as 1.0. The achieved
  // gain goes back in `gain`.
  static uint32_t SonyAnalogGainCode(uint16_t& gain);
  // The timing clock of a configuration's clock word: 1,056 MHz (byte 3
  // of 1 or 2, else 1,600 MHz) / byte 1 / byte 0; 0 for a zero divider.
  static uint32_t TimingClockFromWord(uint32_t clockWord);
  // A sensor-array defect list as one configuration reads it out: each
  // pixel less the read-out's start, binned keeping the colour phase, less
  // the crop, inside the configuration's size, each once; packed for the
  // ISP into `packed` (with `info`) or as 10-byte records sorted by row
  // and column. The count in `count`; 1 when no room could be had.
  struct sReadOutWindow {
    int16_t xStart, yStart, cropX, cropY;
  };
  static uint32_t DefectsForConfig(sSensorDefect const* list, uint32_t n, sCImageSensorConfig const& config,
                                   sReadOutWindow const& window, uint32_t* packed, uint32_t packedCapacity,
                                   sCImageSensorStaticDefecTableInfo* info, uint32_t* count,
                                   sCIspStaticDPCData* entries);
  // Room for `words` zeroed 32-bit words from a 64-byte boundary, where the
  // ISP's defect engine reads its list: `*raw` takes the allocation (63
  // bytes more, for _yombleFree, which it frees first), the result is the
  // aligned start, null when the heap has no room.
  static uint32_t* PackedDefectsAlloc(void** raw, uint32_t words);
  bool IsExternalNVMDataLoaded(uint32_t, uint32_t) const { return mpModuleData != nullptr; }
  bool NvmLoaded() const { return mNvmLoaded; }
  CImageSensor* FakeCoreGet() const { return mpFakeCore; }
  sPowerRailInfo const& PowerRailsGet() const { return mPowerRails; }
  uint32_t SyncModeGet() const { return mSyncMode; }
  sCImageSensorModuleInfo const* ModuleInfoRecordGet() const { return mpModuleInfo; }

 protected:
  // Allocates `size` zeroed bytes as the calibration-memory image and
  // copies what the host's module description holds of it: at most
  // `size` bytes, and no more than the description's own length.
  bool NvmImageCreate(uint32_t size);
  // The register writes every driver uses, to `mDeviceAddress`, each logged
  // as an "I2C_Write" event: at once (status of the bus), or queued for
  // the next flush (values of one, two or three bytes, high first).
  uint32_t RegOneByteUpdate(uint16_t reg, uint8_t value, uint32_t timeout = kDefaultTimeout);
  uint32_t RegOneWordUpdate(uint16_t reg, uint16_t value, uint32_t timeout = kDefaultTimeout);
  uint32_t OneByteUpdateQueue(uint16_t reg, uint8_t value, uint32_t type);
  uint32_t OneWordUpdateQueue(uint16_t reg, uint16_t value, uint32_t type);
  uint32_t TripleBytesUpdateQueue(uint16_t reg, uint32_t value, uint32_t type);
  // A chip whose own writes keep out of the event ring (set by its
  // constructor): the writes above then log no "I2C_Write" event, and
  // only the register lists (`sendSensorConfig`) do.
  bool mWritesUnlogged = false;
  // One immediate byte write per pair.
  void sendInit(unsigned long count, uint16_t const* pairs);
  // The flush of what this driver (and any other on the bus) queued.
  uint32_t Flush(bool timed, eImageSensorUpdateType type);
  // An immediate read of `n` bytes from `reg`.
  uint32_t RegRead(uint16_t reg, uint8_t* out, uint32_t n);
  // Registers whose written values are secrets (keys, nonces): their
  // "I2C_Write" events keep the register and log the value as 0.
  virtual bool EventValueSecret(uint32_t) const { return false; }

  // The analog-gain write every chip shares: nothing when `code` was the
  // last written, else `bytes` (1 or 2) at `reg` queued and flushed with
  // type 3; the code is remembered only when the flush succeeded, so a
  // refused flush sends it again next time.
  uint32_t AnalogGainCodeSend(uint16_t reg, uint32_t code, uint32_t bytes);
  // The coarse integration lines of an exposure (pixel clocks) for a frame
  // of `frameLength` lines: (exposure - fine integration) / line length,
  // at most the frame length less the integration margin, at least the
  // chip's shortest (`coarseIntLinesMinGet`), in steps of `step` lines. A
  // frame shorter than the margin gives the shortest, not a wrapped limit.
  uint32_t CoarseIntegrationLines(uint32_t exposure, uint32_t frameLength, uint32_t step = 1) const;
  // The frame length and then the exposure queued together (two-byte
  // registers) and flushed with type 4; `mFrameLength` follows only a good
  // flush.
  uint32_t ExposureWithFrameLengthSend(uint16_t exposureReg, uint32_t lines, uint16_t frameLengthReg,
                                       uint32_t frameLength);
  // Forgets the remembered gain codes (every configuration and start).
  void GainCodesForget() { mAnalogGainCode = kNoCode; }
  // A configuration's timing taken from its record: the index, line and
  // frame lengths, pixel clock and line time; false (nothing changed)
  // without a record.
  bool ConfigTimingTake(unsigned long index);
  // An exposure (pixel clocks) as the chips that count sixteenths of a line
  // take it: whole lines, at most the frame less `margin` (signed: a frame
  // shorter than the margin still allows one line), one line for less than
  // one, times 16, at most `max`.
  static uint32_t SixteenthsOfALine(uint32_t exposure, uint32_t lineLength, uint32_t frameLength, uint32_t margin,
                                    uint32_t max);

  // The module calibration memory through the Sony page window (0x3202
  // page, 0x3200 = 1 read, 0x3201 bit 0 ready, 64 bytes from 0x3204):
  // whole pages from offset 0, else 4 bytes at a time. A page whose ready
  // bit is clear is read anyway (once per load "WRN: NVM page %u not
  // ready"), and the image is then not counted as loaded. The ready bit
  // is read up to `readyPolls` times, a kernel tick apart.
  uint32_t NvmPagesRead(uint32_t offset, uint32_t length, uint32_t readyPolls = 1);

  // Mode select (0x0100) to standby and the streaming flag cleared: the
  // stop of the chips whose stream ends with that one write. The write's
  // status is returned.
  uint32_t ModeSelectStandby();

  // The multi-device synchronisation registers of the Sony chips, queued
  // and flushed: none 0x0108 = 0, 0x0109 = 0, 0x0151 = 0, 0x4125 = 0,
  // 0x4126 = 15; master 2, 1, `pulse`, 1, 14; slave 3, 0, 0, 0 and no
  // 0x4126. The flush's status.
  uint32_t MultiDeviceSyncQueue(uint32_t pulse);

  // The serial link's auxiliary channel of a chip, through its window of
  // sensor registers: address at +0..+2, command at +3, status at +4..+6,
  // ready at +8, data at +0x10. Lengths 1 to 15; 0 or more is refused
  // (0xFFFFFFFF, no bus traffic). 0, or 0xFFFFFFFF when the channel is not
  // ready, stays busy (1,001 polls) or reports a failed transfer.
  static constexpr uint32_t kAuxMax = 15, kAuxPolls = 1001;
  uint32_t LinkAuxRead(uint16_t window, uint32_t address, uint32_t length, uint8_t* out);
  uint32_t LinkAuxWrite(uint16_t window, uint32_t address, uint32_t length, uint8_t const* data);
  // What the last auxiliary transfer saw: the ready flag's first reading,
  // the three status bytes, and why it failed (0 none, 1 not ready, 2 the
  // ready flag stuck, 3 a failed status). With `mAuxQuiet` the window
  // routines print nothing of their own (a driver with lines of its own).
  enum eAuxFailure : uint8_t { kAuxOk = 0, kAuxNotReady = 1, kAuxStuck = 2, kAuxStatus = 3 };
  uint8_t mAuxReady = 0, mAuxStatus[3] = {};
  eAuxFailure mAuxFailure = kAuxOk;
  bool mAuxQuiet = false;

  // The test patterns, strobe request, black-level clamp and optical-black
  // read of the Sony serial-link chips (the IMX303 line, the IMX405):
  // patterns 0-5 and above 8 on the sensor (0x0600, solid colours at
  // 0x0602-0x0608), 6-8 on the link only while streaming (refused with a
  // line otherwise, `last` still taking the pattern); `wordModeZero`
  // writes pattern 0 as the two-byte 0x0600 = 2 rather than 0x0601 = 2.
  // The black-level block is the ES1 one (0x0418) or the later (0x0400).
  uint32_t SonyLinkTestPatternSet(uint32_t mode, bool on, uint32_t& last, bool wordModeZero);
  // The link's PRBS7 or D10.2 pattern turned off (while streaming): the
  // link registers, then five lane registers 100 ms apart (each wait
  // before its write with `waitFirst`, else after). The last write's
  // status.
  uint32_t SonyLinkPrbsOff(bool waitFirst);
  // The focus calibration's debug print: the infinity and macro DAC limits
  // under the module's tag and, with `peaks`, the two peak values.
  // The focus limits' lines (and the peaks' with `peaks`) between blank
  // lines; without `closing` the last blank line is left to the caller.
  void AfDacPrint(char const* tag, int infinity, int macro, bool peaks, int peakInfinity, int peakMacro,
                  bool closing = true) const;
  // The two sensor-made thumbnails of the Sony serial-link chips (stream
  // records 1 and 2) for divisors h and v over `config` (0 for a zero
  // divisor or no configuration): width / h / 2 by height / v / 2, size
  // (2 x width / h AND 0x1FFFC) x (height / v AND 0xFFFE); with `queue`
  // the divisor word goes to 0x01D1 and 0x01DD and a timed flush of type 0
  // follows (its status; else 0).
  uint32_t SonyLinkThumbnailSet(uint8_t h, uint8_t v, sCImageSensorConfig const* config, bool queue);
  // Record `type` (below 4) on or off; types 1 and 2 also queue 0x01D0 and
  // 0x01DC; a timed flush of type 0 (its status; 1 for a type past 3).
  uint32_t SonyLinkThumbnailEnable(uint32_t type, bool on);
  // The divisors and, when both size outputs are given, width / h and
  // height / v of `config` (0 for a zero divisor or no configuration),
  // each halved with `halved` (the thumbnail's own size).
  static void SonyLinkThumbnailGet(uint8_t h, uint8_t v, sCImageSensorConfig const* config, uint32_t* outH,
                                   uint32_t* outV, uint32_t* width, uint32_t* height, bool halved = false);
  // The phase-detection record of the Sony chips for `config` with the
  // read-out window's start and crop: origin start + binning factor x
  // crop, size binning factor x output size, a height above the
  // descriptor's full height halved, the driver's decoded calibration unit
  // (`mPdafUnit`, null while none decoded); the answer is the photo flag.
  uint32_t SonyLinkPDAFInfoGet(uint32_t config, int32_t descriptor, uint16_t xStart, uint16_t yStart, uint16_t cropX,
                               uint16_t cropY, PDAF::Sensor* out) const;
  // The focus-pixel maximum of the Sony chips: every focus site the
  // patterns of the phase-detection descriptor place (0 without the
  // descriptor).
  static uint32_t SonyLinkFocusSiteCount(int32_t descriptor);
  // The module's phase-detection calibration as the driver decoded it (the
  // driver owns it); null while the module's blocks have not decoded.
  PDAF::SensorUnit const* mPdafUnit = nullptr;
  void SonyLinkFlashOutRequest(bool on);
  // The strobe pulse of a delay and width in microseconds: the width in
  // lines (at least 2, at most 24 bits), the delay in lines (21 bits, a
  // negative one counts as 0; one past the frame is logged). 1 without a
  // line time, else the flush's status.
  uint32_t SonyLinkFlashOutPulseConfig(float delayUs, float widthUs);
  // The pulse's writes up to the delay (ANDed with `delayMask`), queued
  // without a flush; false (nothing queued) without a line time.
  bool SonyLinkFlashOutPulseQueue(float delayUs, float widthUs, uint32_t delayMask);
  uint32_t SonyLinkBlackLevelClampEnable(bool on);
  // The Sony chips' thermometer: the byte at 0x0129 x 105 / 254 - `offset`
  // degrees, the next measurement started (0x0128 = 1); the base's
  // temperature takes it too.
  float SonyThermometerRead(float offset);
  // The Sony chips' inverse binning factor: 256 keeps 256 (mode 1), 64 sets
  // 1024 (mode 2), any other only mode 1. 0.
  uint32_t SonyInverseBinningGainFactorSet(uint16_t factor);
  // The HDR white-balance clip of the Sony chips for two gains over the
  // current configuration's pedestal p: ((1023 - p) x 4096) / gain + 0.5 + p
  // as words at 0x01E0 and 0x01E6, an untimed flush ("%s: WBClip update
  // failred" when refused). Nothing for a zero gain.
  void SonyHdrWBClip(uint16_t gainA, uint16_t gainB);
  uint32_t SonyLinkReadBlackLevel(int* levels, int* offsets, bool readTotal, bool readChannels, bool readOffsets,
                                  bool es1);

  // The Sony drivers' reserved debug levels 190 and 191: the sync mode 1
  // or 0, with "%s: SyncMode %d\n" naming `who` (the object's name when
  // null); true when `level` was one of them (it is not stored as a level).
  bool SyncModeDebugLevel(int level, char const* who = nullptr);
  // The frame length for a rate (8.8) clamped to the current
  // configuration's minimum and maximum: pixel clock x 256 / (line length
  // x rate); the clamped rate in `rate`. 0 without a configuration.
  uint32_t FrameLengthForRate(uint16_t fps, uint16_t* rate) const;

  // How many pairs from `k` on make one burst: consecutive registers, at
  // most 59.
  static unsigned long BurstLength(uint16_t const* pairs, unsigned long k, unsigned long count);
  // The burst from `k` on as it goes on the wire (register high byte
  // first, then the values' low bytes) into `out`; the pairs it took.
  static unsigned long PackBurst(uint16_t const* pairs, unsigned long k, unsigned long count, uint8_t* out);
  // The register address as it goes on the wire (most significant first).
  static void RegBytes(uint16_t reg, uint8_t out[2]) {
    out[0] = static_cast<uint8_t>(reg >> 8);
    out[1] = static_cast<uint8_t>(reg);
  }

  CSMBusController* mpBus = nullptr;
  uint16_t mI2CAddress = 0;
  uint8_t mDeviceAddress = 0;
  sSensorModuleDeviceData const* mpModuleData = nullptr;
  bool mFakeSensor = false;
  CImageSensor* mpFakeCore = nullptr;
  uint8_t*& mpNvmData = nvmData;
  uint32_t& mNvmSize = nvmDataSize;
  bool mNvmLoaded = false;
  sCImageSensorModuleInfo* mpModuleInfo = nullptr;
  unsigned long mConfigCount = 0;
  uint32_t mTestPatternCount = 0;
  int16_t mConfigIndex = -1;
  uint32_t mPixelClock = 0;
  uint16_t mLineLength = 0;
  uint32_t mFrameLength = 0;
  float mLineTimeUs = 0;
  uint16_t mIntegrationMargin = 0;
  uint32_t mTimingClock = 0;
  uint32_t mInputClock = 0;
  uint16_t mLinkFreqCount = 1, mLinkFreqIndex = 0;
  uint16_t mPixFreqCount = 0, mPixFreqIndex = 0;
  uint16_t mChargePumpFreqIndex = 0, mChargePumpFreqCount = 0;
  uint16_t mAgileFreqCount = 1, mAgileFreqIndex = 0, mAgileFreqPrevIndex = 0;
  uint16_t mBinningGainFactor = 256;
  uint32_t mBinningMode = 1;
  int16_t mTemperature = -1;
  uint8_t mFactoryCondition = 0;
  bool mStreaming = false;
  bool mIdleTemperature = false;
  uint32_t mSyncMode = 0;
  unsigned long mChannel = 0xFFFFFFFF;
  sPowerRailInfo mPowerRails{};
  sSensorStreamInfo mStreamInfo[4]{};
  uint32_t mHdrWB = 0;
  uint16_t mHdrRatioRequested = 256, mHdrRatioInUse = 256;
  bool mFastLinkTraining = false;
  static constexpr uint32_t kNoCode = 0xFFFFFFFF;
  uint32_t mAnalogGainCode = kNoCode;
  uint16_t mCustomCount = 0;
  uint16_t mCustomAddress[kCustomMax]{};
  uint8_t mCustomValue[kCustomMax]{};

 private:
  uint32_t AuxStart(uint16_t window, uint32_t address, uint32_t length, uint8_t command, char const* what);
  uint32_t AuxFinish(uint16_t window, uint32_t address, char const* what);

  sSensorEventLogEntry* mEventLog = nullptr;
  CNVStorageSerialNumber* mNvSerial = nullptr;
  CNVStorageColorCal* mNvColour = nullptr;
  CNVStorageLscCal* mNvShading = nullptr;
  CNVStorageDpc* mNvDefects = nullptr;
  // The queued burst writer's packets, valid until the flush.
  uint8_t* mStaging = nullptr;
  unsigned long mStagingSize = 0;
  uint32_t mEventCount = 0;
};

class CSensorTuningParam;

// A row of a sensor factory array: the chip's probe and its tuning
// parameters' factory; a row of two nulls ends the array.
struct sSensorArrayEntry {
  CImageSensor* (*probe)(CSMBusController* bus, char const* name, CObject* parent,
                         sSensorModuleDeviceData const* module, uint8_t moduleConfig, unsigned long channel);
  CSensorTuningParam* (*tuning)(char const* name, CObject* parent);
};

// Discovery over one array: each row once, from `start` (a start past the
// end is row 0), wrapping round at the terminating row; the first probe
// that answers wins and its row goes to `row`. Null when none answers.
CImageSensor* SensorArraySearch(sSensorArrayEntry const* array, unsigned long start, CSMBusController* bus,
                                char const* name, CObject* parent, sSensorModuleDeviceData const* module,
                                uint8_t moduleConfig, unsigned long channel, unsigned long* row);
