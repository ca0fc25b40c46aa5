// Fake of the channels' image capture: each call recorded, results
// scripted, hardware information and configurations from Capture's tables.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "camera/fakes/capture.h"
#include "camera/fakes/recorder.h"
#include "camera/ic_capture_port.h"
#include "camera/flow_filters.h"
#include "camera/frame_meta.h"
#include "camera/system_utilities.h"
#include "camera/tm_types.h"
#include "camera/dummy_sensor.h"
#include "camera/festat_filter.h"
#include "camera/ic_meta_buffers.h"
#include "camera/ic_meta_sections.h"
#include "yomble/rtxc/filter.h"
#include "rtxc/rtxc.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/task_pool.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/pipe.h"
#include "yomble/logger.h"

using camera::fakes::Arg;
using camera::fakes::Capture;
using camera::fakes::CaptureRecorder;
using camera::fakes::Recorder;

sCICHwInfo Capture::hwInfo[kChannels];
sCICConfigurationGet Capture::configs[kChannels][kConfigs];
sCICConfigurationGet Capture::contexts[kChannels][5];
sCICSensorInfo Capture::sensorInfo[kChannels];
sCICInfo Capture::info[kChannels];
uint32_t Capture::frameTime[kChannels];
uint64_t Capture::dataRate[kChannels];
unsigned int Capture::current[kChannels];
bool Capture::stream = false;
int16_t Capture::temperature[kChannels];
uint8_t Capture::key[CICBase::kPublicKeyMax];
uint32_t Capture::keyLength;
uint8_t Capture::keyExtra[8];
uint8_t Capture::nvm[256];
uint32_t Capture::nvmLength;
uint32_t Capture::defects;
Capture::sLscGrid Capture::lscGrid;
uint64_t Capture::framesSent[kChannels];
uint64_t Capture::framesSkipped[kChannels];

// Built on first use, so it exists in time for the static initialiser below, whatever order the
// program's other globals are constructed in.
CaptureRecorder& CaptureRecorder::Instance() {
  static CaptureRecorder recorder;
  return recorder;
}

namespace {
// The recorder answers the capture calls from the start.
struct sRecorderInstall {
  sRecorderInstall() { CICBase::PortSet(&CaptureRecorder::Instance()); }
} gRecorderInstall;
}  // namespace

// Puts the scripted tables and counters back to their defaults. The switches `stream` and `echo`
// and the registered `filters` are left as they are, and a stream already running goes on with its
// own frame numbers.
void Capture::Reset() {
  for (unsigned long c = 0; c < kChannels; ++c) {
    hwInfo[c] = sCICHwInfo{};
    for (auto& config : configs[c]) config = sCICConfigurationGet{};
    for (auto& context : contexts[c]) context = sCICConfigurationGet{};
    sensorInfo[c] = sCICSensorInfo{};
    info[c] = sCICInfo{};
    frameTime[c] = 0;
    dataRate[c] = 0;
    current[c] = 0;
    temperature[c] = 0;
  }
  std::memset(key, 0, sizeof key);
  std::memset(keyExtra, 0, sizeof keyExtra);
  std::memset(nvm, 0, sizeof nvm);
  keyLength = nvmLength = defects = 0;
  lscGrid = {};
  // The sent count is also the number given to the next single frame in StreamingStart, so after a
  // reset those frames start again at 0.
  for (unsigned long c = 0; c < kChannels; ++c) framesSent[c] = framesSkipped[c] = 0;
}

namespace {

// The common path of the recorded calls: log the call under "CICBase::", echo it if asked, then
// take the scripted result. Each call uses up one queued result of that name, so a method must
// come through here once per call.
int Called(char const* operation, std::vector<std::string> const& arguments) {
  std::string const name = std::string("CICBase::") + operation;
  Recorder::Instance().Call(name, arguments);
  if (Capture::echo) {
    std::string line = std::string("CIC: ") + operation + "(";
    for (size_t k = 0; k < arguments.size(); ++k) line += (k ? ", " : "") + arguments[k];
    // The text goes through "%s" because arguments may hold names handed in by a caller, as in
    // Replay; a percent sign there must not be read as a format.
    CLogger::Print("%s)\n", line.c_str());
  }
  return static_cast<int>(Recorder::Instance().Result(name));
}

std::string Flag(bool on) { return on ? "true" : "false"; }
// Property ids as the tables give them.
std::string Id(uint32_t id) {
  char text[16];
  // Hex at any size, unlike Arg, which shows small numbers in decimal: property 18 is logged as
  // 0x12. The longest text, "0x" with eight digits, fits the buffer.
  std::snprintf(text, sizeof text, "0x%x", id);
  return text;
}

}  // namespace

// The record is filled whatever result was scripted, so a test can pair a failure with data. A
// channel out of range is still logged, but the caller's record is left untouched. The other table
// getters follow the same pattern.
int CaptureRecorder::HwInfoGet(unsigned long c, sCICHwInfo* info, bool refresh) {
  int const result = Called("HwInfoGet", {Arg(c), Flag(refresh)});
  if (info && c < Capture::kChannels) *info = Capture::hwInfo[c];
  return result;
}

// Only recorded: `Capture::current` does not follow, so a test that wants ConfigurationCurrentGet
// to report the new configuration sets it itself.
int CaptureRecorder::ConfigurationSet(unsigned long c, unsigned int config, bool apply) {
  return Called("ConfigurationSet", {Arg(c), Arg(config), Flag(apply)});
}

// A context of 1 to 4 takes precedence over the configuration: (config 3, context 2) answers
// contexts[c][2], while (config 3, context 0) answers configs[c][3]. When neither is in range
// `out` keeps what it held.
int CaptureRecorder::ConfigurationGet(unsigned long c, int config, sCICConfigurationGet* out, int context) {
  // Negative values are widened with their sign, so -1 reaches Arg as the largest 64-bit number
  // and appears in the log in hex.
  int const result = Called("ConfigurationGet", {Arg(c), Arg(static_cast<uint64_t>(config)),
                                                 Arg(static_cast<uint64_t>(static_cast<int64_t>(context)))});
  if (!out || c >= Capture::kChannels) return result;
  if (context >= 1 && context <= 4)
    *out = Capture::contexts[c][context];
  else if (config >= 0 && static_cast<unsigned long>(config) < Capture::kConfigs)
    *out = Capture::configs[c][config];
  return result;
}

int CaptureRecorder::CaptureConfig(unsigned long c, uint16_t width, uint16_t height, sBTRect const* crop, uint16_t outWidth,
                           uint16_t outHeight, bool apply) {
  // A missing crop is logged as a default rectangle, so the log does not tell a null pointer from
  // a rectangle with those values.
  sBTRect const r = crop ? *crop : sBTRect{};
  return Called("CaptureConfig", {Arg(c), Arg(width), Arg(height), Arg(r.x), Arg(r.y), Arg(r.width), Arg(r.height),
                                  Arg(outWidth), Arg(outHeight), Flag(apply)});
}

int CaptureRecorder::QudraFullResCaptureEnable(unsigned long c, int mode) {
  return Called("QudraFullResCaptureEnable", {Arg(c), Arg(static_cast<uint64_t>(mode))});
}
int CaptureRecorder::InitExposureTimeSet(unsigned long c, unsigned int us, bool apply) {
  return Called("InitExposureTimeSet", {Arg(c), Arg(us), Flag(apply)});
}
int CaptureRecorder::HighFPSAFConfig(unsigned long c, bool on) { return Called("HighFPSAFConfig", {Arg(c), Flag(on)}); }
int CaptureRecorder::FocusConfigGet(unsigned long c, sCICFocusConfig* config) {
  int const result = Called("FocusConfigGet", {Arg(c)});
  // Each field has a script of its own, taken only when there is a record to fill; a call with
  // null leaves the queued values for the next one. Values are cut to 16 bits, so a scripted
  // 0x10005 arrives as 5.
  if (config) {
    Recorder& r = Recorder::Instance();
    config->position = static_cast<uint16_t>(r.Result("CICBase::FocusConfigGet.value"));
    config->lowerLimit = static_cast<uint16_t>(r.Result("CICBase::FocusConfigGet.lower"));
    config->upperLimit = static_cast<uint16_t>(r.Result("CICBase::FocusConfigGet.upper"));
    config->stepSize = static_cast<uint16_t>(r.Result("CICBase::FocusConfigGet.step"));
    config->dacPosition = static_cast<uint16_t>(r.Result("CICBase::FocusConfigGet.dac"));
  }
  return result;
}
// Serves operations that have no method of their own; the caller gives the name. Arguments are
// logged as signed decimals, so channel 2 with -5 and 7 reads "(2, -5, 7)". Of a data block only
// the size is logged. Output k is the script "CICBase::<operation>.out<k>", taken once per call.
int CaptureRecorder::Call(unsigned long c, char const* operation, int32_t const* args, unsigned count, uint32_t* out,
                  unsigned outCount, uint8_t const*, uint32_t blockSize) {
  std::vector<std::string> arguments{Arg(c)};
  for (unsigned k = 0; args && k < count; ++k) arguments.push_back(std::to_string(args[k]));
  if (blockSize) arguments.push_back("block " + std::to_string(blockSize));
  int const result = Called(operation, arguments);
  for (unsigned k = 0; out && k < outCount; ++k)
    out[k] = static_cast<uint32_t>(
        Recorder::Instance().Result(std::string("CICBase::") + operation + ".out" + std::to_string(k)));
  return result;
}
int CaptureRecorder::DistortionDataGet(unsigned long c, uint8_t* calibration, uint8_t* parameters, uint8_t* extended) {
  int const result = Called("DistortionDataGet", {Arg(c)});
  // The versions as scripted; the calibration's efl (the third double).
  Recorder& r = Recorder::Instance();
  // All three scripts are taken even for pointers that are null, so queued versions stay in step
  // with the number of calls.
  uint32_t const versions[3] = {static_cast<uint32_t>(r.Result("CICBase::DistortionDataGet.cal")),
                                static_cast<uint32_t>(r.Result("CICBase::DistortionDataGet.params")),
                                static_cast<uint32_t>(r.Result("CICBase::DistortionDataGet.ext"))};
  if (calibration) {
    std::memcpy(calibration, &versions[0], 4);
    double const efl = 4.25;
    // The third double lies behind the 4-byte version and two 8-byte doubles, at byte 20, so the
    // calibration buffer must hold at least 28 bytes. The copy goes through memcpy because that
    // offset is not a multiple of eight.
    std::memcpy(calibration + 4 + 16, &efl, 8);
  }
  if (parameters) std::memcpy(parameters, &versions[1], 4);
  if (extended) std::memcpy(extended, &versions[2], 4);
  return result;
}
int CaptureRecorder::LSCTableSourceSet(unsigned long c, uint8_t source) {
  return Called("LSCTableSourceSet", {Arg(c), Arg(source)});
}
int CaptureRecorder::PowerSupplyInfoGet(unsigned long c, sCICPowerSupplyInfo* info) {
  // `selector` is an input: it is read for the log before the rest of the record is filled, and is
  // not changed.
  int const result = Called("PowerSupplyInfoGet", {Arg(c), Arg(info ? info->selector : 0)});
  // Scripted in thousandths.
  for (int k = 0; info && k < 4; ++k) {
    Recorder& r = Recorder::Instance();
    // The script holds unsigned words; going through int64_t first lets a test give negative
    // values. A scripted -1500 comes back as -1.5, where a direct conversion to float would make
    // it a huge positive number.
    info->temperatures[k] =
        static_cast<float>(static_cast<int64_t>(r.Result("CICBase::PowerSupplyInfoGet.t" + std::to_string(k)))) / 1000.0f;
    info->voltages[k] =
        static_cast<float>(static_cast<int64_t>(r.Result("CICBase::PowerSupplyInfoGet.v" + std::to_string(k)))) / 1000.0f;
  }
  if (info) info->state = static_cast<uint8_t>(Recorder::Instance().Result("CICBase::PowerSupplyInfoGet.state"));
  return result;
}
int CaptureRecorder::ProjectorTemperatureGet(unsigned long c, float t[7]) {
  // Takes seven scripts, ".t0" to ".t6": 36500 gives 36.5 degrees. With a null array none of them
  // is used up.
  int const result = Called("ProjectorTemperatureGet", {Arg(c)});
  // Scripted in thousandths of a degree.
  for (int k = 0; t && k < 7; ++k)
    t[k] = static_cast<float>(static_cast<int64_t>(Recorder::Instance().Result(
               "CICBase::ProjectorTemperatureGet.t" + std::to_string(k)))) / 1000.0f;
  return result;
}
int CaptureRecorder::FocusSoftLandingConfigSet(unsigned long c, sCICFocusSoftLandingConfig const* config) {
  sCICFocusSoftLandingConfig const v = config ? *config : sCICFocusSoftLandingConfig{};
  return Called("FocusSoftLandingConfigSet", {Arg(c), Arg(v.words[0]), Arg(v.words[1]), Arg(v.words[2])});
}
int CaptureRecorder::FocusSoftLandingConfigGet(unsigned long c, sCICFocusSoftLandingConfig* config) {
  int const result = Called("FocusSoftLandingConfigGet", {Arg(c)});
  for (uint32_t k = 0; config && k < 3; ++k)
    config->words[k] =
        static_cast<uint32_t>(Recorder::Instance().Result("CICBase::FocusSoftLandingConfigGet.word" + std::to_string(k)));
  return result;
}
int CaptureRecorder::HighFPSAFRestoreAEEnable(unsigned long c, bool restore) {
  return Called("HighFPSAFRestoreAEEnable", {Arg(c), Flag(restore)});
}
int CaptureRecorder::NativeFocusLimitsSet(unsigned long c, uint16_t lower, uint16_t upper, bool apply) {
  return Called("NativeFocusLimitsSet", {Arg(c), Arg(lower), Arg(upper), Flag(apply)});
}
int CaptureRecorder::PreviewScalerSet(unsigned long c, uint8_t scaler) {
  return Called("PreviewScalerSet", {Arg(c), Arg(scaler)});
}
int CaptureRecorder::StreamingModeSet(unsigned long c, int mode, bool apply) {
  return Called("StreamingModeSet", {Arg(c), Arg(static_cast<uint64_t>(mode)), Flag(apply)});
}
int CaptureRecorder::ProcWindowSizeSet(unsigned long c, int window, sBTRect const* rect, sRectSize const* size) {
  sBTRect const r = rect ? *rect : sBTRect{};
  sRectSize const s = size ? *size : sRectSize{};
  return Called("ProcWindowSizeSet", {Arg(c), Arg(static_cast<uint64_t>(window)), Arg(r.x), Arg(r.y), Arg(r.width),
                                      Arg(r.height), Arg(s.width), Arg(s.height)});
}
int CaptureRecorder::SetfileInfoSet(unsigned long c, uint32_t a, uint32_t b) {
  return Called("SetfileInfoSet", {Arg(c), Arg(a), Arg(b)});
}
int CaptureRecorder::PropertyWrite(unsigned long c, uint32_t property, uint32_t value) {
  return Called("PropertyWrite", {Arg(c), Id(property), Arg(value)});
}
// One ".value" script answers reads of every property on every channel. A value given to
// PropertyWrite is not kept, so it is not read back here.
int CaptureRecorder::PropertyRead(unsigned long c, uint32_t property, uint32_t* value) {
  std::string const name = "CICBase::PropertyRead";
  int const result = Called("PropertyRead", {Arg(c), Id(property)});
  if (value) *value = static_cast<uint32_t>(Recorder::Instance().Result(name + ".value"));
  return result;
}

int CaptureRecorder::SensorInfoGet(unsigned long c, sCICSensorInfo* info) {
  int const result = Called("SensorInfoGet", {Arg(c)});
  if (info && c < Capture::kChannels) *info = Capture::sensorInfo[c];
  return result;
}
int CaptureRecorder::InfoGet(unsigned long c, sCICInfo* info) {
  int const result = Called("InfoGet", {Arg(c)});
  if (info && c < Capture::kChannels) *info = Capture::info[c];
  return result;
}
int CaptureRecorder::ConfigurationCurrentGet(unsigned long c, unsigned int* config) {
  int const result = Called("ConfigurationCurrentGet", {Arg(c)});
  if (config && c < Capture::kChannels) *config = Capture::current[c];
  return result;
}
int CaptureRecorder::RegisterBankOpModeSet(unsigned long c, int mode) {
  return Called("RegisterBankOpModeSet", {Arg(c), Arg(static_cast<uint64_t>(mode))});
}
namespace {

// The host metadata of a frame, laid out as the capture lays it out.
void HostMetaFill(CImageCaptureWendo* ic, CBuffer* host, unsigned long c, uint32_t frame, uint64_t stamp,
                  uint32_t exposureUs) {
  // One default layout shared by all channels, built on the first call. It stands in for a capture
  // whose own sections are not laid out yet, that is, whose total is no larger than the bare
  // header.
  static CICHostMetaSections defaults;
  static bool laidOut = false;
  if (!laidOut) {
    defaults.Init({});
    laidOut = true;
  }
  CICHostMetaSections const& layout =
      ic->Sections().Total() > CICHostMetaSections::kHeaderSize ? ic->Sections() : defaults;
  auto* base = static_cast<uint8_t*>(host->Data(0));
  uint64_t const size = host->Size(0);
  // When there is no memory, or the layout does not fit it, the fields are left out. The caller is
  // not told and still posts the buffer.
  if (!base || layout.HeaderPrepare(base, size, true) != 0) return;
  // The type of the value decides how many bytes are written, so the casts below set each field's
  // width; dropping one would overwrite the neighbouring field. memcpy also allows offsets without
  // alignment.
  auto put = [](uint8_t* at, auto v) { std::memcpy(at, &v, sizeof v); };
  put(base, static_cast<uint16_t>(CICHostMetaSections::kVersion));
  put(base + 2, static_cast<uint16_t>(ChipIDGet()));
  // The 64-bit stamp is stored as two words, low word first: 0x100000002 puts 2 at byte 4 and 1 at
  // byte 8.
  put(base + 4, static_cast<uint32_t>(stamp));
  put(base + 8, static_cast<uint32_t>(stamp >> 32));
  put(base + 12, frame);
  // A section the layout does not have comes back null and is passed over, so a capture with fewer
  // sections still gets its header.
  if (uint8_t* s0 = layout.Section(base, size, 0)) {
    put(s0, static_cast<uint32_t>(CImageSensorDummyBase::kChipNumber));
    put(s0 + 458, static_cast<uint16_t>(c));
  }
  if (uint8_t* s2 = layout.Section(base, size, 2)) {
    put(s2, exposureUs);
    put(s2 + 4, static_cast<uint16_t>(256));
    put(s2 + 6, static_cast<uint16_t>(256));
    put(s2 + 8, static_cast<uint16_t>(256));
  }
}

// The stand-in's frame on the capture's output 0 ("ICOut") with its host
// metadata (the caller's reference stays the caller's) and a record of its
// own in a buffer of the capture's pool 4, the frame history's part
// filled. False when it could not be sent (no record buffer, a full pipe).
bool FramePost(CImageCaptureWendo* ic, unsigned long c, CBuffer* host, uint32_t frame, uint64_t stamp,
               uint32_t exposureUs, CPipe* out) {
  CBufferPool* metaPool = ic->PoolAt(c, 0, 4);
  CBuffer* own = metaPool ? metaPool->Get(0) : nullptr;
  // Without a record buffer the frame counts as skipped. A frame refused later by the pipe, or one
  // with no pipe to go to, is neither sent nor skipped in the counters; only the false result
  // tells.
  if (!own) {
    Capture::framesSkipped[c]++;
    return false;
  }
  if (sMetaData* r = MetaDataOf(own)) {
    // Pool buffers are used again and again, so the whole record is cleared first; otherwise
    // fields not set below would show an earlier frame's values.
    std::memset(static_cast<void*>(r), 0, sizeof *r);
    auto* m = MetaDataStage<timemachine::sTMFrameMeta>(r);
    m->frame = frame;
    m->channelId = static_cast<uint8_t>(c);
    m->timestamp = stamp;
    m->exposureTime = exposureUs;
    m->brM = -1;
    m->masterChannel = 255;
  }
  own->PayloadSet(own->Size(0));
  // The position in this array is the meaning: slot 0 is the image, absent here, slot 1 the
  // metadata and slot 2 the host companion. The remaining slots are null, and consumers have to
  // cope with that.
  CBuffer* slots[timemachine::kFrameSlots] = {nullptr, own, host};
  sFrameExtraInfo extra{};
  extra.frame = frame;
  bool sent = false;
  if (out) {
    yombleMsg msg{};
    // The frame's extra information travels inside the message along with the references, so the
    // length has to count it; with kRefLength alone it would not be covered.
    msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength + sizeof extra);
    msg.ref.count = timemachine::kFrameSlots;
    for (unsigned k = 0; k < timemachine::kFrameSlots; ++k) msg.ref.buffers[k] = slots[k];
    std::memcpy(msg.ref.extra, &extra, sizeof extra);
    sent = out->Post(&msg, 0) == 0;
  }
  if (sent) Capture::framesSent[c]++;
  // Dropped whether or not the post succeeded: after a success the message holds the buffer for
  // its consumer, after a failure this sends it back to its pool. Without it pool 4 would run dry
  // after a few frames.
  own->Release(false, false);
  return sent;
}

// One frame of the stand-in's own: the host metadata laid out and filled
// as the capture would, no raw image.
bool FrameSend(unsigned long c, uint32_t frame, uint64_t stamp, uint32_t exposureUs) {
  // A channel out of range or without a registered capture filter sends nothing, and is not
  // counted as skipped.
  CImageCaptureWendo* ic = c < Capture::kChannels ? Capture::filters[c] : nullptr;
  if (!ic) return false;
  CBufferPool* hostPool = ic->PoolAt(c, 0, 5);
  // Pool 5 is asked for a buffer only when it has one. If the consumer holds them all, the frame
  // is skipped and counted.
  CBuffer* host = hostPool && hostPool->BufferInPoolGet() ? hostPool->Get(0) : nullptr;
  if (!host) {
    Capture::framesSkipped[c]++;
    return false;
  }
  host->PayloadSet(host->Size(0));
  HostMetaFill(ic, host, c, frame, stamp, exposureUs);
  bool const sent = FramePost(ic, c, host, frame, stamp, exposureUs, ic->OutputAt(c, 0, 0));
  // FramePost leaves this reference alone, so it is given back here on success and failure alike.
  host->Release(false, false);
  return sent;
}

// A channel's stream: the dummy sensor's core and the task that sends
// each frame at its end.
struct sStream {
  // StreamStart makes one of these per streaming channel. The stream's task works on it until it
  // sets `ended`, and StreamStop frees it.
  unsigned long channel = 0;
  CImageSensorDummyCore* core = nullptr;
  SEMA sof = 0, eof = 0;
  // The start and end semaphores, then a zero that closes the list for the kernel's multiple wait;
  // the third entry must stay zero.
  SEMA list[3] = {};
  TASK task = 0;
  // Each flag has one writer: StreamStop sets `stop`, the stream's task sets `ended`. They are
  // volatile because the other side polls them in a loop.
  volatile bool stop = false, ended = false;
  uint32_t frame = 0;
  uint64_t sofStamp = 0;
  uint32_t exposureUs = 0;
};
sStream* gStreams[Capture::kChannels] = {};
constexpr int kStreamPriority = 50;
constexpr unsigned long kStreamStack = 4096;
// How often the stream's task looks for a stop between frames.
constexpr TICKS kStopLook = 5;

// Body of the stream's task. A start of frame takes the time stamp and an end of frame sends the
// frame with that stamp, so the reported time is when the frame began and not when it was posted.
void StreamTask() {
  auto* s = static_cast<sStream*>(KS_inqtask_arg(0));
  // True between a frame's start and its end. An end whose start was never seen sends nothing, as
  // it would carry an old stamp.
  bool open = false;
  for (;;) {
    // When the wait runs out, neither semaphore is returned and the last branch looks at `stop`. A
    // stop is therefore noticed in a pause between frame events, not in the middle of handling
    // one.
    SEMA const got = KS_waitmt(s->list, kStopLook);
    if (got == s->sof) {
      s->sofStamp = IspTimeCodeGet();
      open = true;
    } else if (got == s->eof) {
      // The number moves on only when the frame was really posted, so a skipped frame leaves no
      // gap: if frame 7 finds no buffer, the next frame sent is 7.
      if (open && FrameSend(s->channel, s->frame, s->sofStamp, s->exposureUs)) ++s->frame;
      open = false;
    } else if (s->stop) {
      // The sensor stops: the frame it closes is sent like any other.
      s->core->StreamingStop();
      if (KS_waitt(s->eof, 0) == RC_GOOD && open && FrameSend(s->channel, s->frame, s->sofStamp, s->exposureUs))
        ++s->frame;
      break;
    }
  }
  // Set last, because the task does not touch `s` after it. Terminate then ends the calling task
  // itself.
  s->ended = true;
  CTaskPool::instance->Terminate(0);
}

// Also cleans up a half-built stream: deleting a null core does nothing, and a semaphore never
// acquired is 0 and is passed over. The core goes first because it signals these semaphores; once
// returned they may be handed to another user.
void StreamFree(sStream* s) {
  delete s->core;
  for (SEMA* sema : {&s->sof, &s->eof})
    if (*sema && CSemaphorePool::instance) CSemaphorePool::instance->Return(*sema);
  delete s;
}

bool StreamStart(unsigned long c) {
  // Both pools must exist, and the channel must not be streaming yet; a second start is refused
  // and the running stream is not disturbed.
  if (c >= Capture::kChannels || gStreams[c] || !CSemaphorePool::instance || !CTaskPool::instance) return false;
  auto* s = new sStream;
  s->channel = c;
  s->sof = CSemaphorePool::instance->ObjectAcquire();
  s->eof = CSemaphorePool::instance->ObjectAcquire();
  char name[CObject::kNameSize];
  std::snprintf(name, sizeof name, "StandInSensor%lu", c);
  // The core is made only when both semaphores were acquired, so one test below covers every
  // failure up to here.
  s->core = s->sof && s->eof ? CImageSensorDummyCore::Create(name, nullptr) : nullptr;
  if (!s->core) {
    StreamFree(s);
    return false;
  }
  // Filled in before the task is spawned, since the task waits on the list as soon as it runs.
  s->list[0] = s->sof;
  s->list[1] = s->eof;
  s->core->ConfigSet(Capture::streamConfig);
  s->core->AttachSema(s->sof, s->eof, 0);
  // The exposure the frames report: the frame's time less its blanking.
  sCImageSensorConfig const* row = s->core->ConfigGet(Capture::streamConfig);
  // The rate is in 1/256 frames a second, so 256000000 divided by it gives microseconds: 7680 (30
  // frames a second) gives 33333. Without a row or a rate the period is 0.
  uint32_t const period = row && row->maxFrameRate ? 256000000u / row->maxFrameRate : 0;
  // For 33333 this reports 30333. A period of 3000 or less is used whole, because the unsigned
  // subtraction would give 0 or wrap round to a huge exposure.
  s->exposureUs = period > 3000 ? period - 3000 : period;
  std::snprintf(name, sizeof name, "StandInStream%lu", c);
  s->task = CTaskPool::instance->Spawn(name, kStreamPriority, kStreamStack, &StreamTask, s, false);
  // The core is not streaming yet, so freeing the stream is all there is to undo.
  if (!s->task) {
    StreamFree(s);
    return false;
  }
  // Streaming starts last, when the semaphores are attached, the task exists and the stream is
  // registered, so the first frame already finds its receiver.
  gStreams[c] = s;
  s->core->StreamingStart();
  return true;
}

void StreamStop(unsigned long c) {
  sStream* s = c < Capture::kChannels ? gStreams[c] : nullptr;
  if (!s) return;
  // This only asks: the task itself stops the core and sends the frame being closed. Both waits
  // below are needed before the memory is freed, as after `ended` the task still has to terminate.
  s->stop = true;
  while (!s->ended) KS_delay(0, 1);
  while (CTaskPool::instance->IsAlive(s->task)) KS_delay(0, 1);
  gStreams[c] = nullptr;
  StreamFree(s);
}

}  // namespace

void Capture::CapturesInFront(bool on) { Captures::CapturesInFront(on, &CaptureRecorder::Instance()); }

bool Capture::Streaming(unsigned long c) { return c < kChannels && (gStreams[c] || CameraStreaming(c)); }

int CaptureRecorder::StreamingStart(unsigned long c) {
  int const result = Called("StreamingStart", {Arg(c)});
  if (c >= Capture::kChannels || !Capture::filters[c]) return result;
  if (Capture::CameraStreams(c)) {
    if (!Capture::CameraStreamStart(c)) CLogger::Print("CIC: channel %lu: the camera's stream did not start\n", c);
    return result;
  }
  if (Capture::stream) {
    // Also reached when the channel is already streaming; the message is then printed and the
    // first stream goes on.
    if (!StreamStart(c)) CLogger::Print("CIC: channel %lu: the stand-in's stream did not start\n", c);
    return result;
  }
  // One frame, numbered by the frames the channel sent before.
  FrameSend(c, static_cast<uint32_t>(Capture::framesSent[c]), IspTimeCodeGet(), Capture::frameTime[c]);
  return result;
}
int CaptureRecorder::PostStreamingStart(unsigned long c) { return Called("PostStreamingStart", {Arg(c)}); }
int CaptureRecorder::CaptureStop(unsigned long c, int timeout) {
  StreamStop(c);
  Capture::CameraStreamStop(c, timeout);
  return Called("CaptureStop", {Arg(c), Arg(static_cast<uint64_t>(timeout))});
}
// Recorded only; frames begin with StreamingStart.
int CaptureRecorder::CaptureStart(unsigned long c) { return Called("CaptureStart", {Arg(c)}); }
// Not logged, and neither are SensorDataRateGet and MetaDataSizeGet: a test that counts calls will
// not find them.
uint32_t CaptureRecorder::FrameTimeGet(unsigned long c) { return c < Capture::kChannels ? Capture::frameTime[c] : 0; }
int CaptureRecorder::SensorDataRateGet(unsigned long c, uint64_t* rate) {
  // A rate of 0 means the test gave none: the call then fails with 1 and `rate` keeps its old
  // value.
  if (c >= Capture::kChannels || !rate || Capture::dataRate[c] == 0) return 1;
  *rate = Capture::dataRate[c];
  return 0;
}

// The channel commands' operations.
namespace {
std::string Bytes(uint8_t const* data, uint32_t size) {
  // The first bytes of a block the host handed on, and its size.
  std::string text = "[";
  // Five bytes 1 2 3 4 5 are logged as "[5 1 2 3 4]", and a null block of size 8 as "[8]".
  text += std::to_string(size);
  for (uint32_t k = 0; data && k < size && k < 4; ++k) {
    text += ' ';
    text += Arg(data[k]);
  }
  return text + "]";
}
// Widens with the sign kept, so a negative mode or index shows in the log as a large hex number.
int64_t S(int v) { return v; }
}  // namespace

int CaptureRecorder::SensorBinningModeSupportGet(unsigned long c, unsigned int config) {
  return Called("SensorBinningModeSupportGet", {Arg(c), Arg(config)});
}
int CaptureRecorder::ISOBaseGet(unsigned long c, unsigned int config) { return Called("ISOBaseGet", {Arg(c), Arg(config)}); }
int CaptureRecorder::ErrorCountGet(unsigned long c, uint16_t source, uint32_t* count) {
  int const result = Called("ErrorCountGet", {Arg(c), Arg(source)});
  // One script serves all channels and sources; to answer them differently, queue the values in
  // the order of the calls.
  if (count) *count = static_cast<uint32_t>(Recorder::Instance().Result("CICBase::ErrorCountGet.value"));
  return result;
}
// Copies at most `capacity` bytes but reports the full stored length: with 200 bytes stored and a
// capacity of 64, 64 are copied and `length` is 200. A caller can tell a cut read by that. The
// test must keep `nvmLength` within the 256-byte store.
int CaptureRecorder::DeviceNVMGet(unsigned long c, uint32_t device, uint8_t* data, uint32_t capacity, uint32_t* length) {
  int const result = Called("DeviceNVMGet", {Arg(c), Arg(device), Arg(capacity)});
  uint32_t const n = Capture::nvmLength < capacity ? Capture::nvmLength : capacity;
  if (data) std::memcpy(data, Capture::nvm, n);
  if (length) *length = Capture::nvmLength;
  return result;
}
int CaptureRecorder::DeviceNVMReload(unsigned long c, uint32_t device, uint64_t a, uint64_t b) {
  return Called("DeviceNVMReload", {Arg(c), Arg(device), Arg(a), Arg(b)});
}
int CaptureRecorder::ISOChareterizationSet(unsigned long c, uint32_t index, uint32_t a, uint32_t b) {
  return Called("ISOChareterizationSet", {Arg(c), Arg(index), Arg(a), Arg(b)});
}
uint32_t CaptureRecorder::MetaDataSizeGet(unsigned long) { return 4000; }
bool CaptureRecorder::DevAccessAllowed(unsigned long c, uint32_t address) {
  // The script works the other way round from the result: unscripted means 0 and so allowed; a
  // test scripts a non-zero value to refuse access.
  return Called("DevAccessAllowed", {Arg(c), Arg(address)}) == 0;
}
int CaptureRecorder::CameraAlignmentCalSet(unsigned long c, uint8_t const* data, uint32_t size) {
  return Called("CameraAlignmentCalSet", {Arg(c), Bytes(data, size)});
}
int CaptureRecorder::CameraOisVideoExtendedStroke(unsigned long c, bool on) {
  return Called("CameraOisVideoExtendedStroke", {Arg(c), Flag(on)});
}
int CaptureRecorder::ProjectorCalCurrentSet(unsigned long c, uint16_t current) {
  return Called("ProjectorCalCurrentSet", {Arg(c), Arg(current)});
}
int CaptureRecorder::ProjectorSerialNumSet(unsigned long c, int index, uint8_t const* data, uint32_t size) {
  return Called("ProjectorSerialNumSet", {Arg(c), Arg(static_cast<uint64_t>(S(index))), Bytes(data, size)});
}
int CaptureRecorder::LEDPerModuleCalibDataSet(unsigned long c, uint8_t const* data, uint32_t size) {
  return Called("LEDPerModuleCalibDataSet", {Arg(c), Bytes(data, size)});
}
int CaptureRecorder::ManualFrameRateSet(unsigned long c, uint16_t rate, int mode, bool apply) {
  return Called("ManualFrameRateSet", {Arg(c), Arg(rate), Arg(static_cast<uint64_t>(S(mode))), Flag(apply)});
}
int CaptureRecorder::TestPatternConfig(unsigned long c, uint16_t a, uint16_t pattern, bool apply) {
  return Called("TestPatternConfig", {Arg(c), Arg(a), Arg(pattern), Flag(apply)});
}
int CaptureRecorder::WarmStartupSet(unsigned long c, bool on, bool apply) {
  return Called("WarmStartupSet", {Arg(c), Flag(on), Flag(apply)});
}
int CaptureRecorder::SensorCustomSettingsSet(unsigned long c, uint16_t count, uint8_t const* addresses, uint8_t const* values) {
  uint16_t first = 0;
  // Only the first address and the first value are logged, with the count. The addresses come as
  // plain bytes, two for each, hence the memcpy; with a count of 0 or a null list both show as 0.
  if (count && addresses) std::memcpy(&first, addresses, 2);
  return Called("SensorCustomSettingsSet", {Arg(c), Arg(count), Arg(first), Arg(count && values ? values[0] : 0)});
}
int CaptureRecorder::SensorTemperatureGet(unsigned long c, int16_t* temperature) {
  int const result = Called("SensorTemperatureGet", {Arg(c)});
  // A channel out of range gives 0 here, where the table getters leave the caller's value alone.
  if (temperature) *temperature = c < Capture::kChannels ? Capture::temperature[c] : 0;
  return result;
}
// The grid is one for all channels. SensorPerModuleLSCGet fills `bytes` of data, so callers size
// their buffer from this answer.
int CaptureRecorder::SensorPerModuleLSCInfoGet(unsigned long c, uint8_t* columns, uint8_t* rows, uint16_t* size) {
  int const result = Called("SensorPerModuleLSCInfoGet", {Arg(c)});
  if (columns) *columns = Capture::lscGrid.columns;
  if (rows) *rows = Capture::lscGrid.rows;
  if (size) *size = Capture::lscGrid.bytes;
  return result;
}
int CaptureRecorder::SensorPerModuleLSCGet(unsigned long c, uint8_t* valid, uint8_t* data, float* x, float* y) {
  // Whether a grid was asked for is judged by `x` alone. Of both coordinate arrays only the first
  // element is written.
  int const result = Called("SensorPerModuleLSCGet", {Arg(c), x ? "grid" : "no grid"});
  if (valid) *valid = Capture::lscGrid.valid;
  if (data) std::memset(data, 0x5A, Capture::lscGrid.bytes);
  if (x) x[0] = 0.5f;
  if (y) y[0] = 0.25f;
  return result;
}
int CaptureRecorder::SensorBLCUpdateSuspend(unsigned long c) { return Called("SensorBLCUpdateSuspend", {Arg(c)}); }
int CaptureRecorder::SensorBLCUpdateResume(unsigned long c) { return Called("SensorBLCUpdateResume", {Arg(c)}); }
int CaptureRecorder::SensorInstall(unsigned long c, uint32_t sensor) { return Called("SensorInstall", {Arg(c), Arg(sensor)}); }
int CaptureRecorder::SensorHdrRatioSet(unsigned long c, uint16_t ratio) { return Called("SensorHdrRatioSet", {Arg(c), Arg(ratio)}); }
int CaptureRecorder::SensorBinningModeSet(unsigned long c, uint32_t type) { return Called("SensorBinningModeSet", {Arg(c), Arg(type)}); }
int CaptureRecorder::SensorEnableSideband(unsigned long c, uint8_t value, int mode) {
  return Called("SensorEnableSideband", {Arg(c), Arg(value), Arg(static_cast<uint64_t>(S(mode)))});
}
int CaptureRecorder::CreateNewConfig(unsigned long c, uint8_t a, uint16_t b, uint16_t d, uint16_t e, uint16_t f) {
  return Called("CreateNewConfig", {Arg(c), Arg(a), Arg(b), Arg(d), Arg(e), Arg(f)});
}
int CaptureRecorder::DynamicBLCEnable(unsigned long c, bool on) { return Called("DynamicBLCEnable", {Arg(c), Flag(on)}); }
int CaptureRecorder::DynamicBLCConfig(unsigned long c, bool on, uint8_t setting) {
  return Called("DynamicBLCConfig", {Arg(c), Flag(on), Arg(setting)});
}
int CaptureRecorder::SensorBLCReadEnable(unsigned long c, bool on) { return Called("SensorBLCReadEnable", {Arg(c), Flag(on)}); }
int CaptureRecorder::SensorPowerOnCmd(unsigned long c) { return Called("SensorPowerOnCmd", {Arg(c)}); }
int CaptureRecorder::SensorPowerOffCmd(unsigned long c) { return Called("SensorPowerOffCmd", {Arg(c)}); }
// The list is never filled, even when one is given; it only decides whether the capacity is
// logged. The count is the test's `defects`, the same for every selector.
int CaptureRecorder::SensorDefectTableGet(unsigned long c, uint32_t selector, uint32_t* count, uint8_t* list, uint32_t capacity) {
  int const result = Called("SensorDefectTableGet", {Arg(c), Arg(selector), list ? Arg(capacity) : "no list"});
  if (count) *count = Capture::defects;
  return result;
}
int CaptureRecorder::SensorHsOutputLevelSet(unsigned long c, uint16_t level) {
  return Called("SensorHsOutputLevelSet", {Arg(c), Arg(level)});
}
// `keyLength` is the buffer's size going in and, on a read, the number of bytes given coming out.
// A write is only logged: the stored key does not change, so a later read still gives the test's
// own.
int CaptureRecorder::SensorPublicKey(unsigned long c, bool read, uint8_t* key, uint32_t* keyLength, uint64_t value,
                             uint8_t* extra, uint32_t extraLength) {
  // The key's bytes never go into the log: only lengths and what is given.
  int const result = Called("SensorPublicKey", {Arg(c), read ? "read" : "write", key ? "key" : "no key",
                                                keyLength ? Arg(*keyLength) : "no length", Arg(value),
                                                Arg(extraLength)});
  if (read) {
    // The smaller of the stored length and the caller's room: 64 stored with room for 100 gives
    // 64, 300 stored gives 100. Without a length pointer nothing is copied.
    uint32_t const n = keyLength && Capture::keyLength < *keyLength ? Capture::keyLength : keyLength ? *keyLength : 0;
    if (key) std::memcpy(key, Capture::key, n);
    if (keyLength) *keyLength = n;
    if (extra) std::memcpy(extra, Capture::keyExtra, extraLength < 8 ? extraLength : 8);
  }
  return result;
}
int CaptureRecorder::SensorFPDCGet(unsigned long c, uint8_t* record, uint32_t length) {
  int const result = Called("SensorFPDCGet", {Arg(c), Arg(length)});
  // The last word written ends at byte 20, so a shorter record is left untouched. In a longer one
  // only bytes 12 to 19 are set, and the rest keeps the caller's contents.
  if (record && length >= 20) {
    uint32_t const revision = 3, valid = 1;
    std::memcpy(record + 12, &revision, 4);
    std::memcpy(record + 16, &valid, 4);
  }
  return result;
}
int CaptureRecorder::SensorStreamingStandby(unsigned long c, uint8_t on) { return Called("SensorStreamingStandby", {Arg(c), Arg(on)}); }
int CaptureRecorder::WaitDeviceReady(unsigned long c, uint32_t device) { return Called("WaitDeviceReady", {Arg(c), Arg(device)}); }
int CaptureRecorder::InitFrameRateSet(unsigned long c, uint32_t rate) { return Called("InitFrameRateSet", {Arg(c), Arg(rate)}); }
int CaptureRecorder::ManualAnalogGainSet(unsigned long c, uint16_t gain, bool apply) {
  return Called("ManualAnalogGainSet", {Arg(c), Arg(gain), Flag(apply)});
}
int CaptureRecorder::ManualSensorDigitalGainSet(unsigned long c, uint16_t gain, bool apply) {
  return Called("ManualSensorDigitalGainSet", {Arg(c), Arg(gain), Flag(apply)});
}
int CaptureRecorder::ManualDigitalGainSet(unsigned long c, uint16_t gain, bool apply) {
  return Called("ManualDigitalGainSet", {Arg(c), Arg(gain), Flag(apply)});
}
int CaptureRecorder::ManualExposureTimeSet(unsigned long c, uint32_t us, bool apply) {
  return Called("ManualExposureTimeSet", {Arg(c), Arg(us), Flag(apply)});
}
int CaptureRecorder::ManualExposureGainSet(unsigned long c, uint32_t us, uint16_t analog, uint16_t isp, uint16_t digital,
                                   uint32_t rate, uint32_t tag, bool apply) {
  return Called("ManualExposureGainSet",
                {Arg(c), Arg(us), Arg(analog), Arg(isp), Arg(digital), Arg(rate), Arg(tag), Flag(apply)});
}
int CaptureRecorder::DoFlash(unsigned long c, sCICFlashParam const* f) {
  sCICFlashParam const p = f ? *f : sCICFlashParam{};
  return Called("DoFlash", {Arg(c), Arg(p.group), Arg(p.afFlag), Arg(p.oisMode), Arg(p.a), Arg(p.b), Arg(p.camMl),
                            Arg(p.exposure0), Arg(p.exposure1), Arg(p.extra)});
}
int CaptureRecorder::CaptureNow(unsigned long c, uint32_t options) { return Called("CaptureNow", {Arg(c), Arg(options)}); }
int CaptureRecorder::CapturePrepare(unsigned long c, int mode) {
  return Called("CapturePrepare", {Arg(c), Arg(static_cast<uint64_t>(S(mode)))});
}
int CaptureRecorder::QuadraFullResCaptureConfig(unsigned long c, bool on) {
  return Called("QuadraFullResCaptureConfig", {Arg(c), Flag(on)});
}
int CaptureRecorder::MetaDataNVMEnable(unsigned long c, bool on) { return Called("MetaDataNVMEnable", {Arg(c), Flag(on)}); }
int CaptureRecorder::ReplaySifDMAEn(unsigned long c, bool on) { return Called("ReplaySifDMAEn", {Arg(c), Flag(on)}); }
int CaptureRecorder::Replay(unsigned long c, char const* name, uint32_t a, bool loopBack, uint32_t option, char const* second,
                    CBuffer* raw, CBuffer* metadata) {
  // Names are quoted so that an empty one can be seen in the log; a null name looks the same as an
  // empty one. The buffers are logged only as present or not, and their references are not
  // touched.
  return Called("Replay", {Arg(c), std::string("\"") + (name ? name : "") + "\"", Arg(a), Flag(loopBack), Arg(option),
                           std::string("\"") + (second ? second : "") + "\"", raw ? "raw" : "no raw",
                           metadata ? "metadata" : "no metadata"});
}
int CaptureRecorder::ReplayPixelFormatGet(unsigned long c, uint8_t* format, uint8_t* pack, uint8_t* compression,
                                  uint8_t* companding) {
  int const result = Called("ReplayPixelFormatGet", {Arg(c)});
  // Fixed answers, which do not follow what SensorInterfaceConfig was given.
  if (format) *format = 4;
  if (pack) *pack = 2;
  if (compression) *compression = 0;
  if (companding) *companding = 0;
  return result;
}
int CaptureRecorder::SensorInterfaceConfig(unsigned long c, uint8_t format, uint8_t pack, uint8_t compression,
                                   uint8_t companding) {
  return Called("SensorInterfaceConfig", {Arg(c), Arg(format), Arg(pack), Arg(compression), Arg(companding)});
}
// One method serves several frequency getters: the caller's `operation` names both the logged call
// and its ".value" script, so each has its own value. All 64 bits are passed on.
int CaptureRecorder::SensorFrequencyGet(unsigned long c, char const* operation, uint32_t index, uint64_t* value) {
  int const result = Called(operation, {Arg(c), Arg(index)});
  if (value) *value = Recorder::Instance().Result(std::string("CICBase::") + operation + ".value");
  return result;
}
int CaptureRecorder::SensorFrequencySet(unsigned long c, char const* operation, uint32_t value) {
  return Called(operation, {Arg(c), Arg(value)});
}
int CaptureRecorder::SensorCurrentAgileFreqArraySet(unsigned long c, uint8_t const*, uint32_t length) {
  // The array's contents are not logged, only its length.
  return Called("SensorCurrentAgileFreqArraySet", {Arg(c), Arg(length)});
}
