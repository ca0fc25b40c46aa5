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
#include "camera/tof_records.h"
#include "camera/image_sensor.h"
#include "camera/projector_records.h"

// The channel's capture, or the call goes on to the next port.
#define CAPTURE_OR_PASS(call)                    \
  CICFilterBase* const ic = CaptureGet(channel); \
  if (!ic) return CICBasePort::call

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
  sCIOObjectCmd record;
  unsigned int const result = ic->Post(eCICCmdDeviceNVMGet, channel, 1, &p, sizeof p, -1, &record);
  uint64_t read = 0;
  std::memcpy(&read, record.msg.cmd.args + CICCmdLayout::kParamsAt + 24, sizeof read);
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
  sCIOObjectCmd record;
  unsigned int const result = ic->Post(eCICCmdSensorDefectTableGet, channel, 1, &p, 33, -1, &record);
  uint32_t n = 0;
  std::memcpy(&n, record.msg.cmd.args + CICCmdLayout::kParamsAt + 16, sizeof n);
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

int CICCapturePort::SensorFrequencyGet(unsigned long channel, char const* operation, uint32_t index,
                                       uint64_t* value) {
  CICFilterBase* const ic = CaptureGet(channel);
  bool const mipi = operation && std::strcmp(operation, "SensorMipiFrequencyGet") == 0;
  bool const pump = operation && std::strcmp(operation, "SensorChargePumpFrequencyGet") == 0;
  if (!ic || !value || (!mipi && !pump)) return CICBasePort::SensorFrequencyGet(channel, operation, index, value);
  // The entry at 0, where the rate goes at 8.
  uint32_t rate = 0;
  struct {
    uint32_t index, pad;
    uint32_t* out;
  } const p{index, 0, &rate};
  int const status = Post(ic, operation, channel, mipi ? eCICCmdSensorMipiFrequencyGet : eCICCmdSensorChargePumpFrequencyGet,
                          true, &p, sizeof p, {index});
  *value = rate;
  return status;
}

int CICCapturePort::SensorFrequencySet(unsigned long channel, char const* operation, uint32_t value) {
  CICFilterBase* const ic = CaptureGet(channel);
  bool const mipi = operation && std::strcmp(operation, "SensorMipiFreqSet") == 0;
  bool const pump = operation && std::strcmp(operation, "SensorChargePumpFreqSet") == 0;
  if (!ic || (!mipi && !pump)) return CICBasePort::SensorFrequencySet(channel, operation, value);
  // The entry or rate at 0; the capture replies its failure word at 4.
  uint32_t const p[2] = {value, 0};
  sCIOObjectCmd record;
  unsigned int const result =
      ic->Post(mipi ? eCICCmdSensorMipiFreqSet : eCICCmdSensorChargePumpFreqSet, channel, 1, p, sizeof p, -1, &record);
  uint32_t failed = 1;
  std::memcpy(&failed, record.msg.cmd.args + CICCmdLayout::kParamsAt + 4, sizeof failed);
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
  // The switches: the projector's watchdog, its forced off and allowed on,
  // the torch path (on with its code, off), the vision raw-resize flag.
  struct sSwitch {
    char const* name;
    uint32_t id;
    bool word;
  };
  static constexpr sSwitch kSwitches[] = {
      {"ProjectorWDTSet", eCICCmdProjectorWDTSet, true}, {"ProjectorForceOff", eCICCmdProjectorForceOff, false},
      {"ProjectorAllowOn", eCICCmdProjectorAllowOn, false}, {"LEDTorchSet", eCICCmdLEDTorchSet, true},
      {"LEDTurnOff", eCICCmdLEDTurnOff, false}, {"VisionRawResizeEnable", eCICCmdVisionRawResizeEnable, true}};
  for (sSwitch const& k : kSwitches) {
    if (!is(k.name)) continue;
    uint32_t const value = word(0);
    *status = Post(ic, operation, channel, k.id, true, k.word ? &value : nullptr, k.word ? sizeof value : 0,
                   {value});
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
    // answers it.
    uint16_t brightness = 0;
    uint16_t* const where = &brightness;
    *status = Post(ic, operation, channel, eCICCmdStatusLEDBrightnessManGet, true, &where, sizeof where);
    if (out && outCount) out[0] = brightness;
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
  if (ic && operation) {
    int status = 0;
    if (StatusLedCall(ic, channel, operation, args, count, out, outCount, &status)) return status;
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
