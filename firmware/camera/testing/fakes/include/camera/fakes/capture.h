// The capture recorder's test side: the hardware information and the sensor
// configurations each channel's capture reports (its HwInfoGet and
// ConfigurationGet copy them out), and whether calls are also logged on the
// image's log as "CIC: Op(args)". Every call is recorded as
// "CICBase::Op(args)"; results are scripted by that name.
#pragma once

#include "camera/ic_base.h"
#include "camera/image_captures.h"

namespace camera::fakes {

// The fakes kit's capture port: every call recorded as "CICBase::Op(args)"
// (and logged with `Capture::echo`), its result scripted by that name, the
// records it fills from Capture's tables. It is the port installed from
// the start; the stand-in channel controller puts the graph's captures in
// front of it while it has the graph.
class CaptureRecorder : public CICBasePort {
 public:
  static CaptureRecorder& Instance();

  int HwInfoGet(unsigned long channel, sCICHwInfo* info, bool refresh) override;
  int ConfigurationSet(unsigned long channel, unsigned int config, bool apply) override;
  int ConfigurationGet(unsigned long channel, int config, sCICConfigurationGet* out, int context) override;
  int CaptureConfig(unsigned long channel, uint16_t width, uint16_t height, sBTRect const* crop, uint16_t outWidth,
                    uint16_t outHeight, bool apply) override;
  int QudraFullResCaptureEnable(unsigned long channel, int mode) override;
  int InitExposureTimeSet(unsigned long channel, unsigned int microseconds, bool apply) override;
  int HighFPSAFConfig(unsigned long channel, bool on) override;
  int FocusConfigGet(unsigned long channel, sCICFocusConfig* config) override;
  int FocusSoftLandingConfigSet(unsigned long channel, sCICFocusSoftLandingConfig const* config) override;
  int FocusSoftLandingConfigGet(unsigned long channel, sCICFocusSoftLandingConfig* config) override;
  int HighFPSAFRestoreAEEnable(unsigned long channel, bool restore) override;
  int NativeFocusLimitsSet(unsigned long channel, uint16_t lower, uint16_t upper, bool apply) override;
  int Call(unsigned long channel, char const* operation, int32_t const* args, unsigned count, uint32_t* out,
           unsigned outCount, uint8_t const* block, uint32_t blockSize) override;
  int LSCTableSourceSet(unsigned long channel, uint8_t source) override;
  int DistortionDataGet(unsigned long channel, uint8_t* calibration, uint8_t* parameters, uint8_t* extended) override;
  int PowerSupplyInfoGet(unsigned long channel, sCICPowerSupplyInfo* info) override;
  int ProjectorTemperatureGet(unsigned long channel, float temperatures[7]) override;
  int PreviewScalerSet(unsigned long channel, uint8_t scaler) override;
  int StreamingModeSet(unsigned long channel, int mode, bool apply) override;
  int ProcWindowSizeSet(unsigned long channel, int window, sBTRect const* rect, sRectSize const* size) override;
  int SetfileInfoSet(unsigned long channel, uint32_t a, uint32_t b) override;
  int PropertyWrite(unsigned long channel, uint32_t property, uint32_t value) override;
  int PropertyRead(unsigned long channel, uint32_t property, uint32_t* value) override;
  int SensorInfoGet(unsigned long channel, sCICSensorInfo* info) override;
  int InfoGet(unsigned long channel, sCICInfo* info) override;
  int ConfigurationCurrentGet(unsigned long channel, unsigned int* config) override;
  int RegisterBankOpModeSet(unsigned long channel, int mode) override;
  int StreamingStart(unsigned long channel) override;
  int CaptureStart(unsigned long channel) override;
  int PostStreamingStart(unsigned long channel) override;
  int CaptureStop(unsigned long channel, int timeout) override;
  uint32_t FrameTimeGet(unsigned long channel) override;
  int SensorDataRateGet(unsigned long channel, uint64_t* rate) override;
  int SensorBinningModeSupportGet(unsigned long channel, unsigned int config) override;
  int ISOBaseGet(unsigned long channel, unsigned int config) override;
  int ErrorCountGet(unsigned long channel, uint16_t source, uint32_t* count) override;
  int DeviceNVMGet(unsigned long channel, uint32_t device, uint8_t* data, uint32_t capacity, uint32_t* length) override;
  int DeviceNVMReload(unsigned long channel, uint32_t device, uint64_t a, uint64_t b) override;
  int ISOChareterizationSet(unsigned long channel, uint32_t index, uint32_t a, uint32_t b) override;
  uint32_t MetaDataSizeGet(unsigned long channel) override;
  bool DevAccessAllowed(unsigned long channel, uint32_t address) override;
  int CameraAlignmentCalSet(unsigned long channel, uint8_t const* data, uint32_t size) override;
  int CameraOisVideoExtendedStroke(unsigned long channel, bool on) override;
  int ProjectorCalCurrentSet(unsigned long channel, uint16_t current) override;
  int ProjectorSerialNumSet(unsigned long channel, int index, uint8_t const* data, uint32_t size) override;
  int LEDPerModuleCalibDataSet(unsigned long channel, uint8_t const* data, uint32_t size) override;
  int ManualFrameRateSet(unsigned long channel, uint16_t rate, int mode, bool apply) override;
  int TestPatternConfig(unsigned long channel, uint16_t a, uint16_t pattern, bool apply) override;
  int WarmStartupSet(unsigned long channel, bool on, bool apply) override;
  int SensorCustomSettingsSet(unsigned long channel, uint16_t count, uint8_t const* addresses,
                              uint8_t const* values) override;
  int SensorTemperatureGet(unsigned long channel, int16_t* temperature) override;
  int SensorPerModuleLSCInfoGet(unsigned long channel, uint8_t* columns, uint8_t* rows, uint16_t* size) override;
  int SensorPerModuleLSCGet(unsigned long channel, uint8_t* valid, uint8_t* data, float* x, float* y) override;
  int SensorBLCUpdateSuspend(unsigned long channel) override;
  int SensorBLCUpdateResume(unsigned long channel) override;
  int SensorInstall(unsigned long channel, uint32_t sensor) override;
  int SensorHdrRatioSet(unsigned long channel, uint16_t ratio) override;
  int SensorBinningModeSet(unsigned long channel, uint32_t type) override;
  int SensorEnableSideband(unsigned long channel, uint8_t value, int mode) override;
  int CreateNewConfig(unsigned long channel, uint8_t a, uint16_t b, uint16_t c, uint16_t d, uint16_t e) override;
  int DynamicBLCEnable(unsigned long channel, bool on) override;
  int DynamicBLCConfig(unsigned long channel, bool on, uint8_t setting) override;
  int SensorBLCReadEnable(unsigned long channel, bool on) override;
  int SensorPowerOnCmd(unsigned long channel) override;
  int SensorPowerOffCmd(unsigned long channel) override;
  int SensorDefectTableGet(unsigned long channel, uint32_t selector, uint32_t* count, uint8_t* list,
                           uint32_t capacity) override;
  int SensorHsOutputLevelSet(unsigned long channel, uint16_t level) override;
  int SensorPublicKey(unsigned long channel, bool read, uint8_t* key, uint32_t* keyLength, uint64_t value,
                      uint8_t* extra, uint32_t extraLength) override;
  int SensorFPDCGet(unsigned long channel, uint8_t* record, uint32_t length) override;
  int SensorStreamingStandby(unsigned long channel, uint8_t on) override;
  int WaitDeviceReady(unsigned long channel, uint32_t device) override;
  int InitFrameRateSet(unsigned long channel, uint32_t rate) override;
  int ManualAnalogGainSet(unsigned long channel, uint16_t gain, bool apply) override;
  int ManualSensorDigitalGainSet(unsigned long channel, uint16_t gain, bool apply) override;
  int ManualDigitalGainSet(unsigned long channel, uint16_t gain, bool apply) override;
  int ManualExposureTimeSet(unsigned long channel, uint32_t microseconds, bool apply) override;
  int ManualExposureGainSet(unsigned long channel, uint32_t microseconds, uint16_t analog, uint16_t isp,
                            uint16_t digital, uint32_t rate, uint32_t tag, bool apply) override;
  int DoFlash(unsigned long channel, sCICFlashParam const* flash) override;
  int SensorFrequencyGet(unsigned long channel, char const* operation, uint32_t index, uint64_t* value) override;
  int SensorFrequencySet(unsigned long channel, char const* operation, uint32_t value) override;
  int SensorCurrentAgileFreqArraySet(unsigned long channel, uint8_t const* record, uint32_t length) override;
  int CaptureNow(unsigned long channel, uint32_t options) override;
  int CapturePrepare(unsigned long channel, int mode) override;
  int QuadraFullResCaptureConfig(unsigned long channel, bool on) override;
  int MetaDataNVMEnable(unsigned long channel, bool on) override;
  int ReplaySifDMAEn(unsigned long channel, bool on) override;
  int Replay(unsigned long channel, char const* name, uint32_t a, bool loopBack, uint32_t option, char const* second,
             class CBuffer* raw, class CBuffer* metadata) override;
  int ReplayPixelFormatGet(unsigned long channel, uint8_t* format, uint8_t* pack, uint8_t* compression,
                           uint8_t* companding) override;
  int SensorInterfaceConfig(unsigned long channel, uint8_t format, uint8_t pack, uint8_t compression,
                            uint8_t companding) override;
};

// The capture recorder's tables beside the image's captures
// (camera/image_captures.h: the graph's captures, the cameras' streams, the
// focus actuators found, the frame counts), whose members it names too.
struct Capture : camera::image::Captures {
  static constexpr unsigned long kConfigs = 16;
  static sCICHwInfo hwInfo[kChannels];
  // Configuration `config` of the channel (context -1).
  static sCICConfigurationGet configs[kChannels][kConfigs];
  // Context-switch configurations 1-4 of the channel (any config).
  static sCICConfigurationGet contexts[kChannels][5];
  static sCICSensorInfo sensorInfo[kChannels];
  static sCICInfo info[kChannels];        // InfoGet
  static uint32_t frameTime[kChannels];    // microseconds
  static uint64_t dataRate[kChannels];     // bit/s; 0: no sensor (refused)
  static unsigned int current[kChannels];  // ConfigurationCurrentGet
  // The graph's captures in front of the recorder: each call a capture
  // has a command for reaches the channel's camera, the others the
  // recorder.
  static void CapturesInFront(bool on);
  // With `stream` set, StreamingStart of a channel whose camera does not
  // stream streams instead: the dummy sensor's simulation core times the
  // frames on the kernel's clock and a task of the channel sends each one
  // (its host metadata laid out as the capture lays it out) at its end,
  // numbered from 0, until CaptureStop, which stops the sensor (the frame
  // it closes is sent) and waits for the task. Without it StreamingStart
  // sends one frame.
  static bool stream;
  static bool Streaming(unsigned long channel);
  // What the sensor commands read: the temperature, the secure sensor's
  // key and its 8 extra bytes, the calibration memory (DeviceNVMGet copies
  // from it), the defect count. DevAccessAllowed is true unless its
  // scripted result is non-zero.
  static int16_t temperature[kChannels];
  static uint8_t key[CICBase::kPublicKeyMax];
  static uint32_t keyLength;
  static uint8_t keyExtra[8];
  static uint8_t nvm[256];
  static uint32_t nvmLength;
  static uint32_t defects;
  // The sensor's per-module shading grid: its size and its check's answer.
  struct sLscGrid {
    uint8_t columns = 17, rows = 13;
    uint16_t bytes = 0x100;
    uint8_t valid = 1;
  };
  static sLscGrid lscGrid;
  // The stand-in's frames sent on "ICOut" and those it could not send (no
  // host or record buffer, a full pipe).
  static uint64_t framesSent[kChannels];
  static uint64_t framesSkipped[kChannels];
  static void Reset();
};

}  // namespace camera::fakes
