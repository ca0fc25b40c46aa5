// The capture calls on each channel's own capture filter: a call the
// capture has a command for is posted to it (and waited for), its answer
// the call's; every other call, and every call on a channel without a
// capture, goes on to the next port.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "camera/ic_base.h"

class CICFilterBase;
struct sICZoomParam;

class CICCapturePort : public CICBasePort {
 public:
  static constexpr unsigned long kChannels = 6;

  using CICBasePort::CICBasePort;

  // The dual-stream controller's zoom record (`kZoomRecordSize` bytes: its
  // sequence, the host's crop values, the front end's crop, the back end's
  // two, the three outputs' and the statistics window) as the capture's
  // zoom parameters: the front-end crop becomes rectangle A (the read-out
  // follows it) at the capture's next frame, the crop values the zoom
  // state, the sequence the zoom value. False for a record of another size.
  static constexpr uint32_t kZoomRecordSize = 120;
  static bool ZoomParamOf(uint8_t const* record, uint32_t size, sICZoomParam* zoom);

  // The channel's capture (null: none, the channel's calls go on).
  void CaptureSet(unsigned long channel, CICFilterBase* capture);
  CICFilterBase* CaptureGet(unsigned long channel) const { return channel < kChannels ? captures[channel] : nullptr; }

  // Records: filled by the capture.
  int HwInfoGet(unsigned long channel, sCICHwInfo* info, bool refresh) override;
  int ConfigurationGet(unsigned long channel, int config, sCICConfigurationGet* out, int context) override;
  int SensorInfoGet(unsigned long channel, sCICSensorInfo* info) override;
  int InfoGet(unsigned long channel, sCICInfo* info) override;
  // A device's module memory from its start: up to `capacity` bytes into
  // `data`, the count read into `length`.
  int DeviceNVMGet(unsigned long channel, uint32_t device, uint8_t* data, uint32_t capacity, uint32_t* length) override;
  // The projector's seven temperatures (standby, idle, active NTC; the
  // three die readings; the companion's), through the capture's 145.
  int ProjectorTemperatureGet(unsigned long channel, float temperatures[7]) override;
  // The sensor's static defect table of configuration `selector`: its
  // entry count into `count`, and with `list` its records
  // (`sCIspStaticDPCData`, sorted by row and column), no more than
  // `capacity` bytes of them: a table that does not fit is refused with
  // its count and nothing written.
  int SensorDefectTableGet(unsigned long channel, uint32_t selector, uint32_t* count, uint8_t* list,
                           uint32_t capacity) override;
  // The sensor's per-module lens-shading grid: columns, rows and bytes.
  int SensorPerModuleLSCInfoGet(unsigned long channel, uint8_t* columns, uint8_t* rows, uint16_t* bytes) override;
  // The sensor's link rate ("SensorMipiFrequencyGet" of a table entry,
  // "SensorMipiFreqSet" of an entry or a rate) and its charge pump's
  // ("SensorChargePumpFrequencyGet", "SensorChargePumpFreqSet"): a set the
  // sensor refuses is refused. Other operations go on.
  int SensorFrequencyGet(unsigned long channel, char const* operation, uint32_t index, uint64_t* value) override;
  int SensorFrequencySet(unsigned long channel, char const* operation, uint32_t value) override;
  int ConfigurationCurrentGet(unsigned long channel, unsigned int* config) override;
  int PropertyRead(unsigned long channel, uint32_t property, uint32_t* value) override;
  uint32_t MetaDataSizeGet(unsigned long channel) override;
  // Set-up and stream.
  int ConfigurationSet(unsigned long channel, unsigned int config, bool apply) override;
  int CaptureConfig(unsigned long channel, uint16_t width, uint16_t height, sBTRect const* crop, uint16_t outWidth,
                    uint16_t outHeight, bool apply) override;
  int StreamingModeSet(unsigned long channel, int mode, bool apply) override;
  int RegisterBankOpModeSet(unsigned long channel, int mode) override;
  int PropertyWrite(unsigned long channel, uint32_t property, uint32_t value) override;
  int CaptureStart(unsigned long channel) override;
  int StreamingStart(unsigned long channel) override;
  int PostStreamingStart(unsigned long channel) override;
  int CaptureStop(unsigned long channel, int timeout) override;
  int SensorStreamingStandby(unsigned long channel, uint8_t on) override;
  // Answered by the capture once the sensor's boot or the start's
  // preparation under way has ended (both run a bounded number of steps).
  int WaitDeviceReady(unsigned long channel, uint32_t device) override;
  int SensorInstall(unsigned long channel, uint32_t sensor) override;
  // The sensor's HDR exposure ratio (8.8), carried out by the capture at
  // once (command 83).
  int SensorHdrRatioSet(unsigned long channel, uint16_t ratio) override;
  // The replay of recorded frames (192): the base name, the frame count,
  // the loop flag, the input option, the explicit metadata name and the
  // two host buffers, the names copied by the capture before the post
  // returns; the replayed frame's input values (193) and the replay's
  // sensor-interface DMA switch (194).
  int Replay(unsigned long channel, char const* name, uint32_t count, bool loopBack, uint32_t option,
             char const* second, CBuffer* raw, CBuffer* metadata) override;
  int ReplayPixelFormatGet(unsigned long channel, uint8_t* format, uint8_t* pack, uint8_t* compression,
                           uint8_t* companding) override;
  int ReplaySifDMAEn(unsigned long channel, bool on) override;
  // The values the capture keeps for its next stream, and the manual
  // exposure, gains and test pattern (updates while it streams).
  int InitExposureTimeSet(unsigned long channel, unsigned int microseconds, bool apply) override;
  int InitFrameRateSet(unsigned long channel, uint32_t rate) override;
  int WarmStartupSet(unsigned long channel, bool on, bool apply) override;
  int SetfileInfoSet(unsigned long channel, uint32_t a, uint32_t b) override;
  int LSCTableSourceSet(unsigned long channel, uint8_t source) override;
  int QudraFullResCaptureEnable(unsigned long channel, int mode) override;
  int QuadraFullResCaptureConfig(unsigned long channel, bool on) override;
  int ManualExposureTimeSet(unsigned long channel, uint32_t microseconds, bool apply) override;
  // Exposure, gains and frame rate at once (command 92): the controller
  // names the gains analog, ISP, digital; the capture reads analog, the
  // sensor's digital gain, then the ISP's digital gain.
  int ManualExposureGainSet(unsigned long channel, uint32_t microseconds, uint16_t analog, uint16_t isp,
                            uint16_t digital, uint32_t rate, uint32_t tag, bool apply) override;
  int ManualAnalogGainSet(unsigned long channel, uint16_t gain, bool apply) override;
  int ManualSensorDigitalGainSet(unsigned long channel, uint16_t gain, bool apply) override;
  int ManualDigitalGainSet(unsigned long channel, uint16_t gain, bool apply) override;
  int ManualFrameRateSet(unsigned long channel, uint16_t rate, int mode, bool apply) override;
  int TestPatternConfig(unsigned long channel, uint16_t a, uint16_t pattern, bool apply) override;
  // The secure sensor's key exchange (command 76): the value, the
  // direction, the key buffer and its length, the extra bytes.
  int SensorPublicKey(unsigned long channel, bool read, uint8_t* key, uint32_t* keyLength, uint64_t value,
                      uint8_t* extra, uint32_t extraLength) override;
  // The host's distortion queries of the channel's camera: the
  // information record (`Call` of "DistortionInfoGet", 51 words) and the
  // data query's three areas (1,764, 2,204 and 384 bytes); the sensor's
  // boot sequence (`Call` of "SensorSecureBootSequenceSet": size, address);
  // the status LED's manual brightness set and get and its debug setting
  // ("StatusLEDBrightnessManSet", "StatusLEDBrightnessManGet" into out[0],
  // "StatusLEDDebugSet" with its three values); the time-of-flight
  // commands ("TofPreloadFrameSet", "TofFrameSet", "TofOffsetFrameSet",
  // "TofFrameSequenceSet", "TofComplianceModeSet", "TofBuiltinSequenceSet");
  // the channel controllers' calls by name: the capture's start
  // ("CaptureStart"), the sensor's power flag ("PoweredSet", on), the DMA
  // report ("DMAInfo"), the values the capture keeps ("StatsUseSlinForBLC",
  // "AFStatConfig", "SBSEnable", "ISPConfigured", "SensorBlackLevelUpdate";
  // "MultiCamFOVDeltaSet" with the x and y deltas), the front end's crop
  // ("Zoom1xFESCropSet", the rectangle as the block), the full-size
  // scaler's crop and output ("FSCLSizeSet": crop x, y, width and height,
  // output width and height) and the control region ("CameraControlROISet":
  // x, y, width, height); the projector's script ("ProjectorScriptSet":
  // size, address), page and test mode ("ProjectorChangeOTPPage",
  // "ProjectorEnableTestMode": failed when the capture's failure word says
  // so) and parameters ("VantrelParamsSet": length, the block), the LED
  // type ("LEDParmsSet": type, parameter), the streaming mode
  // ("StreamingModeGet": the mode as the answer, -1 refused), the next
  // capture's frame properties ("UBCaptureFramePropertySet": count, the
  // block: the property bytes, then two white-balance bytes a frame where
  // it holds them), the camera calibration ("CameraCalibrationDataSet": the 32-byte
  // block) and the exposure with the projector's mode
  // ("ManualExposureGainProjectorSet": as "ManualExposureGainSet" with its
  // apply word, the mode as the block) and the dual-stream controller's zoom
  // ("ZoomUpdate": its 120-byte record as the block; its front-end crop
  // becomes the capture's rectangle A at the next frame); the noise model's
  // sensor mode ("SensorChareterizationSet": the mode, its characterisation
  // row read back, a row past the capture's refused).
  int Call(unsigned long channel, char const* operation, int32_t const* args, unsigned count, uint32_t* out,
           unsigned outCount, uint8_t const* block, uint32_t blockSize) override;
  int DistortionDataGet(unsigned long channel, uint8_t* calibration, uint8_t* parameters, uint8_t* extended) override;
  // The focus filter's high-frame-rate one-shot (command 81) and whether
  // the exposure filter's updates come back after it (82); the preview
  // scaler the statistics follow (197); a processing window's rectangle and
  // size (98: the window, then both by pointer, either may be null).
  int HighFPSAFConfig(unsigned long channel, bool on) override;
  int HighFPSAFRestoreAEEnable(unsigned long channel, bool restore) override;
  // The focus device's native limits (169: lower, upper, u16 each).
  int NativeFocusLimitsSet(unsigned long channel, uint16_t lower, uint16_t upper, bool apply) override;
  int PreviewScalerSet(unsigned long channel, uint8_t scaler) override;
  int ProcWindowSizeSet(unsigned long channel, int window, sBTRect const* rect, sRectSize const* size) override;
  // The sensor: its temperature (41), the binning modes of a configuration
  // (85: the mask, 0 when refused), the ISO base of a configuration (61: the
  // base, 0 when refused), its frame time in microseconds (0 without one).
  int SensorTemperatureGet(unsigned long channel, int16_t* temperature) override;
  int SensorBinningModeSupportGet(unsigned long channel, unsigned int config) override;
  int ISOBaseGet(unsigned long channel, unsigned int config) override;
  uint32_t FrameTimeGet(unsigned long channel) override;
  // The installed sensor's data rate (no capture call): refused without
  // a sensor or its first configuration.
  int SensorDataRateGet(unsigned long channel, uint64_t* rate) override;
  // A still capture's flash (36): the request copied in, the capture's
  // status word after it or-ed into the status.
  int DoFlash(unsigned long channel, sCICFlashParam const* flash) override;
  // Whether the host may reach the device at a bus address (191): false
  // when the capture refuses it or the call.
  bool DevAccessAllowed(unsigned long channel, uint32_t address) override;
  // The sensor's black level: its updates suspended and resumed (70, 71),
  // the averaged black level on (72) and its mode and length (73), the
  // sensor's own reading (74).
  int SensorBLCUpdateSuspend(unsigned long channel) override;
  int SensorBLCUpdateResume(unsigned long channel) override;
  int DynamicBLCEnable(unsigned long channel, bool on) override;
  int DynamicBLCConfig(unsigned long channel, bool on, uint8_t setting) override;
  int SensorBLCReadEnable(unsigned long channel, bool on) override;
  // The sensor's power (161 on, 160 off), binning mode (84), sideband
  // (137), high-speed output level (184: a level the sensor refuses is
  // refused), register overrides (40: the count, then the addresses and
  // values as the host gave them), a new configuration (155), its
  // interface's pixel format (42), its memory in the metadata (86) and read
  // again (29).
  int SensorPowerOnCmd(unsigned long channel) override;
  int SensorPowerOffCmd(unsigned long channel) override;
  int SensorBinningModeSet(unsigned long channel, uint32_t type) override;
  int SensorEnableSideband(unsigned long channel, uint8_t value, int mode) override;
  int SensorHsOutputLevelSet(unsigned long channel, uint16_t level) override;
  int SensorCustomSettingsSet(unsigned long channel, uint16_t count, uint8_t const* addresses,
                              uint8_t const* values) override;
  int CreateNewConfig(unsigned long channel, uint8_t a, uint16_t b, uint16_t c, uint16_t d, uint16_t e) override;
  int SensorInterfaceConfig(unsigned long channel, uint8_t format, uint8_t pack, uint8_t compression,
                            uint8_t companding) override;
  int MetaDataNVMEnable(unsigned long channel, bool on) override;
  int DeviceNVMReload(unsigned long channel, uint32_t device, uint64_t a, uint64_t b) override;
  // The sensor's answers: its phase-detection correction record (77: a
  // record shorter than it is refused), its per-module lens-shading grid
  // (64), a source's error count (68).
  int SensorFPDCGet(unsigned long channel, uint8_t* record, uint32_t length) override;
  int SensorPerModuleLSCGet(unsigned long channel, uint8_t* valid, uint8_t* data, float* x, float* y) override;
  int ErrorCountGet(unsigned long channel, uint16_t source, uint32_t* count) override;
  // The agile frequency array of the host's record (56: the entry at 12,
  // the count at 16, the array from 20; a record shorter than its array is
  // refused, as is an array the sensor or sequencer refuses).
  int SensorCurrentAgileFreqArraySet(unsigned long channel, uint8_t const* record, uint32_t length) override;
  // An ISO characterisation row (60).
  int ISOChareterizationSet(unsigned long channel, uint32_t index, uint32_t a, uint32_t b) override;
  // Still captures: the next frame captured at full resolution (154), the
  // still capture's preparation (166).
  int CaptureNow(unsigned long channel, uint32_t options) override;
  int CapturePrepare(unsigned long channel, int mode) override;
  // The focus device's record (13) and its soft landing (14, 15).
  int FocusConfigGet(unsigned long channel, sCICFocusConfig* config) override;
  int FocusSoftLandingConfigSet(unsigned long channel, sCICFocusSoftLandingConfig const* config) override;
  int FocusSoftLandingConfigGet(unsigned long channel, sCICFocusSoftLandingConfig* config) override;
  // The camera's alignment record (134: 31 bytes, a shorter one refused),
  // the stabiliser's extended stroke (168), the strobe's per-module
  // calibration (181), the projector's serial number (144: 16 bytes, a
  // shorter one refused).
  int CameraAlignmentCalSet(unsigned long channel, uint8_t const* data, uint32_t size) override;
  int CameraOisVideoExtendedStroke(unsigned long channel, bool on) override;
  int LEDPerModuleCalibDataSet(unsigned long channel, uint8_t const* data, uint32_t size) override;
  int ProjectorSerialNumSet(unsigned long channel, int index, uint8_t const* data, uint32_t size) override;

 protected:
  // Called after the capture answered one of the calls (`operation` its
  // name, `values` the values it was given past the channel), with the
  // answer.
  virtual void Served(unsigned long channel, char const* operation, std::initializer_list<uint64_t> values,
                      int status) {
    (void)channel;
    (void)operation;
    (void)values;
    (void)status;
  }

 private:
  // The capture's answer to a command with `length` parameter bytes.
  // The projector's operations by name (its mode table, pattern, ratings,
  // usage and switches) posted to the capture: true when `operation` is
  // one of them, its status in `*status`.
  bool ProjectorCall(CICFilterBase* ic, unsigned long channel, char const* operation, int32_t const* args,
                     unsigned count, uint32_t* out, unsigned outCount, uint8_t const* block, uint32_t blockSize,
                     int* status);
  // The time-of-flight sequencer's operations by name (frames, offset
  // frames, sequences from the host's payload `block`, compliance and
  // built-in sequences from `args`) posted to the capture: true when
  // `operation` is one of them, its status in `*status`.
  bool TofCall(CICFilterBase* ic, unsigned long channel, char const* operation, int32_t const* args, unsigned count,
               uint8_t const* block, uint32_t blockSize, int* status);
  // The status LED's operations by name posted to the capture: true when
  // `operation` is one of them, its status in `*status`.
  bool StatusLedCall(CICFilterBase* ic, unsigned long channel, char const* operation, int32_t const* args,
                     unsigned count, uint32_t* out, unsigned outCount, int* status);
  // The channel controllers' calls by name posted to the capture (their
  // words packed as the command reads them): true when `operation` is one
  // of them, its status in `*status`.
  // The focus device's calls with a reply or a layout of their own
  // (FocusEnable, FocusGravityZOverride, NativeFocusLimitsGet) and the
  // module memory's information (NVStorageInfoGet): true when `operation`
  // is one of them, its status in *status.
  bool FocusCall(CICFilterBase* ic, unsigned long channel, char const* operation, int32_t const* args, unsigned count,
                 uint32_t* out, unsigned outCount, int* status);
  bool ControllerCall(CICFilterBase* ic, unsigned long channel, char const* operation, int32_t const* args,
                      unsigned count, uint8_t const* block, uint32_t blockSize, int* status);
  // The channel controllers' calls by name that carry a record or answer
  // one: true when `operation` is one of them, its status in `*status`.
  bool RecordCall(CICFilterBase* ic, unsigned long channel, char const* operation, int32_t const* args,
                  unsigned count, uint8_t const* block, uint32_t blockSize, int* status);
  // A command of one byte (`bytes` 1) or none (0).
  int PostByte(CICFilterBase* capture, char const* operation, unsigned long channel, uint32_t id, uint8_t value,
               unsigned long bytes = 1);
  int Post(CICFilterBase* capture, char const* operation, unsigned long channel, uint32_t id, bool apply,
           void const* params, unsigned long length, std::initializer_list<uint64_t> values = {});
  // Posts the command in a record of its own and copies `replySize` bytes
  // of the capture's reply at parameter offset `replyAt` into `reply`.
  static unsigned int PostReply(CICFilterBase* capture, unsigned long channel, uint32_t id, void const* params,
                                unsigned long length, unsigned long replyAt, void* reply, unsigned long replySize);
  int Done(unsigned long channel, char const* operation, unsigned int result,
           std::initializer_list<uint64_t> values = {});
  CICFilterBase* captures[kChannels] = {};
};
