// The capture calls on each channel's own capture filter: a call the
// capture has a command for is posted to it (and waited for), its answer
// the call's; every other call, and every call on a channel without a
// capture, goes on to the next port.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "camera/ic_base.h"

class CICFilterBase;

class CICCapturePort : public CICBasePort {
 public:
  static constexpr unsigned long kChannels = 6;

  using CICBasePort::CICBasePort;

  // The channel's capture (null: none, the channel's calls go on).
  void CaptureSet(unsigned long channel, CICFilterBase* capture);
  CICFilterBase* CaptureGet(unsigned long channel) const { return channel < kChannels ? captures[channel] : nullptr; }

  // Records: filled by the capture.
  int HwInfoGet(unsigned long channel, sCICHwInfo* info, bool refresh) override;
  int ConfigurationGet(unsigned long channel, int config, sCICConfigurationGet* out, int context) override;
  int SensorInfoGet(unsigned long channel, sCICSensorInfo* info) override;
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
  // "TofFrameSequenceSet", "TofComplianceModeSet", "TofBuiltinSequenceSet").
  int Call(unsigned long channel, char const* operation, int32_t const* args, unsigned count, uint32_t* out,
           unsigned outCount, uint8_t const* block, uint32_t blockSize) override;
  int DistortionDataGet(unsigned long channel, uint8_t* calibration, uint8_t* parameters, uint8_t* extended) override;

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
  int Post(CICFilterBase* capture, char const* operation, unsigned long channel, uint32_t id, bool apply,
           void const* params, unsigned long length, std::initializer_list<uint64_t> values = {});
  int Done(unsigned long channel, char const* operation, unsigned int result,
           std::initializer_list<uint64_t> values = {});
  CICFilterBase* captures[kChannels] = {};
};
