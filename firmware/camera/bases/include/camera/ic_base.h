// The image capture of a channel as the channel controller calls it: the
// sensor's hardware information and configurations, the capture's output
// set-up and its own properties. Every operation names the channel it acts
// on and returns 0 on success.
#pragma once

#include <cstdint>

// A rectangle in pixels.
struct sBTRect {
  uint32_t x = 0, y = 0, width = 0, height = 0;
};
struct sRectSize {
  uint16_t width = 0, height = 0;
};

// The hardware information of a channel's capture (the fields the channel
// controller reads).
struct sCICHwInfo {
  uint8_t sensorPresent = 0;
  uint8_t oisPresent = 0;  // the focus device also stabilises the lens
  // The focus device: bit 0 there is one, bit 1 it senses the lens
  // position, bit 2 it runs gravity-compensated open loop; its native
  // range (when bit 0 is set).
  uint32_t focusFlags = 0;
  uint16_t nativeFocusMin = 0, nativeFocusMax = 0;
  uint8_t strobePresent = 0;
  uint32_t strobePeriod = 0;  // strobe period word
  uint32_t splitPdSize = 0;
  uint32_t sbsHwMode = 0;  // side-by-side hardware mode word
  uint16_t colorCalRatio[2] = {};
  uint8_t valid = 0;  // the record holds the hardware's answer
  // The module's colour calibration (present flag; a word and two gains)
  // and its absolute colour calibration (two words and a byte).
  uint8_t colorCalPresent = 0;
  uint32_t colorCalWord = 0;
  uint16_t colorCalGain[2] = {};
  uint32_t absColorCal[2] = {};
  uint8_t absColorCalByte = 0;
  // A module calibrated again for a multi-camera rig: the mode (0 none;
  // 1 the high-CCT pair recalibrated; 2 both pairs) and the two pairs
  // (R/G, B/G each): the first the high-CCT one, the second the low-CCT
  // one of mode 2.
  uint32_t dualColorCalMode = 0;
  uint16_t dualColorCal[4] = {};
  uint32_t mode = 0;  // the hardware mode word (1: the depth-assisted exposure path)
  // The sensor: its id, its Bayer order (the colour of its first pixel)
  // and its colour mode (1: a Bayer pattern); the shifts that take the
  // native focus range to the focus device's own units (minimum, maximum).
  uint32_t sensorId = 0;
  uint32_t bayerOrder = 0;
  uint32_t colorMode = 0;
  uint8_t focusShift[2] = {};
};

// The module's calibration memory as the capture reports it: the memory,
// then its serial-number, colour, lens-shading and defect sections and
// the display ambient-light window. Each entry: the device's bank and
// bank count, 1 for the memory and the window or the section's validity,
// a zero byte, and the size (none for the memory). A device that is not
// there has a zero entry. 48 bytes, as the channel controller reads it.
struct sCICNVStorageEntry {
  uint8_t bank = 0, banks = 0, valid = 0, zero = 0;
  uint32_t size = 0;
};
struct sCICNVStorageInfo {
  static constexpr unsigned kEntries = 6;
  sCICNVStorageEntry entry[kEntries];
};
static_assert(sizeof(sCICNVStorageInfo) == 48, "the record is 48 bytes");

// The sensor information of a channel as the flow graph caches it (the
// last four: what discovery found of the module: focus actuator,
// stabilisation, sensor type, flash).
struct sCICSensorInfo {
  uint8_t present = 0;
  uint32_t reserved = 0;
  uint8_t afHistory = 0;
  uint8_t flagB = 0;
  uint32_t kind = 0;
  uint8_t flagD = 0;
};

// The information record of command 27: the frame count, the current
// configuration's pixel clock, and the loop's exposure and gains (0
// without its state).
struct sCICInfo {
  uint32_t frameCount = 0;
  uint32_t pixelClock = 0;
  uint32_t exposure = 0;
  uint16_t analogGain = 0, digitalGain = 0;
};

// One configuration of the channel's sensor as the capture reports it.
struct sCICConfigurationGet {
  uint16_t lineLength = 0;   // pixel-clock counts per line
  uint32_t frameLength = 0;  // lines per frame at the maximum frame rate
  uint32_t pixelClock = 0;   // pixel-clock counts per second
  uint16_t rawSize[2] = {};
  uint16_t outputSize[2] = {};         // sensor output
  uint16_t captureOutputSize[2] = {};  // capture output
  uint8_t binningFactors[2] = {};
  uint16_t gainLimit = 0;
  uint16_t maxFrameRate = 0, minFrameRate = 0;  // 8.8 frames per second
  uint16_t configIndex = 0;
  uint32_t contextSwitchConfigNumber = 0xFFFF;
  uint8_t splitPdEnabled = 0, sifrEnabled = 0;
  uint16_t aeConfigIndex = 0;
  uint32_t fpcBufferSize = 0, afeBufferSize = 0;  // the capture's common FPC and AFE buffers
  // The split-PD buffers' word (no sensor here has split-PD pixels: 0) and
  // the secondary (SIFR) frame's width and height (0 x 0 without one).
  uint32_t splitPdWord = 0;
  uint32_t sifrSize[2] = {};
};

// The lens's focus configuration (the current position is what the
// commands read) and its soft landing.
struct sCICFocusConfig {
  uint16_t lowerLimit = 0, upperLimit = 0, stepSize = 0, position = 0, dacPosition = 0;
};
struct sCICFocusSoftLandingConfig {
  uint32_t words[3] = {};
};

class CICBasePort;

// Every call goes to the port installed (`PortSet`): the channel's capture
// where it has the command, what stands in for it otherwise.
class CICBase {
 public:
  // Installs `port` (null: none, every call refused); the previous port.
  static CICBasePort* PortSet(CICBasePort* port);
  static CICBasePort* Port();
  static int HwInfoGet(unsigned long channel, sCICHwInfo* info, bool refresh);
  static int ConfigurationSet(unsigned long channel, unsigned int config, bool apply);
  // `context` -1 for the configuration itself, 1-4 for its context-switch
  // configurations.
  static int ConfigurationGet(unsigned long channel, int config, sCICConfigurationGet* out, int context);
  static int CaptureConfig(unsigned long channel, uint16_t width, uint16_t height, sBTRect const* crop,
                           uint16_t outWidth, uint16_t outHeight, bool apply);
  static int QudraFullResCaptureEnable(unsigned long channel, int mode);
  static int InitExposureTimeSet(unsigned long channel, unsigned int microseconds, bool apply);
  static int HighFPSAFConfig(unsigned long channel, bool on);
  // Focus: the lens's configuration and soft landing, the exposure
  // filter's updates restored (or not) around a high-frame-rate one-shot.
  static int FocusConfigGet(unsigned long channel, sCICFocusConfig* config);
  static int FocusSoftLandingConfigSet(unsigned long channel, sCICFocusSoftLandingConfig const* config);
  static int FocusSoftLandingConfigGet(unsigned long channel, sCICFocusSoftLandingConfig* config);
  static int HighFPSAFRestoreAEEnable(unsigned long channel, bool restore);
  // The focus device's native limits (lower, upper) in its own units.
  static int NativeFocusLimitsSet(unsigned long channel, uint16_t lower, uint16_t upper, bool apply);
  // The LED, strobe, projector, focus-actuator and stabilisation
  // operations of the host's commands, by name ("LEDTorchSet",
  // "FocusLimitsSet", "OisStatusGet", ...): `count` arguments, up to
  // `outCount` values back, and where the operation takes one the host's
  // parameter block (`blockSize` bytes).
  static int Call(unsigned long channel, char const* operation, int32_t const* args, unsigned count,
                  uint32_t* out = nullptr, unsigned outCount = 0, uint8_t const* block = nullptr,
                  uint32_t blockSize = 0);
  static int LSCTableSourceSet(unsigned long channel, uint8_t source);
  // The module's distortion calibration into three areas of the host's
  // record: the calibration data (1764 bytes), the distortion parameters
  // (2204) and the extended base (384), each opening with its version.
  static int DistortionDataGet(unsigned long channel, uint8_t* calibration, uint8_t* parameters, uint8_t* extended);
  // The power supply's information for the host's selector: four
  // temperatures (degrees), four voltages, a state byte.
  struct sCICPowerSupplyInfo {
    uint32_t selector = 0;
    float temperatures[4] = {};
    float voltages[4] = {};
    uint8_t state = 0;
  };
  static int PowerSupplyInfoGet(unsigned long channel, sCICPowerSupplyInfo* info);
  // The projector's seven temperatures (degrees).
  static int ProjectorTemperatureGet(unsigned long channel, float temperatures[7]);
  static int PreviewScalerSet(unsigned long channel, uint8_t scaler);
  static int StreamingModeSet(unsigned long channel, int mode, bool apply);
  static int ProcWindowSizeSet(unsigned long channel, int window, sBTRect const* rect, sRectSize const* size);
  // The identities of the set file loaded on the channel.
  static int SetfileInfoSet(unsigned long channel, uint32_t a, uint32_t b);
  static int PropertyWrite(unsigned long channel, uint32_t property, uint32_t value);
  static int PropertyRead(unsigned long channel, uint32_t property, uint32_t* value);
  // Streaming, as the flow graph drives it.
  static int SensorInfoGet(unsigned long channel, sCICSensorInfo* info);
  // The capture's information record (frame count, the pixel clock of the
  // current configuration, the loop's exposure and gains).
  static int InfoGet(unsigned long channel, sCICInfo* info);
  static int ConfigurationCurrentGet(unsigned long channel, unsigned int* config);
  static int RegisterBankOpModeSet(unsigned long channel, int mode);
  static int StreamingStart(unsigned long channel);
  // The capture's preparation for a stream (the channel start's last step).
  static int CaptureStart(unsigned long channel);
  static int PostStreamingStart(unsigned long channel);
  static int CaptureStop(unsigned long channel, int timeout);
  // The sensor's frame time in microseconds (0 without a sensor).
  static uint32_t FrameTimeGet(unsigned long channel);
  // The sensor's largest data rate in bit/s: its first link rate (the
  // serial link's, or the MIPI one) times one more than the lane-count
  // word of its first configuration. Not 0 (and the rate left alone)
  // without a sensor.
  static int SensorDataRateGet(unsigned long channel, uint64_t* rate);

  // The host's channel commands. Getters fill what they are given; a
  // pointer into the host's record stays valid while the call runs.
  // Configuration and information.
  static int SensorBinningModeSupportGet(unsigned long channel, unsigned int config);
  static int ISOBaseGet(unsigned long channel, unsigned int config);
  static int ErrorCountGet(unsigned long channel, uint16_t source, uint32_t* count);
  // Up to `capacity` bytes of the device's memory into `data`; the length
  // given back in `*length`.
  static int DeviceNVMGet(unsigned long channel, uint32_t device, uint8_t* data, uint32_t capacity, uint32_t* length);
  static int DeviceNVMReload(unsigned long channel, uint32_t device, uint64_t a, uint64_t b);
  static int ISOChareterizationSet(unsigned long channel, uint32_t index, uint32_t a, uint32_t b);
  static uint32_t MetaDataSizeGet(unsigned long channel);
  // Whether the host may reach the device at the bus address.
  static bool DevAccessAllowed(unsigned long channel, uint32_t address);
  static int CameraAlignmentCalSet(unsigned long channel, uint8_t const* data, uint32_t size);
  static int CameraOisVideoExtendedStroke(unsigned long channel, bool on);
  static int ProjectorCalCurrentSet(unsigned long channel, uint16_t current);
  static int ProjectorSerialNumSet(unsigned long channel, int index, uint8_t const* data, uint32_t size);
  static int LEDPerModuleCalibDataSet(unsigned long channel, uint8_t const* data, uint32_t size);
  // The sensor.
  static int ManualFrameRateSet(unsigned long channel, uint16_t rate, int mode, bool apply);
  static int TestPatternConfig(unsigned long channel, uint16_t a, uint16_t pattern, bool apply);
  static int WarmStartupSet(unsigned long channel, bool on, bool apply);
  static int SensorCustomSettingsSet(unsigned long channel, uint16_t count, uint8_t const* addresses,
                                     uint8_t const* values);
  static int SensorTemperatureGet(unsigned long channel, int16_t* temperature);
  static int SensorPerModuleLSCInfoGet(unsigned long channel, uint8_t* columns, uint8_t* rows, uint16_t* size);
  static int SensorPerModuleLSCGet(unsigned long channel, uint8_t* valid, uint8_t* data, float* x, float* y);
  static int SensorBLCUpdateSuspend(unsigned long channel);
  static int SensorBLCUpdateResume(unsigned long channel);
  static int SensorInstall(unsigned long channel, uint32_t sensor);
  static int SensorHdrRatioSet(unsigned long channel, uint16_t ratio);
  static int SensorBinningModeSet(unsigned long channel, uint32_t type);
  static int SensorEnableSideband(unsigned long channel, uint8_t value, int mode);
  static int CreateNewConfig(unsigned long channel, uint8_t a, uint16_t b, uint16_t c, uint16_t d, uint16_t e);
  static int DynamicBLCEnable(unsigned long channel, bool on);
  static int DynamicBLCConfig(unsigned long channel, bool on, uint8_t setting);
  static int SensorBLCReadEnable(unsigned long channel, bool on);
  static int SensorPowerOnCmd(unsigned long channel);
  static int SensorPowerOffCmd(unsigned long channel);
  // The defect table `selector`: its count, and up to `capacity` bytes of
  // its list into `list` when given.
  static int SensorDefectTableGet(unsigned long channel, uint32_t selector, uint32_t* count, uint8_t* list,
                                  uint32_t capacity);
  static int SensorHsOutputLevelSet(unsigned long channel, uint16_t level);
  // The secure sensor's key exchange: `key` holds up to `*keyLength` bytes
  // (at most kPublicKeyMax); a read gives the key, its length and
  // `extraLength` extra bytes.
  static constexpr uint32_t kPublicKeyMax = 128;
  static int SensorPublicKey(unsigned long channel, bool read, uint8_t* key, uint32_t* keyLength, uint64_t value,
                             uint8_t* extra, uint32_t extraLength);
  // The defect-correction record (revision at +12, valid flag at +16) of
  // `length` bytes.
  static int SensorFPDCGet(unsigned long channel, uint8_t* record, uint32_t length);
  static int SensorStreamingStandby(unsigned long channel, uint8_t on);
  // Holds the caller while device `device` (0: the sensor) boots or the
  // capture prepares its start; answers at once otherwise.
  static int WaitDeviceReady(unsigned long channel, uint32_t device);
  // Exposure.
  static int InitFrameRateSet(unsigned long channel, uint32_t rate);
  static int ManualAnalogGainSet(unsigned long channel, uint16_t gain, bool apply);
  static int ManualSensorDigitalGainSet(unsigned long channel, uint16_t gain, bool apply);
  static int ManualDigitalGainSet(unsigned long channel, uint16_t gain, bool apply);
  static int ManualExposureTimeSet(unsigned long channel, uint32_t microseconds, bool apply);
  static int ManualExposureGainSet(unsigned long channel, uint32_t microseconds, uint16_t analog, uint16_t isp,
                                   uint16_t digital, uint32_t rate, uint32_t tag, bool apply);
  // The flash request of a still capture.
  struct sCICFlashParam {
    uint8_t group = 0, afFlag = 0;
    uint32_t oisMode = 0;
    uint16_t a = 0, b = 0;
    uint32_t camMl = 0, exposure0 = 0, exposure1 = 0, extra = 0;
  };
  static int DoFlash(unsigned long channel, sCICFlashParam const* flash);
  // The sensor's link, pixel and charge-pump frequencies by operation
  // ("SensorCurrentMipiFreqGet", "SensorMipiFrequencyGet", ...): a getter
  // fills `value` (for the index given by the per-index ones), a setter
  // takes the selection word; the agile array set takes the host's record.
  static int SensorFrequencyGet(unsigned long channel, char const* operation, uint32_t index, uint64_t* value);
  static int SensorFrequencySet(unsigned long channel, char const* operation, uint32_t value);
  static int SensorCurrentAgileFreqArraySet(unsigned long channel, uint8_t const* record, uint32_t length);
  // Capture and metadata.
  static int CaptureNow(unsigned long channel, uint32_t options);
  static int CapturePrepare(unsigned long channel, int mode);
  static int QuadraFullResCaptureConfig(unsigned long channel, bool on);
  static int MetaDataNVMEnable(unsigned long channel, bool on);
  static int ReplaySifDMAEn(unsigned long channel, bool on);
  // A replay: from the named file (the buffers null) or from host memory
  // (the raw and metadata buffers given, the name empty).
  static int Replay(unsigned long channel, char const* name, uint32_t a, bool loopBack, uint32_t option,
                    char const* second, class CBuffer* raw, class CBuffer* metadata);
  // The replay file's pixel format: format, pack type, DMA compression,
  // companding.
  static int ReplayPixelFormatGet(unsigned long channel, uint8_t* format, uint8_t* pack, uint8_t* compression,
                                  uint8_t* companding);
  static int SensorInterfaceConfig(unsigned long channel, uint8_t format, uint8_t pack, uint8_t compression,
                                   uint8_t companding);
};

// Where the capture calls go: a port answers the calls it has an answer
// for and passes every other one on to `next`; a call no port answers goes
// to the last port's `NoNext` (kNoPort: refused; 0 for the sizes and times,
// false for the access check) and writes nothing.
class CICBasePort {
 public:
  using sCICPowerSupplyInfo = CICBase::sCICPowerSupplyInfo;
  using sCICFlashParam = CICBase::sCICFlashParam;
  static constexpr int kNoPort = -1;

  explicit CICBasePort(CICBasePort* next = nullptr) : next(next) {}
  virtual ~CICBasePort() = default;
  CICBasePort* Next() const { return next; }
  void NextSet(CICBasePort* port) { next = port; }

  virtual int HwInfoGet(unsigned long channel, sCICHwInfo* info, bool refresh);
  virtual int ConfigurationSet(unsigned long channel, unsigned int config, bool apply);
  virtual int ConfigurationGet(unsigned long channel, int config, sCICConfigurationGet* out, int context);
  virtual int CaptureConfig(unsigned long channel, uint16_t width, uint16_t height, sBTRect const* crop,
                            uint16_t outWidth, uint16_t outHeight, bool apply);
  virtual int QudraFullResCaptureEnable(unsigned long channel, int mode);
  virtual int InitExposureTimeSet(unsigned long channel, unsigned int microseconds, bool apply);
  virtual int HighFPSAFConfig(unsigned long channel, bool on);
  virtual int FocusConfigGet(unsigned long channel, sCICFocusConfig* config);
  virtual int FocusSoftLandingConfigSet(unsigned long channel, sCICFocusSoftLandingConfig const* config);
  virtual int FocusSoftLandingConfigGet(unsigned long channel, sCICFocusSoftLandingConfig* config);
  virtual int HighFPSAFRestoreAEEnable(unsigned long channel, bool restore);
  virtual int NativeFocusLimitsSet(unsigned long channel, uint16_t lower, uint16_t upper, bool apply);
  virtual int Call(unsigned long channel, char const* operation, int32_t const* args, unsigned count, uint32_t* out,
                   unsigned outCount, uint8_t const* block, uint32_t blockSize);
  virtual int LSCTableSourceSet(unsigned long channel, uint8_t source);
  virtual int DistortionDataGet(unsigned long channel, uint8_t* calibration, uint8_t* parameters, uint8_t* extended);
  virtual int PowerSupplyInfoGet(unsigned long channel, sCICPowerSupplyInfo* info);
  virtual int ProjectorTemperatureGet(unsigned long channel, float temperatures[7]);
  virtual int PreviewScalerSet(unsigned long channel, uint8_t scaler);
  virtual int StreamingModeSet(unsigned long channel, int mode, bool apply);
  virtual int ProcWindowSizeSet(unsigned long channel, int window, sBTRect const* rect, sRectSize const* size);
  virtual int SetfileInfoSet(unsigned long channel, uint32_t a, uint32_t b);
  virtual int PropertyWrite(unsigned long channel, uint32_t property, uint32_t value);
  virtual int PropertyRead(unsigned long channel, uint32_t property, uint32_t* value);
  virtual int SensorInfoGet(unsigned long channel, sCICSensorInfo* info);
  virtual int InfoGet(unsigned long channel, sCICInfo* info);
  virtual int ConfigurationCurrentGet(unsigned long channel, unsigned int* config);
  virtual int RegisterBankOpModeSet(unsigned long channel, int mode);
  virtual int StreamingStart(unsigned long channel);
  virtual int CaptureStart(unsigned long channel);
  virtual int PostStreamingStart(unsigned long channel);
  virtual int CaptureStop(unsigned long channel, int timeout);
  virtual uint32_t FrameTimeGet(unsigned long channel);
  virtual int SensorDataRateGet(unsigned long channel, uint64_t* rate);
  virtual int SensorBinningModeSupportGet(unsigned long channel, unsigned int config);
  virtual int ISOBaseGet(unsigned long channel, unsigned int config);
  virtual int ErrorCountGet(unsigned long channel, uint16_t source, uint32_t* count);
  virtual int DeviceNVMGet(unsigned long channel, uint32_t device, uint8_t* data, uint32_t capacity, uint32_t* length);
  virtual int DeviceNVMReload(unsigned long channel, uint32_t device, uint64_t a, uint64_t b);
  virtual int ISOChareterizationSet(unsigned long channel, uint32_t index, uint32_t a, uint32_t b);
  virtual uint32_t MetaDataSizeGet(unsigned long channel);
  virtual bool DevAccessAllowed(unsigned long channel, uint32_t address);
  virtual int CameraAlignmentCalSet(unsigned long channel, uint8_t const* data, uint32_t size);
  virtual int CameraOisVideoExtendedStroke(unsigned long channel, bool on);
  virtual int ProjectorCalCurrentSet(unsigned long channel, uint16_t current);
  virtual int ProjectorSerialNumSet(unsigned long channel, int index, uint8_t const* data, uint32_t size);
  virtual int LEDPerModuleCalibDataSet(unsigned long channel, uint8_t const* data, uint32_t size);
  virtual int ManualFrameRateSet(unsigned long channel, uint16_t rate, int mode, bool apply);
  virtual int TestPatternConfig(unsigned long channel, uint16_t a, uint16_t pattern, bool apply);
  virtual int WarmStartupSet(unsigned long channel, bool on, bool apply);
  virtual int SensorCustomSettingsSet(unsigned long channel, uint16_t count, uint8_t const* addresses,
                                      uint8_t const* values);
  virtual int SensorTemperatureGet(unsigned long channel, int16_t* temperature);
  virtual int SensorPerModuleLSCInfoGet(unsigned long channel, uint8_t* columns, uint8_t* rows, uint16_t* size);
  virtual int SensorPerModuleLSCGet(unsigned long channel, uint8_t* valid, uint8_t* data, float* x, float* y);
  virtual int SensorBLCUpdateSuspend(unsigned long channel);
  virtual int SensorBLCUpdateResume(unsigned long channel);
  virtual int SensorInstall(unsigned long channel, uint32_t sensor);
  virtual int SensorHdrRatioSet(unsigned long channel, uint16_t ratio);
  virtual int SensorBinningModeSet(unsigned long channel, uint32_t type);
  virtual int SensorEnableSideband(unsigned long channel, uint8_t value, int mode);
  virtual int CreateNewConfig(unsigned long channel, uint8_t a, uint16_t b, uint16_t c, uint16_t d, uint16_t e);
  virtual int DynamicBLCEnable(unsigned long channel, bool on);
  virtual int DynamicBLCConfig(unsigned long channel, bool on, uint8_t setting);
  virtual int SensorBLCReadEnable(unsigned long channel, bool on);
  virtual int SensorPowerOnCmd(unsigned long channel);
  virtual int SensorPowerOffCmd(unsigned long channel);
  virtual int SensorDefectTableGet(unsigned long channel, uint32_t selector, uint32_t* count, uint8_t* list,
                                   uint32_t capacity);
  virtual int SensorHsOutputLevelSet(unsigned long channel, uint16_t level);
  virtual int SensorPublicKey(unsigned long channel, bool read, uint8_t* key, uint32_t* keyLength, uint64_t value,
                              uint8_t* extra, uint32_t extraLength);
  virtual int SensorFPDCGet(unsigned long channel, uint8_t* record, uint32_t length);
  virtual int SensorStreamingStandby(unsigned long channel, uint8_t on);
  virtual int WaitDeviceReady(unsigned long channel, uint32_t device);
  virtual int InitFrameRateSet(unsigned long channel, uint32_t rate);
  virtual int ManualAnalogGainSet(unsigned long channel, uint16_t gain, bool apply);
  virtual int ManualSensorDigitalGainSet(unsigned long channel, uint16_t gain, bool apply);
  virtual int ManualDigitalGainSet(unsigned long channel, uint16_t gain, bool apply);
  virtual int ManualExposureTimeSet(unsigned long channel, uint32_t microseconds, bool apply);
  virtual int ManualExposureGainSet(unsigned long channel, uint32_t microseconds, uint16_t analog, uint16_t isp,
                                    uint16_t digital, uint32_t rate, uint32_t tag, bool apply);
  virtual int DoFlash(unsigned long channel, sCICFlashParam const* flash);
  virtual int SensorFrequencyGet(unsigned long channel, char const* operation, uint32_t index, uint64_t* value);
  virtual int SensorFrequencySet(unsigned long channel, char const* operation, uint32_t value);
  virtual int SensorCurrentAgileFreqArraySet(unsigned long channel, uint8_t const* record, uint32_t length);
  virtual int CaptureNow(unsigned long channel, uint32_t options);
  virtual int CapturePrepare(unsigned long channel, int mode);
  virtual int QuadraFullResCaptureConfig(unsigned long channel, bool on);
  virtual int MetaDataNVMEnable(unsigned long channel, bool on);
  virtual int ReplaySifDMAEn(unsigned long channel, bool on);
  virtual int Replay(unsigned long channel, char const* name, uint32_t a, bool loopBack, uint32_t option,
                     char const* second, class CBuffer* raw, class CBuffer* metadata);
  virtual int ReplayPixelFormatGet(unsigned long channel, uint8_t* format, uint8_t* pack, uint8_t* compression,
                                   uint8_t* companding);
  virtual int SensorInterfaceConfig(unsigned long channel, uint8_t format, uint8_t pack, uint8_t compression,
                                    uint8_t companding);

 protected:
  // A call that reached no port (`operation` its name): its status.
  virtual int NoNext(char const* operation) {
    (void)operation;
    return kNoPort;
  }
  uint32_t NoNextValue(char const* operation) {
    NoNext(operation);
    return 0;
  }
  CICBasePort* next;
};
