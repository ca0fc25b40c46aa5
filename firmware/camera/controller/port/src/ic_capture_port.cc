// The capture calls posted to each channel's capture filter, with the
// parameters where its command processor reads them.
#include "camera/ic_capture_port.h"

#include <cstddef>
#include <cstring>

#include "bsp/heap.h"
#include "camera/distortion_queries.h"
#include "camera/ic_filter_base.h"
#include "camera/ic_projector.h"
#include "camera/ic_replay.h"
#include "camera/ic_tof.h"
#include "camera/ic_windows.h"
#include "camera/tof_records.h"
#include "camera/image_sensor.h"
#include "camera/projector_records.h"

// The channel's capture, or the call goes on to the next port.
#define CAPTURE_OR_PASS(call)                    \
  CICFilterBase* const ic = CaptureGet(channel); \
  if (!ic) return CICBasePort::call

namespace {
// A call by name whose words the capture reads packed one after another,
// each of the size given (0: no more words).
struct sPackedCall {
  static constexpr unsigned kFields = 6;
  char const* name;
  uint32_t id;
  uint8_t sizes[kFields];
};
constexpr sPackedCall kPackedCalls[] = {
    // The projector's watchdog, its forced off and allowed on, the torch
    // path (on with its code, off), the vision raw-resize flag.
    {"ProjectorWDTSet", eCICCmdProjectorWDTSet, {4}},
    {"ProjectorForceOff", eCICCmdProjectorForceOff, {}},
    {"ProjectorAllowOn", eCICCmdProjectorAllowOn, {}},
    {"LEDTorchSet", eCICCmdLEDTorchSet, {4}},
    {"LEDTurnOff", eCICCmdLEDTurnOff, {}},
    {"VisionRawResizeEnable", eCICCmdVisionRawResizeEnable, {4}},
    // Video HDR on or off.
    {"VHDREnable", eCICCmdVHDREnable, {1}},
    // The channel controllers' values the capture keeps.
    {"StatsUseSlinForBLC", eCICCmdStatsUseSlinForBLC, {1}},
    {"AFStatConfig", eCICCmdAFStatConfig, {1}},
    {"SBSEnable", eCICCmdSBSEnable, {1}},
    {"ISPConfigured", eCICCmdISPConfigured, {1}},
    {"SensorBlackLevelUpdate", eCICCmdSensorBlackLevelUpdate, {2}},
    {"MultiCamFOVDeltaSet", eCICCmdMultiCamFOVDeltaSet, {2, 2}},
    {"CameraControlROISet", eCICCmdCameraControlROISet, {4, 4, 4, 4}},
    {"FSCLSizeSet", eCICCmdFSCLSizeSet, {4, 4, 4, 4, 2, 2}},
    // The projector's script (its size and address in the shared window)
    // and the strobe's LED type and its parameter.
    {"ProjectorScriptSet", eCICCmdProjectorScriptSet, {4, 4}},
    {"LEDParmsSet", eCICCmdLEDParmsSet, {2, 2}},
    // The flash chip's settings: its current limits (a kind and a value),
    // the total strobe override, the torch's colour mode (a mode and its
    // value), manual torch level, indicator, flashlight levels and the
    // temperature-status polling switch.
    {"LEDPreFlashCurrentSet", eCICCmdLEDPreFlashCurrentSet, {2, 2}},
    {"LEDMainFlashCurrentSet", eCICCmdLEDMainFlashCurrentSet, {2, 2}},
    {"LEDTorchCurrentSet", eCICCmdLEDTorchCurrentSet, {2, 2}},
    {"LEDFlashlightCurrentSet", eCICCmdLEDFlashlightCurrentSet, {2, 2}},
    {"LEDTotalStrobeOverrideSet", eCICCmdLEDTotalStrobeOverrideSet, {4, 4}},
    {"LEDTorchColorModeSet", eCICCmdLEDTorchColorModeSet, {2, 2}},
    {"LEDTorchManualSet", eCICCmdLEDTorchManualSet, {2}},
    {"LEDIndicatorSet", eCICCmdLEDIndicatorSet, {1, 1, 1}},
    {"LEDFlashlightSelectSet", eCICCmdLEDFlashlightSelectSet, {4}},
    {"StrobeNTCStatusGetEnable", eCICCmdStrobeNTCStatusGetEnable, {1}},
    // The focus device's settings: its limits and native limits (lower,
    // upper), step size and DAC limiting switch; the face detection's
    // image orientation and the preview stream the capture keeps.
    {"FocusLimitsSet", eCICCmdFocusLimitsSet, {2, 2}},
    {"NativeFocusLimitsSet", eCICCmdNativeFocusLimitsSet, {2, 2}},
    {"FocusStepSizeSet", eCICCmdFocusStepSizeSet, {2}},
    {"FocusDACLimitingEnable", eCICCmdFocusDACLimitingEnable, {1}},
    {"SetImageOrientation", eCICCmdSetImageOrientation, {4}},
    {"PreviewStreamSet", eCICCmdPreviewStreamSet, {4}},
    // The capture's set-up of its secondary (SIFR) frames' buffers.
    {"InitSifrBufferConfig", eCICCmdInitSifrBufferConfig, {}},
};
// A call whose capture command replies a failure word at 4 after its one
// value (of the size given): the word fails the call.
struct sCheckedCall {
  char const* name;
  uint32_t id;
  uint8_t size;
};
constexpr sCheckedCall kCheckedCalls[] = {
    {"ProjectorChangeOTPPage", eCICCmdProjectorChangeOTPPage, 4},
    {"ProjectorEnableTestMode", eCICCmdProjectorEnableTestMode, 1},
};
// The dual-stream controller's zoom record: its sequence number, the
// host's crop values, then the front end's crop, the back end's two, the
// three outputs' and the statistics window.
struct sDSZoomRecord {
  uint32_t sequence;
  uint16_t cropValues[2];
  sBTRect fesCrop, besCrop[2], outputCrop[3], statWindow;
};
static_assert(sizeof(sDSZoomRecord) == CICCapturePort::kZoomRecordSize, "the dual-stream controller's zoom record");
// The capture's camera calibration record: the controller's 32 bytes,
// then the size it was calibrated at and the capture's answer.
constexpr uint32_t kCalibrationRecord = 40;
}  // namespace

void CICCapturePort::CaptureSet(unsigned long channel, CICFilterBase* capture) {
  if (channel < kChannels) captures[channel] = capture;
}

int CICCapturePort::Done(unsigned long channel, char const* operation, unsigned int result,
                         std::initializer_list<uint64_t> values) {
  int const status = static_cast<int>(result);
  Served(channel, operation, values, status);
  return status;
}

int CICCapturePort::Post(CICFilterBase* capture, char const* operation, unsigned long channel, uint32_t id, bool apply,
                         void const* params, unsigned long length, std::initializer_list<uint64_t> values) {
  return Done(channel, operation, capture->Post(id, channel, apply ? 1 : 0, params, length), values);
}

unsigned int CICCapturePort::PostReply(CICFilterBase* capture, unsigned long channel, uint32_t id, void const* params,
                                       unsigned long length, unsigned long replyAt, void* reply,
                                       unsigned long replySize) {
  sCIOObjectCmd record;
  unsigned int const result = capture->Post(id, channel, 1, params, length, -1, &record);
  // A command not carried out has no reply: `reply` keeps what it held. One
  // the processor carried out holds its result in the record (a refusal may
  // still answer, a count for one); a post that failed left the word 0.
  if (result == 0 || record.msg.reserved == result)
    std::memcpy(reply, record.msg.cmd.args + CICCmdLayout::kParamsAt + replyAt, replySize);
  return result;
}

int CICCapturePort::HwInfoGet(unsigned long channel, sCICHwInfo* info, bool refresh) {
  CAPTURE_OR_PASS(HwInfoGet(channel, info, refresh));
  return Post(ic, "HwInfoGet", channel, eCICCmdHwInfoGet, true, &info, sizeof info);
}

int CICCapturePort::ConfigurationGet(unsigned long channel, int config, sCICConfigurationGet* out, int context) {
  CAPTURE_OR_PASS(ConfigurationGet(channel, config, out, context));
  // The configuration, the context (-1: the configuration itself), where
  // the description goes.
  struct {
    uint32_t index, context;
    sCICConfigurationGet* out;
  } const p{static_cast<uint32_t>(config), static_cast<uint32_t>(context), out};
  return Post(ic, "ConfigurationGet", channel, eCICCmdConfigurationGet, true, &p, sizeof p,
              {static_cast<uint32_t>(config)});
}

int CICCapturePort::SensorInfoGet(unsigned long channel, sCICSensorInfo* info) {
  CAPTURE_OR_PASS(SensorInfoGet(channel, info));
  return Post(ic, "SensorInfoGet", channel, eCICCmdSensorInfoGet, true, &info, sizeof info);
}

int CICCapturePort::InfoGet(unsigned long channel, sCICInfo* info) {
  CAPTURE_OR_PASS(InfoGet(channel, info));
  return Post(ic, "InfoGet", channel, eCICCmdInfoGet, true, &info, sizeof info);
}

int CICCapturePort::DeviceNVMGet(unsigned long channel, uint32_t device, uint8_t* data, uint32_t capacity,
                                 uint32_t* length) {
  CAPTURE_OR_PASS(DeviceNVMGet(channel, device, data, capacity, length));
  // The device at 0, the buffer at 8, the offset (0) at 16, the size at
  // 24; the capture replies the count read at 24.
  struct {
    uint32_t device, pad;
    uint8_t* buffer;
    uint64_t offset, size;
  } const p{device, 0, data, 0, capacity};
  uint64_t read = 0;
  unsigned int const result = PostReply(ic, channel, eCICCmdDeviceNVMGet, &p, sizeof p, 24, &read, sizeof read);
  if (length) *length = result == 0 && read <= capacity ? static_cast<uint32_t>(read) : 0;
  return Done(channel, "DeviceNVMGet", result, {device, capacity});
}

int CICCapturePort::ProjectorTemperatureGet(unsigned long channel, float temperatures[7]) {
  CAPTURE_OR_PASS(ProjectorTemperatureGet(channel, temperatures));
  // Where the reading goes at 0; nothing comes back on a refusal.
  sProjectorTemperature reading;
  sProjectorTemperature* const where = &reading;
  int const status =
      Post(ic, "ProjectorTemperatureGet", channel, eCICCmdProjectorTemperatureGet, true, &where, sizeof where);
  if (status == 0 && temperatures)
    for (int k = 0; k < 7; ++k) temperatures[k] = reading.value[k];
  return status;
}

int CICCapturePort::SensorDefectTableGet(unsigned long channel, uint32_t selector, uint32_t* count, uint8_t* list,
                                         uint32_t capacity) {
  CAPTURE_OR_PASS(SensorDefectTableGet(channel, selector, count, list, capacity));
  // The configuration at 0, no packed table (8), the room in records at
  // 16 (the count comes back there), the records at 24, no binning
  // correction (32).
  struct {
    uint32_t config, pad0;
    sCImageSensorStaticDefecTableInfo* info;
    uint32_t count, pad1;
    uint8_t* list;
    uint8_t binning;
  } p{selector, 0, nullptr, list ? capacity / static_cast<uint32_t>(sizeof(sCIspStaticDPCData)) : 0, 0, list, 0};
  static_assert(offsetof(decltype(p), count) == 16 && offsetof(decltype(p), list) == 24 &&
                offsetof(decltype(p), binning) == 32);
  uint32_t n = count ? *count : 0;
  unsigned int const result = PostReply(ic, channel, eCICCmdSensorDefectTableGet, &p, 33, 16, &n, sizeof n);
  if (count) *count = n;
  return Done(channel, "SensorDefectTableGet", result, {selector, list ? capacity : 0u, n});
}

int CICCapturePort::SensorPerModuleLSCInfoGet(unsigned long channel, uint8_t* columns, uint8_t* rows,
                                              uint16_t* bytes) {
  CAPTURE_OR_PASS(SensorPerModuleLSCInfoGet(channel, columns, rows, bytes));
  uint8_t c = 0, r = 0;
  uint16_t b = 0;
  struct {
    uint8_t *columns, *rows;
    uint16_t* bytes;
  } const p{&c, &r, &b};
  int const status = Post(ic, "SensorPerModuleLSCInfoGet", channel, eCICCmdSensorPerModuleLSCInfoGet, true, &p,
                          sizeof p);
  if (columns) *columns = c;
  if (rows) *rows = r;
  if (bytes) *bytes = b;
  return status;
}

namespace {
// The sensor's link-frequency queries the capture answers: by index (the
// index at 0, where the value goes at 8; the LPDP link's a u64) or the
// current selection and the counts (where the value goes at 0).
struct sFrequencyQuery {
  char const* name;
  uint32_t id;
  bool indexed, wide;
};
constexpr sFrequencyQuery kFrequencyQueries[] = {
    {"SensorMipiFrequencyGet", eCICCmdSensorMipiFrequencyGet, true, false},
    {"SensorChargePumpFrequencyGet", eCICCmdSensorChargePumpFrequencyGet, true, false},
    {"SensorPixFrequencyGet", eCICCmdSensorPixFrequencyGet, true, false},
    {"SensorLpdpFrequencyGet", eCICCmdSensorLpdpFrequencyGet, true, true},
    {"SensorCurrentMipiFreqGet", eCICCmdSensorCurrentMipiFreqGet, false, false},
    {"SensorCurrentMipiFrequencyTotalGet", eCICCmdSensorCurrentMipiFrequencyTotalGet, false, false},
    {"SensorCurrentChargePumpFreqGet", eCICCmdSensorCurrentChargePumpFreqGet, false, false},
    {"SensorCurrentChargePumpFrequencyTotalGet", eCICCmdSensorCurrentChargePumpFrequencyTotalGet, false, false},
    {"SensorCurrentAgileFreqArrayGet", eCICCmdSensorCurrentAgileFreqArrayGet, false, false},
    {"SensorAgileFreqArrayTotalGet", eCICCmdSensorAgileFreqArrayTotalGet, false, false},
    {"SensorCurrentPixFreqGet", eCICCmdSensorCurrentPixFreqGet, false, false},
};
}  // namespace

int CICCapturePort::SensorFrequencyGet(unsigned long channel, char const* operation, uint32_t index,
                                       uint64_t* value) {
  CICFilterBase* const ic = CaptureGet(channel);
  sFrequencyQuery const* query = nullptr;
  for (sFrequencyQuery const& q : kFrequencyQueries)
    if (operation && std::strcmp(operation, q.name) == 0) query = &q;
  if (!ic || !value || !query) return CICBasePort::SensorFrequencyGet(channel, operation, index, value);
  // The capture leaves the value as it is without a sensor: 0 then.
  uint64_t wide = 0;
  uint32_t word = 0;
  int status;
  if (query->indexed) {
    struct {
      uint32_t index, pad;
      void* out;
    } const p{index, 0, query->wide ? static_cast<void*>(&wide) : static_cast<void*>(&word)};
    status = Post(ic, operation, channel, query->id, true, &p, sizeof p, {index});
  } else {
    uint32_t* const where = &word;
    status = Post(ic, operation, channel, query->id, true, &where, sizeof where);
  }
  *value = query->wide ? wide : word;
  return status;
}

int CICCapturePort::SensorFrequencySet(unsigned long channel, char const* operation, uint32_t value) {
  CICFilterBase* const ic = CaptureGet(channel);
  bool const mipi = operation && std::strcmp(operation, "SensorMipiFreqSet") == 0;
  bool const pump = operation && std::strcmp(operation, "SensorChargePumpFreqSet") == 0;
  bool const pix = operation && std::strcmp(operation, "SensorPixFreqSet") == 0;
  if (!ic || (!mipi && !pump && !pix)) return CICBasePort::SensorFrequencySet(channel, operation, value);
  // The pixel clock's entry at 0, with no failure word.
  if (pix) return Post(ic, operation, channel, eCICCmdSensorPixFreqSet, true, &value, sizeof value, {value});
  // The entry or rate at 0; the capture replies its failure word at 4.
  uint32_t const p[2] = {value, 0};
  uint32_t failed = 1;
  unsigned int const result = PostReply(ic, channel, mipi ? eCICCmdSensorMipiFreqSet : eCICCmdSensorChargePumpFreqSet,
                                        p, sizeof p, 4, &failed, sizeof failed);
  return Done(channel, operation, result == 0 && failed ? static_cast<unsigned int>(CICFilterBase::kRefused) : result,
              {value});
}

int CICCapturePort::ConfigurationCurrentGet(unsigned long channel, unsigned int* config) {
  CAPTURE_OR_PASS(ConfigurationCurrentGet(channel, config));
  uint32_t* const where = config;
  return Post(ic, "ConfigurationCurrentGet", channel, eCICCmdConfigurationCurrentGet, true, &where, sizeof where);
}

int CICCapturePort::PropertyRead(unsigned long channel, uint32_t property, uint32_t* value) {
  CAPTURE_OR_PASS(PropertyRead(channel, property, value));
  return Done(channel, "PropertyRead", ic->PropertyRead(channel, property, value), {property});
}

uint32_t CICCapturePort::MetaDataSizeGet(unsigned long channel) {
  CAPTURE_OR_PASS(MetaDataSizeGet(channel));
  uint32_t size = 0;
  return Done(channel, "MetaDataSizeGet", ic->MetaDataSizeGet(channel, &size)) == 0 ? size : 0;
}

int CICCapturePort::ConfigurationSet(unsigned long channel, unsigned int config, bool apply) {
  CAPTURE_OR_PASS(ConfigurationSet(channel, config, apply));
  uint32_t const p = config;
  return Post(ic, "ConfigurationSet", channel, eCICCmdConfigurationSet, apply, &p, sizeof p, {config, apply});
}

int CICCapturePort::CaptureConfig(unsigned long channel, uint16_t width, uint16_t height, sBTRect const* crop,
                                  uint16_t outWidth, uint16_t outHeight, bool apply) {
  CAPTURE_OR_PASS(CaptureConfig(channel, width, height, crop, outWidth, outHeight, apply));
  return Done(channel, "CaptureConfig", ic->CaptureConfig(channel, width, height, crop, outWidth, outHeight, apply),
              {width, height, outWidth, outHeight, apply});
}

int CICCapturePort::StreamingModeSet(unsigned long channel, int mode, bool apply) {
  CAPTURE_OR_PASS(StreamingModeSet(channel, mode, apply));
  return Done(channel, "StreamingModeSet", ic->StreamingModeSet(channel, mode, apply),
              {static_cast<uint32_t>(mode), apply});
}

int CICCapturePort::RegisterBankOpModeSet(unsigned long channel, int mode) {
  CAPTURE_OR_PASS(RegisterBankOpModeSet(channel, mode));
  uint32_t const p = static_cast<uint32_t>(mode);
  return Post(ic, "RegisterBankOpModeSet", channel, eCICCmdRegisterBankOpModeSet, true, &p, sizeof p, {p});
}

int CICCapturePort::PropertyWrite(unsigned long channel, uint32_t property, uint32_t value) {
  CAPTURE_OR_PASS(PropertyWrite(channel, property, value));
  return Done(channel, "PropertyWrite", ic->PropertyWrite(channel, property, value), {property, value});
}

int CICCapturePort::CaptureStart(unsigned long channel) {
  CAPTURE_OR_PASS(CaptureStart(channel));
  return Done(channel, "CaptureStart", ic->CaptureStart(channel));
}

int CICCapturePort::StreamingStart(unsigned long channel) {
  CAPTURE_OR_PASS(StreamingStart(channel));
  return Done(channel, "StreamingStart", ic->StreamingStart(channel));
}

int CICCapturePort::PostStreamingStart(unsigned long channel) {
  CAPTURE_OR_PASS(PostStreamingStart(channel));
  return Done(channel, "PostStreamingStart", ic->PostStreamingStart(channel));
}

int CICCapturePort::CaptureStop(unsigned long channel, int timeout) {
  CAPTURE_OR_PASS(CaptureStop(channel, timeout));
  return Done(channel, "CaptureStop", ic->CaptureStop(channel, timeout),
              {static_cast<uint64_t>(static_cast<int64_t>(timeout))});
}

int CICCapturePort::SensorStreamingStandby(unsigned long channel, uint8_t on) {
  CAPTURE_OR_PASS(SensorStreamingStandby(channel, on));
  return Post(ic, "SensorStreamingStandby", channel, eCICCmdSensorStreamingStandby, true, &on, sizeof on, {on});
}

int CICCapturePort::WaitDeviceReady(unsigned long channel, uint32_t device) {
  CAPTURE_OR_PASS(WaitDeviceReady(channel, device));
  return Post(ic, "WaitDeviceReady", channel, eCICCmdWaitDeviceReady, true, &device, sizeof device, {device});
}

int CICCapturePort::SensorInstall(unsigned long channel, uint32_t sensor) {
  CAPTURE_OR_PASS(SensorInstall(channel, sensor));
  return Post(ic, "SensorInstall", channel, eCICCmdSensorInstall, true, &sensor, sizeof sensor, {sensor});
}

int CICCapturePort::SensorHdrRatioSet(unsigned long channel, uint16_t ratio) {
  CAPTURE_OR_PASS(SensorHdrRatioSet(channel, ratio));
  return Post(ic, "SensorHdrRatioSet", channel, eCICCmdSensorHdrRatioSet, true, &ratio, sizeof ratio, {ratio});
}

int CICCapturePort::Replay(unsigned long channel, char const* name, uint32_t count, bool loopBack, uint32_t option,
                           char const* second, CBuffer* raw, CBuffer* metadata) {
  CAPTURE_OR_PASS(Replay(channel, name, count, loopBack, option, second, raw, metadata));
  sICReplayCommand c{};
  c.file = name && name[0] ? name : nullptr;
  c.count = count;
  c.loop = loopBack ? 1 : 0;
  c.mode = option;
  c.meta = second && second[0] ? second : nullptr;
  c.hostMeta = metadata;
  c.raw = raw;
  return Post(ic, "Replay", channel, eCICCmdReplay, true, &c, sizeof c, {count, loopBack, option});
}

int CICCapturePort::ReplayPixelFormatGet(unsigned long channel, uint8_t* format, uint8_t* pack, uint8_t* compression,
                                         uint8_t* companding) {
  CAPTURE_OR_PASS(ReplayPixelFormatGet(channel, format, pack, compression, companding));
  uint32_t v[4] = {};
  uint32_t* const where[4] = {&v[0], &v[1], &v[2], &v[3]};
  int const status =
      Post(ic, "ReplayPixelFormatGet", channel, eCICCmdReplayPixelFormatGet, true, where, sizeof where);
  uint8_t* const out[4] = {format, pack, compression, companding};
  for (int k = 0; k < 4; ++k)
    if (out[k]) *out[k] = static_cast<uint8_t>(v[k]);
  return status;
}

int CICCapturePort::ReplaySifDMAEn(unsigned long channel, bool on) {
  CAPTURE_OR_PASS(ReplaySifDMAEn(channel, on));
  uint8_t const p = on ? 1 : 0;
  return Post(ic, "ReplaySifDMAEn", channel, eCICCmdReplaySifDMAEn, true, &p, sizeof p, {on});
}

int CICCapturePort::InitExposureTimeSet(unsigned long channel, unsigned int microseconds, bool apply) {
  CAPTURE_OR_PASS(InitExposureTimeSet(channel, microseconds, apply));
  uint32_t const p = microseconds;
  return Post(ic, "InitExposureTimeSet", channel, eCICCmdInitExposureTimeSet, apply, &p, sizeof p,
              {microseconds, apply});
}

int CICCapturePort::InitFrameRateSet(unsigned long channel, uint32_t rate) {
  CAPTURE_OR_PASS(InitFrameRateSet(channel, rate));
  return Post(ic, "InitFrameRateSet", channel, eCICCmdInitFrameRateSet, true, &rate, sizeof rate, {rate});
}

int CICCapturePort::WarmStartupSet(unsigned long channel, bool on, bool apply) {
  CAPTURE_OR_PASS(WarmStartupSet(channel, on, apply));
  uint8_t const p = on ? 1 : 0;
  return Post(ic, "WarmStartupSet", channel, eCICCmdWarmStartupSet, apply, &p, sizeof p, {on, apply});
}

int CICCapturePort::SetfileInfoSet(unsigned long channel, uint32_t a, uint32_t b) {
  CAPTURE_OR_PASS(SetfileInfoSet(channel, a, b));
  uint32_t const p[2] = {a, b};
  return Post(ic, "SetfileInfoSet", channel, eCICCmdSetfileInfoSet, true, p, sizeof p, {a, b});
}

int CICCapturePort::LSCTableSourceSet(unsigned long channel, uint8_t source) {
  CAPTURE_OR_PASS(LSCTableSourceSet(channel, source));
  return Post(ic, "LSCTableSourceSet", channel, eCICCmdLSCTableSourceSet, true, &source, sizeof source, {source});
}

int CICCapturePort::QudraFullResCaptureEnable(unsigned long channel, int mode) {
  CAPTURE_OR_PASS(QudraFullResCaptureEnable(channel, mode));
  uint32_t const p = static_cast<uint32_t>(mode);
  return Post(ic, "QudraFullResCaptureEnable", channel, eCICCmdQudraFullResCaptureEnable, true, &p, sizeof p, {p});
}

int CICCapturePort::QuadraFullResCaptureConfig(unsigned long channel, bool on) {
  CAPTURE_OR_PASS(QuadraFullResCaptureConfig(channel, on));
  uint8_t const p = on ? 1 : 0;
  return Post(ic, "QuadraFullResCaptureConfig", channel, eCICCmdQuadraFullResCaptureConfig, true, &p, sizeof p, {on});
}

int CICCapturePort::ManualExposureTimeSet(unsigned long channel, uint32_t microseconds, bool apply) {
  CAPTURE_OR_PASS(ManualExposureTimeSet(channel, microseconds, apply));
  return Post(ic, "ManualExposureTimeSet", channel, eCICCmdManualExposureTimeSet, apply, &microseconds,
              sizeof microseconds, {microseconds, apply});
}

int CICCapturePort::ManualExposureGainSet(unsigned long channel, uint32_t microseconds, uint16_t analog, uint16_t isp,
                                          uint16_t digital, uint32_t rate, uint32_t tag, bool apply) {
  CAPTURE_OR_PASS(ManualExposureGainSet(channel, microseconds, analog, isp, digital, rate, tag, apply));
  // Exposure at 0, the analog gain at 4, the sensor's digital gain at 6,
  // the ISP's at 8, the frame rate at 12, the tag as the pass-through
  // word at 16.
  struct {
    uint32_t microseconds;
    uint16_t analog, sensorDigital, ispDigital, pad;
    uint32_t rate, tag;
  } const p{microseconds, analog, digital, isp, 0, rate, tag};
  static_assert(offsetof(decltype(p), ispDigital) == 8 && offsetof(decltype(p), rate) == 12 &&
                    offsetof(decltype(p), tag) == 16,
                "the capture's command 92 layout");
  return Post(ic, "ManualExposureGainSet", channel, eCICCmdManualExposureGainSet, apply, &p, sizeof p,
              {microseconds, analog, isp, digital, rate, tag});
}

int CICCapturePort::ManualAnalogGainSet(unsigned long channel, uint16_t gain, bool apply) {
  CAPTURE_OR_PASS(ManualAnalogGainSet(channel, gain, apply));
  return Post(ic, "ManualAnalogGainSet", channel, eCICCmdManualAnalogGainSet, apply, &gain, sizeof gain, {gain, apply});
}

int CICCapturePort::ManualSensorDigitalGainSet(unsigned long channel, uint16_t gain, bool apply) {
  CAPTURE_OR_PASS(ManualSensorDigitalGainSet(channel, gain, apply));
  return Post(ic, "ManualSensorDigitalGainSet", channel, eCICCmdManualSensorDigitalGainSet, apply, &gain, sizeof gain,
              {gain, apply});
}

int CICCapturePort::ManualDigitalGainSet(unsigned long channel, uint16_t gain, bool apply) {
  CAPTURE_OR_PASS(ManualDigitalGainSet(channel, gain, apply));
  return Post(ic, "ManualDigitalGainSet", channel, eCICCmdManualDigitalGainSet, apply, &gain, sizeof gain,
              {gain, apply});
}

int CICCapturePort::ManualFrameRateSet(unsigned long channel, uint16_t rate, int mode, bool apply) {
  CAPTURE_OR_PASS(ManualFrameRateSet(channel, rate, mode, apply));
  // The rate (8.8), then the mode word at 4.
  struct {
    uint16_t rate;
    uint32_t mode;
  } const p{rate, static_cast<uint32_t>(mode)};
  return Post(ic, "ManualFrameRateSet", channel, eCICCmdManualFrameRateSet, apply, &p, sizeof p,
              {rate, static_cast<uint32_t>(mode), apply});
}

int CICCapturePort::TestPatternConfig(unsigned long channel, uint16_t a, uint16_t pattern, bool apply) {
  CAPTURE_OR_PASS(TestPatternConfig(channel, a, pattern, apply));
  // The enable, then the pattern.
  uint16_t const p[2] = {a, pattern};
  return Post(ic, "TestPatternConfig", channel, eCICCmdTestPatternConfig, apply, p, sizeof p, {a, pattern, apply});
}

int CICCapturePort::SensorPublicKey(unsigned long channel, bool read, uint8_t* key, uint32_t* keyLength,
                                    uint64_t value, uint8_t* extra, uint32_t extraLength) {
  CAPTURE_OR_PASS(SensorPublicKey(channel, read, key, keyLength, value, extra, extraLength));
  // Where the capture reads them: the value at 0, the direction at 8, the
  // key, its length and the extra bytes by pointer from 16, their count
  // at 40. (The values passed on name no key byte.)
  struct {
    uint64_t value;
    uint8_t get;
    uint8_t* key;
    uint32_t* keyLength;
    uint8_t* extra;
    uint32_t extraLength;
  } const p{value, static_cast<uint8_t>(read ? 1 : 0), key, keyLength, extra, extraLength};
  static_assert(offsetof(decltype(p), key) == 16 && offsetof(decltype(p), extraLength) == 40);
  return Post(ic, "SensorPublicKey", channel, eCICCmdSensorPublicKey, true, &p, 44, {read, extraLength});
}

bool CICCapturePort::ProjectorCall(CICFilterBase* ic, unsigned long channel, char const* operation,
                                   int32_t const* args, unsigned count, uint32_t* out, unsigned outCount,
                                   uint8_t const* block, uint32_t blockSize, int* status) {
  auto is = [operation](char const* name) { return std::strcmp(operation, name) == 0; };
  auto word = [&](unsigned k) { return args && k < count ? static_cast<uint32_t>(args[k]) : 0u; };
  if (is("ProjectorLUTSet")) {
    // One mode-table entry and its repeat count, copied into the record.
    if (!block || blockSize < sizeof(ProjectorMode)) return false;
    struct {
      ProjectorMode mode;
      uint32_t repeat;
    } p;
    std::memcpy(&p.mode, block, sizeof p.mode);
    p.repeat = word(0);
    *status = Post(ic, operation, channel, eCICCmdProjectorLUTSet, true, &p, sizeof p, {p.mode.entry, p.repeat});
    return true;
  }
  if (is("ProjectorSequenceSet")) {
    // 64 mode indexes then 64 repeat counts; the capture reads them before
    // the post returns.
    uint16_t steps[2 * CICProjector::kPatternSteps];
    if (!block || blockSize < sizeof steps) return false;
    std::memcpy(steps, block, sizeof steps);
    uint16_t const* const where = steps;
    *status = Post(ic, operation, channel, eCICCmdProjectorSequenceSet, true, &where, sizeof where, {steps[0]});
    return true;
  }
  if (is("ProjectorSpecGet")) {
    ProjectorSpec rating;
    ProjectorSpec* const where = &rating;
    *status = Post(ic, operation, channel, eCICCmdProjectorSpecGet, true, &where, sizeof where);
    if (*status == 0 && out) std::memcpy(out, &rating, outCount * 4 < sizeof rating ? outCount * 4 : sizeof rating);
    return true;
  }
  if (is("ProjectorUsageGet")) {
    uint32_t usage[12] = {};
    uint32_t* const where = usage;
    *status = Post(ic, operation, channel, eCICCmdProjectorUsageGet, true, &where, sizeof where);
    if (out) std::memcpy(out, usage, outCount < 12 ? outCount * 4 : sizeof usage);
    return true;
  }
  return false;
}

bool CICCapturePort::TofCall(CICFilterBase* ic, unsigned long channel, char const* operation, int32_t const* args,
                             unsigned count, uint8_t const* block, uint32_t blockSize, int* status) {
  auto is = [operation](char const* name) { return std::strcmp(operation, name) == 0; };
  auto word = [&](unsigned k) { return args && k < count ? static_cast<uint32_t>(args[k]) : 0u; };
  // The host's records are copied out of its payload; the capture reads
  // them before the post returns. A payload too short for its records is
  // refused before anything is posted.
  constexpr uint32_t kBank = sizeof(sCIspTofBankCommandParams), kFrame = sizeof(sCIspTofFrameConfig);
  if (is("TofPreloadFrameSet") || is("TofFrameSet")) {
    sCIspTofBankCommandParams bank;
    // The frame's 2 KiB from the framework heap, not the caller's stack.
    auto* frame = static_cast<sCIspTofFrameConfig*>(block && blockSize >= kBank + kFrame ? _yombleMalloc(kFrame) : nullptr);
    if (!frame) {
      *status = static_cast<int>(CICFilterBase::kRefused);
      return true;
    }
    std::memcpy(&bank, block, kBank);
    std::memcpy(frame, block + kBank, kFrame);
    struct sFrameParams {
      sCIspTofBankCommandParams const* bank;
      sCIspTofFrameConfig const* frame;
      uint32_t id;
    } const p{&bank, frame, word(0)};
    // A preload takes the two pointers only, a frame its id as well.
    bool const preload = is("TofPreloadFrameSet");
    *status = Post(ic, operation, channel, preload ? eCICCmdTofPreloadFrameSet : eCICCmdTofFrameSet, true, &p,
                   preload ? offsetof(sFrameParams, id) : sizeof p, {bank.bank, p.id});
    _yombleFree(frame);
    return true;
  }
  if (is("TofOffsetFrameSet")) {
    // The bank, the spot shift, the pair bytes and the global
    // configuration one after the other; the id and the flags as values.
    constexpr uint32_t kShift = sizeof(sCIspTofBankXyShiftParams), kPair = 2, kGlobal = sCIspTofGlobalConfig::kSize;
    if (!block || blockSize < kBank + kShift + kPair + kGlobal) {
      *status = static_cast<int>(CICFilterBase::kRefused);
      return true;
    }
    sCIspTofBankCommandParams bank;
    sCIspTofBankXyShiftParams shift;
    uint8_t pair[kPair];
    sCIspTofGlobalConfig global;
    std::memcpy(&bank, block, kBank);
    std::memcpy(&shift, block + kBank, kShift);
    std::memcpy(pair, block + kBank + kShift, kPair);
    std::memcpy(&global, block + kBank + kShift + kPair, kGlobal);
    struct {
      sCIspTofBankCommandParams const* bank;
      sCIspTofBankXyShiftParams const* shift;
      uint8_t const* pair;
      sCIspTofGlobalConfig const* global;
      uint32_t id, flags;
    } const p{&bank, &shift, pair, &global, word(0), word(1)};
    *status = Post(ic, operation, channel, eCICCmdTofOffsetFrameSet, true, &p, sizeof p, {p.id, p.flags});
    return true;
  }
  if (is("TofFrameSequenceSet")) {
    sCIspTofFrameSequences seqs;
    if (!block || blockSize < sizeof seqs) {
      *status = static_cast<int>(CICFilterBase::kRefused);
      return true;
    }
    std::memcpy(&seqs, block, sizeof seqs);
    sCIspTofFrameSequences const* const where = &seqs;
    *status = Post(ic, operation, channel, eCICCmdTofFrameSequenceSet, true, &where, sizeof where, {seqs.count});
    return true;
  }
  if (is("TofComplianceModeSet")) {
    struct {
      uint32_t mode;
      uint8_t oneShot;
    } const p{word(0), static_cast<uint8_t>(word(1) != 0)};
    *status = Post(ic, operation, channel, eCICCmdTofComplianceModeSet, true, &p, 5, {p.mode, p.oneShot});
    return true;
  }
  if (is("TofBuiltinSequenceSet")) {
    uint32_t const p[5] = {word(0), word(1), word(2), word(3), word(4)};
    *status = Post(ic, operation, channel, eCICCmdTofBuiltinSequenceSet, true, p, sizeof p, {p[0], p[4]});
    return true;
  }
  return false;
}

bool CICCapturePort::StatusLedCall(CICFilterBase* ic, unsigned long channel, char const* operation,
                                   int32_t const* args, unsigned count, uint32_t* out, unsigned outCount,
                                   int* status) {
  auto word = [&](unsigned k) { return args && k < count ? static_cast<uint32_t>(args[k]) : 0u; };
  if (std::strcmp(operation, "StatusLEDBrightnessManSet") == 0) {
    uint16_t const brightness = static_cast<uint16_t>(word(0));
    *status = Post(ic, operation, channel, eCICCmdStatusLEDBrightnessManSet, true, &brightness, sizeof brightness,
                   {brightness});
    return true;
  }
  if (std::strcmp(operation, "StatusLEDBrightnessManGet") == 0) {
    // The brightness comes back through the pointer; it stays 0 when nothing
    // answers it, and a command not carried out leaves `out` alone.
    uint16_t brightness = 0;
    uint16_t* const where = &brightness;
    *status = Post(ic, operation, channel, eCICCmdStatusLEDBrightnessManGet, true, &where, sizeof where);
    if (*status == 0 && out && outCount) out[0] = brightness;
    return true;
  }
  if (std::strcmp(operation, "StatusLEDDebugSet") == 0) {
    // The byte at 0, the two values at 2 and 4.
    struct {
      uint8_t a, pad;
      uint16_t b, c;
    } const p{static_cast<uint8_t>(word(0)), 0, static_cast<uint16_t>(word(1)), static_cast<uint16_t>(word(2))};
    static_assert(sizeof p == 6);
    *status = Post(ic, operation, channel, eCICCmdStatusLEDDebugSet, true, &p, sizeof p, {p.a, p.b, p.c});
    return true;
  }
  return false;
}

int CICCapturePort::Call(unsigned long channel, char const* operation, int32_t const* args, unsigned count,
                         uint32_t* out, unsigned outCount, uint8_t const* block, uint32_t blockSize) {
  CICFilterBase* const ic = CaptureGet(channel);
  // The sensor's boot sequence the host loaded (its size and its address
  // in the shared window), where the capture reads them.
  // A device of the channel reset (0 the sensor, 1 the focus device, 2 the
  // strobe).
  if (ic && operation && std::strcmp(operation, "DeviceReset") == 0 && args && count >= 1) {
    uint32_t const device = static_cast<uint32_t>(args[0]);
    return Post(ic, operation, channel, eCICCmdDeviceReset, true, &device, sizeof device, {device});
  }
  if (ic && operation && std::strcmp(operation, "SensorSecureBootSequenceSet") == 0 && args && count >= 2) {
    uint32_t const p[2] = {static_cast<uint32_t>(args[0]), static_cast<uint32_t>(args[1])};
    return Post(ic, operation, channel, eCICCmdSensorSecureBootSequenceSet, true, p, sizeof p, {p[0], p[1]});
  }
  // The flash chip's readings: its fault flags (a byte) and the torch's
  // two LED currents (two u16, mA), each into one word of `out`.
  bool const flags = operation && std::strcmp(operation, "StrobeNTCStatusGet") == 0;
  if (ic && operation && (flags || std::strcmp(operation, "LEDTorchCurrentsGet") == 0)) {
    uint32_t p[2] = {};
    uint8_t reply[4] = {};
    uint32_t const id = flags ? eCICCmdStrobeNTCStatusGet : eCICCmdLEDTorchCurrentsGet;
    unsigned int const result = PostReply(ic, channel, id, p, sizeof p, 0, reply, sizeof reply);
    if (result == 0 && out && outCount >= 1)
      out[0] = flags ? reply[0] : static_cast<uint32_t>(reply[0] | reply[1] << 8);
    if (result == 0 && !flags && out && outCount >= 2) out[1] = static_cast<uint32_t>(reply[2] | reply[3] << 8);
    return Done(channel, operation, result);
  }
  if (ic && operation) {
    int status = 0;
    if (ControllerCall(ic, channel, operation, args, count, block, blockSize, &status)) return status;
    if (StatusLedCall(ic, channel, operation, args, count, out, outCount, &status)) return status;
    if (FocusCall(ic, channel, operation, args, count, out, outCount, &status)) return status;
    if (TofCall(ic, channel, operation, args, count, block, blockSize, &status)) return status;
    if (ProjectorCall(ic, channel, operation, args, count, out, outCount, block, blockSize, &status)) return status;
  }
  constexpr unsigned kInfoWords = sizeof(sCICCmdDistortionInfo) / 4;
  if (!ic || !operation || std::strcmp(operation, "DistortionInfoGet") != 0 || !out || outCount < kInfoWords)
    return CICBasePort::Call(channel, operation, args, count, out, outCount, block, blockSize);
  sCICCmdDistortionInfo info;
  std::memcpy(&info, out, sizeof info);
  sCICCmdDistortionInfo* const where = &info;
  int const status = Post(ic, "DistortionInfoGet", channel, eCICCmdDistortionInfoGet, true, &where, sizeof where);
  std::memcpy(out, &info, sizeof info);
  return status;
}

int CICCapturePort::DistortionDataGet(unsigned long channel, uint8_t* calibration, uint8_t* parameters,
                                      uint8_t* extended) {
  CAPTURE_OR_PASS(DistortionDataGet(channel, calibration, parameters, extended));
  sCICCmdDistortionData const areas{calibration, sizeof(sDistortionCalData), extended, sizeof(sExtBaseCalData),
                                    parameters,  kDistortionParamsSize};
  sCICCmdDistortionData const* const where = &areas;
  return Post(ic, "DistortionDataGet", channel, eCICCmdDistortionDataGet, true, &where, sizeof where);
}

bool CICCapturePort::FocusCall(CICFilterBase* ic, unsigned long channel, char const* operation, int32_t const* args,
                               unsigned count, uint32_t* out, unsigned outCount, int* status) {
  auto is = [operation](char const* name) { return std::strcmp(operation, name) == 0; };
  auto word = [&](unsigned k) { return args && k < count ? static_cast<uint32_t>(args[k]) : 0u; };
  // The focus enable (on, a value) and the gravity override (on, z): the
  // switch at 0, the value at 2; the enable's failure word (1: the device
  // does not take it) comes back at 4, into out[0].
  bool const enable = is("FocusEnable");
  if (enable || is("FocusGravityZOverride")) {
    if (count < 2) {
      *status = Done(channel, operation, CICFilterBase::kRefused, {count});
      return true;
    }
    struct {
      uint8_t on, pad;
      uint16_t value;
      uint32_t failed;
    } p{static_cast<uint8_t>(word(0) != 0), 0, static_cast<uint16_t>(word(1)), 0};
    static_assert(sizeof p == 8);
    if (!enable) {
      *status = Post(ic, operation, channel, eCICCmdFocusGravityZOverride, true, &p, 4, {word(0), word(1)});
      return true;
    }
    uint32_t failed = 1;
    unsigned int const result = PostReply(ic, channel, eCICCmdFocusEnable, &p, sizeof p, 4, &failed, sizeof failed);
    if (out && outCount >= 1) out[0] = result == 0 ? failed : 1u;
    *status = Done(channel, operation, result, {word(0), word(1)});
    return true;
  }
  // The native limits and the DAC's units, each a u16 the capture writes
  // where the pointers at 0, 8 and 16 say, into out[0..2].
  if (is("NativeFocusLimitsGet")) {
    uint16_t v[3] = {};
    uint16_t* const where[3] = {&v[0], &v[1], &v[2]};
    *status = Post(ic, operation, channel, eCICCmdNativeFocusLimitsGet, true, where, sizeof where);
    for (unsigned k = 0; out && k < outCount && k < 3; ++k) out[k] = v[k];
    return true;
  }
  // The module memory's banks and sections, into the caller's 12 words.
  if (is("NVStorageInfoGet")) {
    sCICNVStorageInfo info{};
    sCICNVStorageInfo* const where = &info;
    if (!out || outCount * 4 < sizeof info) {
      *status = Done(channel, operation, CICFilterBase::kRefused, {outCount});
      return true;
    }
    *status = Post(ic, operation, channel, eCICCmdNVStorageInfoGet, true, &where, sizeof where);
    if (*status == 0) std::memcpy(out, &info, sizeof info);
    return true;
  }
  return false;
}

bool CICCapturePort::ControllerCall(CICFilterBase* ic, unsigned long channel, char const* operation,
                                    int32_t const* args, unsigned count, uint8_t const* block, uint32_t blockSize,
                                    int* status) {
  auto is = [operation](char const* name) { return std::strcmp(operation, name) == 0; };
  auto word = [&](unsigned k) { return args && k < count ? static_cast<uint32_t>(args[k]) : 0u; };
  if (is("CaptureStart")) {
    *status = CaptureStart(channel);
    return true;
  }
  // The camera's part in the host's multi-camera session: the filter's own
  // flag, as the power flag; refused by a capture with no camera of a pair.
  if (is("MultiCamSessionSet")) {
    bool const kept = count >= 1 && ic->MultiCamSessionSet(word(0) != 0);
    *status = Done(channel, operation, kept ? 0 : CICFilterBase::kRefused, {word(0)});
    return true;
  }
  // The power flag and the DMA report are the filter's own, not commands.
  if (is("PoweredSet")) {
    if (count >= 1) ic->SensorPoweredSet(word(0) != 0);
    *status = Done(channel, operation, count >= 1 ? 0 : CICFilterBase::kRefused, {word(0)});
    return true;
  }
  if (is("DMAInfo")) {
    ic->DMAInfo(channel);
    *status = Done(channel, operation, 0);
    return true;
  }
  if (is("Zoom1xFESCropSet")) {
    sBTRect crop;
    if (!block || blockSize != sizeof crop) {
      *status = Done(channel, operation, CICFilterBase::kRefused);
      return true;
    }
    std::memcpy(&crop, block, sizeof crop);
    *status = Post(ic, operation, channel, eCICCmdZoom1xFESCropSet, true, &crop, sizeof crop,
                   {crop.x, crop.y, crop.width, crop.height});
    return true;
  }
  if (RecordCall(ic, channel, operation, args, count, block, blockSize, status)) return true;
  for (sCheckedCall const& k : kCheckedCalls) {
    if (!is(k.name)) continue;
    // The value at 0; the capture replies its failure word at 4.
    uint32_t p[2] = {k.size == 1 ? word(0) & 0xFFu : word(0), 0};
    uint32_t failed = 1;
    unsigned int const result =
        count < 1 ? static_cast<unsigned int>(CICFilterBase::kRefused)
                  : PostReply(ic, channel, k.id, p, sizeof p, 4, &failed, sizeof failed);
    *status = Done(channel, operation,
                   result == 0 && failed ? static_cast<unsigned int>(CICFilterBase::kRefused) : result, {word(0)});
    return true;
  }
  for (sPackedCall const& k : kPackedCalls) {
    if (!is(k.name)) continue;
    uint8_t p[sPackedCall::kFields * 4] = {};
    unsigned long at = 0;
    unsigned fields = 0;
    for (; fields < sPackedCall::kFields && k.sizes[fields]; ++fields)
      for (unsigned b = 0; b < k.sizes[fields]; ++b) p[at++] = static_cast<uint8_t>(word(fields) >> (8 * b));
    // A call short of the words its command reads is refused unposted.
    *status = count < fields ? Done(channel, operation, CICFilterBase::kRefused, {count})
                             : Post(ic, operation, channel, k.id, true, at ? p : nullptr, at, {word(0)});
    return true;
  }
  return false;
}

int CICCapturePort::HighFPSAFConfig(unsigned long channel, bool on) {
  CAPTURE_OR_PASS(HighFPSAFConfig(channel, on));
  uint16_t const p = on ? 1 : 0;
  return Post(ic, "HighFPSAFConfig", channel, eCICCmdHighFPSAFConfig, true, &p, sizeof p, {on});
}

int CICCapturePort::HighFPSAFRestoreAEEnable(unsigned long channel, bool restore) {
  CAPTURE_OR_PASS(HighFPSAFRestoreAEEnable(channel, restore));
  uint8_t const p = restore ? 1 : 0;
  return Post(ic, "HighFPSAFRestoreAEEnable", channel, eCICCmdHighFPSAFRestoreAEEnable, true, &p, sizeof p,
              {restore});
}

int CICCapturePort::NativeFocusLimitsSet(unsigned long channel, uint16_t lower, uint16_t upper, bool apply) {
  CAPTURE_OR_PASS(NativeFocusLimitsSet(channel, lower, upper, apply));
  uint16_t const p[2] = {lower, upper};
  return Post(ic, "NativeFocusLimitsSet", channel, eCICCmdNativeFocusLimitsSet, apply, p, sizeof p, {lower, upper});
}

int CICCapturePort::PreviewScalerSet(unsigned long channel, uint8_t scaler) {
  CAPTURE_OR_PASS(PreviewScalerSet(channel, scaler));
  return Post(ic, "PreviewScalerSet", channel, eCICCmdPreviewScalerSet, true, &scaler, sizeof scaler, {scaler});
}

int CICCapturePort::ProcWindowSizeSet(unsigned long channel, int window, sBTRect const* rect, sRectSize const* size) {
  CAPTURE_OR_PASS(ProcWindowSizeSet(channel, window, rect, size));
  // The window at 0, where its rectangle and size are at 8 and 16 (the
  // capture's size in words); a window the capture lacks is refused.
  sICWindowSize const words{size ? size->width : 0u, size ? size->height : 0u};
  struct {
    uint32_t window, pad;
    sBTRect const* rect;
    sICWindowSize const* size;
  } const p{static_cast<uint32_t>(window), 0, rect, size ? &words : nullptr};
  return Post(ic, "ProcWindowSizeSet", channel, eCICCmdProcWindowSizeSet, true, &p, sizeof p,
              {static_cast<uint32_t>(window)});
}

int CICCapturePort::SensorTemperatureGet(unsigned long channel, int16_t* temperature) {
  CAPTURE_OR_PASS(SensorTemperatureGet(channel, temperature));
  uint16_t reading = 0;
  uint16_t* const where = &reading;
  int const status =
      Post(ic, "SensorTemperatureGet", channel, eCICCmdSensorTemperatureGet, true, &where, sizeof where);
  if (status == 0 && temperature) *temperature = static_cast<int16_t>(reading);
  return status;
}

int CICCapturePort::SensorBinningModeSupportGet(unsigned long channel, unsigned int config) {
  CAPTURE_OR_PASS(SensorBinningModeSupportGet(channel, config));
  // The configuration at 0, where the mask goes at 8.
  uint32_t mask = 0;
  struct {
    uint32_t config, pad;
    uint32_t* mask;
  } const p{config, 0, &mask};
  int const status = Post(ic, "SensorBinningModeSupportGet", channel, eCICCmdSensorBinningModeSupportGet, true, &p,
                          sizeof p, {config});
  return status == 0 ? static_cast<int>(mask) : 0;
}

int CICCapturePort::ISOBaseGet(unsigned long channel, unsigned int config) {
  CAPTURE_OR_PASS(ISOBaseGet(channel, config));
  // The configuration at 0; the capture replies the base at 4.
  uint32_t const p[2] = {config, 0};
  uint32_t base = 0;
  unsigned int const result = PostReply(ic, channel, eCICCmdISOBaseGet, p, sizeof p, 4, &base, sizeof base);
  return Done(channel, "ISOBaseGet", result, {config}) == 0 ? static_cast<int>(base) : 0;
}

uint32_t CICCapturePort::FrameTimeGet(unsigned long channel) {
  CAPTURE_OR_PASS(FrameTimeGet(channel));
  CImageSensor const* sensor = ic->ImageSensorGet();
  float const us = sensor ? sensor->FrameTimeGet() : 0.0f;
  uint32_t const frame = !(us > 0.0f) ? 0u : us >= 4294967040.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(us);
  Done(channel, "FrameTimeGet", 0, {frame});
  return frame;
}

int CICCapturePort::SensorDataRateGet(unsigned long channel, uint64_t* rate) {
  CAPTURE_OR_PASS(SensorDataRateGet(channel, rate));
  CImageSensor* const sensor = ic->ImageSensorGet();
  sCImageSensorConfig const* const first = sensor ? sensor->ConfigGet(0) : nullptr;
  if (!rate || !first) return Done(channel, "SensorDataRateGet", CICFilterBase::kRefused);
  uint64_t const link = sensor->InterfaceType() != 0 ? sensor->LpdpFreqGet(0) : sensor->MipiFreqGet(0);
  *rate = link * (uint64_t{first->chipWord} + 1);
  return Done(channel, "SensorDataRateGet", 0);
}

int CICCapturePort::DoFlash(unsigned long channel, sCICFlashParam const* flash) {
  CAPTURE_OR_PASS(DoFlash(channel, flash));
  if (!flash) return Done(channel, "DoFlash", CICFilterBase::kRefused);
  // The request as it is, the capture's status word after it (from 0): a
  // busy flash machine's -1 fails the call.
  struct {
    sCICFlashParam request;
    int32_t status;
  } const p{*flash, 0};
  static_assert(offsetof(decltype(p), status) == 28, "the capture's status word of command 36");
  int32_t word = 0;
  unsigned int const result =
      PostReply(ic, channel, eCICCmdDoFlash, &p, sizeof p, offsetof(decltype(p), status), &word, sizeof word);
  return Done(channel, "DoFlash", result | static_cast<uint32_t>(word), {flash->group, flash->afFlag, flash->oisMode});
}

bool CICCapturePort::DevAccessAllowed(unsigned long channel, uint32_t address) {
  CAPTURE_OR_PASS(DevAccessAllowed(channel, address));
  // The address at 0, where the capture's answer goes at 8.
  bool allowed = false;
  struct {
    uint32_t address, pad;
    bool* allowed;
  } const p{address, 0, &allowed};
  return Post(ic, "DevAccessAllowed", channel, eCICCmdDevAccessAllowed, true, &p, sizeof p, {address}) == 0 && allowed;
}

int CICCapturePort::PostByte(CICFilterBase* capture, char const* operation, unsigned long channel, uint32_t id,
                             uint8_t value, unsigned long bytes) {
  return Post(capture, operation, channel, id, true, bytes ? &value : nullptr, bytes, {value});
}

int CICCapturePort::SensorBLCUpdateSuspend(unsigned long channel) {
  CAPTURE_OR_PASS(SensorBLCUpdateSuspend(channel));
  return PostByte(ic, "SensorBLCUpdateSuspend", channel, eCICCmdSensorBLCUpdateSuspend, 0, 0);
}

int CICCapturePort::SensorBLCUpdateResume(unsigned long channel) {
  CAPTURE_OR_PASS(SensorBLCUpdateResume(channel));
  return PostByte(ic, "SensorBLCUpdateResume", channel, eCICCmdSensorBLCUpdateResume, 0, 0);
}

int CICCapturePort::DynamicBLCEnable(unsigned long channel, bool on) {
  CAPTURE_OR_PASS(DynamicBLCEnable(channel, on));
  return PostByte(ic, "DynamicBLCEnable", channel, eCICCmdDynamicBLCEnable, on);
}

int CICCapturePort::DynamicBLCConfig(unsigned long channel, bool on, uint8_t setting) {
  CAPTURE_OR_PASS(DynamicBLCConfig(channel, on, setting));
  // The mode at 0, the averaging length at 1.
  uint8_t const p[2] = {static_cast<uint8_t>(on ? 1 : 0), setting};
  return Post(ic, "DynamicBLCConfig", channel, eCICCmdDynamicBLCConfig, true, p, sizeof p, {on, setting});
}

int CICCapturePort::SensorBLCReadEnable(unsigned long channel, bool on) {
  CAPTURE_OR_PASS(SensorBLCReadEnable(channel, on));
  return PostByte(ic, "SensorBLCReadEnable", channel, eCICCmdSensorBLCReadEnable, on);
}

int CICCapturePort::SensorPowerOnCmd(unsigned long channel) {
  CAPTURE_OR_PASS(SensorPowerOnCmd(channel));
  return PostByte(ic, "SensorPowerOnCmd", channel, eCICCmdSensorPowerOnCmd, 0, 0);
}

int CICCapturePort::SensorPowerOffCmd(unsigned long channel) {
  CAPTURE_OR_PASS(SensorPowerOffCmd(channel));
  return PostByte(ic, "SensorPowerOffCmd", channel, eCICCmdSensorPowerOffCmd, 0, 0);
}

int CICCapturePort::SensorBinningModeSet(unsigned long channel, uint32_t type) {
  CAPTURE_OR_PASS(SensorBinningModeSet(channel, type));
  return Post(ic, "SensorBinningModeSet", channel, eCICCmdSensorBinningModeSet, true, &type, sizeof type, {type});
}

int CICCapturePort::SensorEnableSideband(unsigned long channel, uint8_t value, int mode) {
  CAPTURE_OR_PASS(SensorEnableSideband(channel, value, mode));
  return PostByte(ic, "SensorEnableSideband", channel, eCICCmdSensorEnableSideband, value);
}

int CICCapturePort::SensorHsOutputLevelSet(unsigned long channel, uint16_t level) {
  CAPTURE_OR_PASS(SensorHsOutputLevelSet(channel, level));
  // The level at 0; the capture replies its failure word at 4.
  struct {
    uint16_t level, pad;
    uint32_t failed;
  } const p{level, 0, 0};
  uint32_t failed = 1;
  unsigned int const result =
      PostReply(ic, channel, eCICCmdSensorHsOutputLevelSet, &p, sizeof p, 4, &failed, sizeof failed);
  return Done(channel, "SensorHsOutputLevelSet",
              result == 0 && failed ? static_cast<unsigned int>(CICFilterBase::kRefused) : result, {level});
}

int CICCapturePort::SensorCustomSettingsSet(unsigned long channel, uint16_t count, uint8_t const* addresses,
                                            uint8_t const* values) {
  CAPTURE_OR_PASS(SensorCustomSettingsSet(channel, count, addresses, values));
  // The count at 0, the 16-bit addresses and the values by pointer at 8
  // and 16.
  struct {
    uint16_t count, pad[3];
    uint8_t const* addresses;
    uint8_t const* values;
  } const p{count, {}, addresses, values};
  return Post(ic, "SensorCustomSettingsSet", channel, eCICCmdSensorCustomSettingsSet, true, &p, sizeof p, {count});
}

int CICCapturePort::CreateNewConfig(unsigned long channel, uint8_t a, uint16_t b, uint16_t c, uint16_t d,
                                    uint16_t e) {
  CAPTURE_OR_PASS(CreateNewConfig(channel, a, b, c, d, e));
  struct {
    uint8_t a, pad;
    uint16_t b, c, d, e;
  } const p{a, 0, b, c, d, e};
  static_assert(sizeof p == 10, "the new configuration's parameters");
  return Post(ic, "CreateNewConfig", channel, eCICCmdCreateNewConfig, true, &p, sizeof p, {a, b, c, d, e});
}

int CICCapturePort::SensorInterfaceConfig(unsigned long channel, uint8_t format, uint8_t pack, uint8_t compression,
                                          uint8_t companding) {
  CAPTURE_OR_PASS(SensorInterfaceConfig(channel, format, pack, compression, companding));
  // The format, the pack type and the compand type (none without
  // companding, else 1 for format 1 and 2 for the others) as words, the
  // compression flag at 12.
  uint32_t const compand = !companding ? 0u : format == 1 ? 1u : 2u;
  struct {
    uint32_t format, pack, compand;
    uint8_t compression;
  } const p{format, pack, compand, static_cast<uint8_t>(compression ? 1 : 0)};
  return Post(ic, "SensorInterfaceConfig", channel, eCICCmdSensorInterfaceConfig, true, &p, sizeof p,
              {format, pack, compression, companding});
}

int CICCapturePort::MetaDataNVMEnable(unsigned long channel, bool on) {
  CAPTURE_OR_PASS(MetaDataNVMEnable(channel, on));
  return PostByte(ic, "MetaDataNVMEnable", channel, eCICCmdMetaDataNVMEnable, on);
}

int CICCapturePort::DeviceNVMReload(unsigned long channel, uint32_t device, uint64_t a, uint64_t b) {
  CAPTURE_OR_PASS(DeviceNVMReload(channel, device, a, b));
  // The device at 0, the offset and size at 8 and 16.
  struct {
    uint32_t device, pad;
    uint64_t offset, size;
  } const p{device, 0, a, b};
  return Post(ic, "DeviceNVMReload", channel, eCICCmdDeviceNVMReload, true, &p, sizeof p, {device, a, b});
}

int CICCapturePort::SensorFPDCGet(unsigned long channel, uint8_t* record, uint32_t length) {
  CAPTURE_OR_PASS(SensorFPDCGet(channel, record, length));
  if (!record || length < sizeof(sCIspCmdChSensorFPDCGet)) return Done(channel, "SensorFPDCGet", CICFilterBase::kRefused, {length});
  return Post(ic, "SensorFPDCGet", channel, eCICCmdSensorFPDCGet, true, &record, sizeof record, {length});
}

int CICCapturePort::SensorPerModuleLSCGet(unsigned long channel, uint8_t* valid, uint8_t* data, float* x, float* y) {
  CAPTURE_OR_PASS(SensorPerModuleLSCGet(channel, valid, data, x, y));
  // The check's flag, the grid and the node positions across and down, at 0,
  // 8, 16 and 24, as the sensor takes them.
  void* const p[4] = {valid, data, x, y};
  return Post(ic, "SensorPerModuleLSCGet", channel, eCICCmdSensorPerModuleLSCGet, true, p, sizeof p);
}

int CICCapturePort::ErrorCountGet(unsigned long channel, uint16_t source, uint32_t* count) {
  CAPTURE_OR_PASS(ErrorCountGet(channel, source, count));
  // The source at 0, the count's place at 8.
  struct {
    uint32_t source, pad;
    uint32_t* count;
  } const p{source, 0, count};
  return Post(ic, "ErrorCountGet", channel, eCICCmdErrorCountGet, true, &p, sizeof p, {source});
}

int CICCapturePort::SensorCurrentAgileFreqArraySet(unsigned long channel, uint8_t const* record, uint32_t length) {
  CAPTURE_OR_PASS(SensorCurrentAgileFreqArraySet(channel, record, length));
  constexpr uint32_t kArrayAt = 20;
  uint32_t index = 0, count = 0;
  if (record && length >= kArrayAt) {
    std::memcpy(&index, record + 12, sizeof index);
    std::memcpy(&count, record + 16, sizeof count);
  }
  if (!record || length < kArrayAt || count > (length - kArrayAt) / 4)
    return Done(channel, "SensorCurrentAgileFreqArraySet", CICFilterBase::kRefused, {length});
  // The entry and count at 0 and 4, the array by pointer at 8; the
  // capture replies its failure word at 16.
  struct {
    uint32_t index, count;
    uint8_t const* array;
    uint32_t failed;
  } const p{index, count, record + kArrayAt, 0};
  uint32_t failed = 1;
  unsigned int const result =
      PostReply(ic, channel, eCICCmdSensorCurrentAgileFreqArraySet, &p, sizeof p, 16, &failed, sizeof failed);
  return Done(channel, "SensorCurrentAgileFreqArraySet",
              result == 0 && failed ? static_cast<unsigned int>(CICFilterBase::kRefused) : result, {index, count});
}

int CICCapturePort::ISOChareterizationSet(unsigned long channel, uint32_t index, uint32_t a, uint32_t b) {
  CAPTURE_OR_PASS(ISOChareterizationSet(channel, index, a, b));
  // The row (a byte) at 0, its two words at 4 and 8; a row past the
  // capture's is refused by it.
  uint32_t const p[3] = {index > 0xFF ? 0xFFu : index, a, b};
  return Post(ic, "ISOChareterizationSet", channel, eCICCmdISOChareterizationSet, true, p, sizeof p, {index, a, b});
}

int CICCapturePort::CaptureNow(unsigned long channel, uint32_t options) {
  CAPTURE_OR_PASS(CaptureNow(channel, options));
  return Post(ic, "CaptureNow", channel, eCICCmdCaptureNow, true, &options, sizeof options, {options});
}

int CICCapturePort::CapturePrepare(unsigned long channel, int mode) {
  CAPTURE_OR_PASS(CapturePrepare(channel, mode));
  uint32_t const type = static_cast<uint32_t>(mode);
  return Post(ic, "CapturePrepare", channel, eCICCmdCapturePrepare, true, &type, sizeof type, {type});
}

int CICCapturePort::FocusConfigGet(unsigned long channel, sCICFocusConfig* config) {
  CAPTURE_OR_PASS(FocusConfigGet(channel, config));
  return Post(ic, "FocusConfigGet", channel, eCICCmdFocusConfigGet, true, &config, sizeof config);
}

int CICCapturePort::FocusSoftLandingConfigSet(unsigned long channel, sCICFocusSoftLandingConfig const* config) {
  CAPTURE_OR_PASS(FocusSoftLandingConfigSet(channel, config));
  // The host's three words as the capture reads them.
  if (!config) return Done(channel, "FocusSoftLandingConfigSet", CICFilterBase::kRefused);
  return Post(ic, "FocusSoftLandingConfigSet", channel, eCICCmdFocusSoftLandingConfigSet, true, config->words,
              sizeof config->words, {config->words[0]});
}

int CICCapturePort::FocusSoftLandingConfigGet(unsigned long channel, sCICFocusSoftLandingConfig* config) {
  CAPTURE_OR_PASS(FocusSoftLandingConfigGet(channel, config));
  uint32_t* const where = config ? config->words : nullptr;
  return Post(ic, "FocusSoftLandingConfigGet", channel, eCICCmdFocusSoftLandingConfigGet, true, &where, sizeof where);
}

int CICCapturePort::CameraAlignmentCalSet(unsigned long channel, uint8_t const* data, uint32_t size) {
  CAPTURE_OR_PASS(CameraAlignmentCalSet(channel, data, size));
  constexpr uint32_t kAlignmentRecord = 31;
  if (!data || size < kAlignmentRecord) return Done(channel, "CameraAlignmentCalSet", CICFilterBase::kRefused, {size});
  return Post(ic, "CameraAlignmentCalSet", channel, eCICCmdCameraAlignmentCalSet, true, &data, sizeof data, {size});
}

int CICCapturePort::CameraOisVideoExtendedStroke(unsigned long channel, bool on) {
  CAPTURE_OR_PASS(CameraOisVideoExtendedStroke(channel, on));
  return PostByte(ic, "CameraOisVideoExtendedStroke", channel, eCICCmdCameraOisVideoExtendedStroke, on);
}

int CICCapturePort::LEDPerModuleCalibDataSet(unsigned long channel, uint8_t const* data, uint32_t size) {
  CAPTURE_OR_PASS(LEDPerModuleCalibDataSet(channel, data, size));
  // The data by pointer at 0, its size at 8.
  struct {
    uint8_t const* data;
    uint64_t size;
  } const p{data, size};
  return Post(ic, "LEDPerModuleCalibDataSet", channel, eCICCmdLEDPerModuleCalibDataSet, true, &p, sizeof p, {size});
}

int CICCapturePort::ProjectorSerialNumSet(unsigned long channel, int index, uint8_t const* data, uint32_t size) {
  CAPTURE_OR_PASS(ProjectorSerialNumSet(channel, index, data, size));
  // The serial number's 16 bytes in the record.
  uint8_t serial[16];
  if (!data || size < sizeof serial) return Done(channel, "ProjectorSerialNumSet", CICFilterBase::kRefused, {size});
  std::memcpy(serial, data, sizeof serial);
  return Post(ic, "ProjectorSerialNumSet", channel, eCICCmdProjectorSerialNumSet, true, serial, sizeof serial, {size});
}

bool CICCapturePort::ZoomParamOf(uint8_t const* record, uint32_t size, sICZoomParam* zoom) {
  sDSZoomRecord z;
  if (!record || !zoom || size != sizeof z) return false;
  std::memcpy(&z, record, sizeof z);
  *zoom = sICZoomParam{};
  zoom->flags[0] = 1;
  zoom->flags[8] = 1;
  zoom->rectA = z.fesCrop;
  std::memcpy(zoom->state, z.cropValues, sizeof zoom->state);
  zoom->zoomValue = z.sequence;
  return true;
}

bool CICCapturePort::RecordCall(CICFilterBase* ic, unsigned long channel, char const* operation, int32_t const* args,
                                unsigned count, uint8_t const* block, uint32_t blockSize, int* status) {
  auto is = [operation](char const* name) { return std::strcmp(operation, name) == 0; };
  auto word = [&](unsigned k) { return args && k < count ? static_cast<uint32_t>(args[k]) : 0u; };
  auto refused = [&] {
    *status = Done(channel, operation, CICFilterBase::kRefused, {blockSize});
    return true;
  };
  if (is("ZoomUpdate")) {
    // The controller's front-end crop is the capture's rectangle A (the
    // read-out follows it), its crop values the zoom state and its sequence
    // the zoom value, applied at the capture's next frame.
    sICZoomParam zoom;
    if (!ZoomParamOf(block, blockSize, &zoom)) return refused();
    sICZoomParam const* const where = &zoom;
    *status = Post(ic, operation, channel, eCICCmdZoomUpdate, true, &where, sizeof where,
                   {zoom.rectA.x, zoom.rectA.y, zoom.rectA.width, zoom.rectA.height});
    return true;
  }
  if (is("SensorChareterizationSet")) {
    // The sensor mode's low byte is the characterisation row the capture's
    // command reads back (its 16 bytes at 4); the noise model's words are
    // the controller's. A row past the capture's is refused.
    if (count < 1) return refused();
    struct {
      uint8_t row, pad[3];
      uint8_t block[16];
    } const p{static_cast<uint8_t>(word(0)), {}, {}};
    uint8_t block[16];
    *status = Done(channel, operation,
                   PostReply(ic, channel, eCICCmdSensorChareterizationSet, &p, sizeof p, 4, block, sizeof block),
                   {word(0)});
    return true;
  }
  if (is("StreamingModeGet")) {
    // The mode as the call's answer; all ones when the capture refuses.
    uint32_t mode = 0;
    uint32_t* const where = &mode;
    int const result = Post(ic, operation, channel, eCICCmdStreamingModeGet, true, &where, sizeof where);
    *status = result == 0 ? static_cast<int>(mode) : -1;
    return true;
  }
  if (is("UBCaptureFramePropertySet")) {
    // The frame properties of the next capture, one byte each, then (where
    // the block holds them) a white-balance entry of two bytes each.
    if (count < 1 || word(0) > CICFilterBase::kFramePropertiesMax || (word(0) && (!block || blockSize < word(0))))
      return refused();
    auto const* bytes = static_cast<uint8_t const*>(block);
    sAWBReflowParam const* awb =
        word(0) && blockSize >= word(0) * (1 + sizeof(sAWBReflowParam))
            ? reinterpret_cast<sAWBReflowParam const*>(bytes + word(0))
            : nullptr;
    *status = Done(channel, operation,
                   ic->UBCaptureFramePropertySet(channel, bytes, awb, static_cast<uint8_t>(word(0))), {word(0)});
    return true;
  }
  if (is("VantrelParamsSet")) {
    // Up to 32 bytes of parameters, then their length at 32.
    struct {
      uint8_t params[32];
      uint32_t length;
    } p{};
    if (count < 1 || !block || !blockSize) return refused();
    uint32_t const n = blockSize < sizeof p.params ? blockSize : static_cast<uint32_t>(sizeof p.params);
    std::memcpy(p.params, block, n);
    p.length = word(0) < n ? word(0) : n;
    *status = Post(ic, operation, channel, eCICCmdVantrelParamsSet, true, &p, sizeof p, {p.length});
    return true;
  }
  if (is("CameraCalibrationDataSet")) {
    uint8_t record[kCalibrationRecord] = {};
    if (!block || blockSize < 32 || blockSize > sizeof record) return refused();
    std::memcpy(record, block, blockSize);
    *status = Post(ic, operation, channel, eCICCmdCameraCalibrationDataSet, true, record, sizeof record, {blockSize});
    return true;
  }
  if (is("ManualExposureGainProjectorSet")) {
    // As the exposure and gains at once (exposure, analog, ISP and digital
    // gains, rate, tag, apply), the projector's mode by pointer at 24: the
    // capture copies it before the post returns.
    if (count < 7 || !block || blockSize < sizeof(ProjectorMode)) return refused();
    ProjectorMode mode;
    std::memcpy(&mode, block, sizeof mode);
    struct {
      uint32_t microseconds;
      uint16_t analog, sensorDigital, ispDigital, pad;
      uint32_t rate, tag;
      ProjectorMode const* mode;
    } const p{word(0), static_cast<uint16_t>(word(1)), static_cast<uint16_t>(word(3)), static_cast<uint16_t>(word(2)),
              0, word(4), word(5), &mode};
    static_assert(offsetof(decltype(p), mode) == 24, "the capture's command 93 layout");
    *status = Post(ic, operation, channel, eCICCmdManualExposureGainProjectorSet, word(6) != 0, &p, sizeof p,
                   {word(0), word(1), word(2), word(3), word(4)});
    return true;
  }
  return false;
}
