// Fake of the channels' image capture: each call recorded, results
// scripted, hardware information and configurations from Capture's tables.
#include <cstdio>
#include <string>
#include <vector>

#include "camera/fakes/capture.h"
#include "camera/fakes/recorder.h"
#include "camera/flow_filters.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/logger.h"

using camera::fakes::Arg;
using camera::fakes::Capture;
using camera::fakes::Recorder;

bool Capture::echo = false;
sCICHwInfo Capture::hwInfo[kChannels];
sCICConfigurationGet Capture::configs[kChannels][kConfigs];
sCICConfigurationGet Capture::contexts[kChannels][5];
sCICSensorInfo Capture::sensorInfo[kChannels];
uint32_t Capture::frameTime[kChannels];
unsigned int Capture::current[kChannels];
CImageCaptureWendo* Capture::filters[kChannels];
uint64_t Capture::framesSent[kChannels];

void Capture::Reset() {
  for (unsigned long c = 0; c < kChannels; ++c) {
    hwInfo[c] = sCICHwInfo{};
    for (auto& config : configs[c]) config = sCICConfigurationGet{};
    for (auto& context : contexts[c]) context = sCICConfigurationGet{};
    sensorInfo[c] = sCICSensorInfo{};
    frameTime[c] = 0;
    current[c] = 0;
    framesSent[c] = 0;
  }
}

namespace {

int Called(char const* operation, std::vector<std::string> const& arguments) {
  std::string const name = std::string("CICBase::") + operation;
  Recorder::Instance().Call(name, arguments);
  if (Capture::echo) {
    std::string line = std::string("CIC: ") + operation + "(";
    for (size_t k = 0; k < arguments.size(); ++k) line += (k ? ", " : "") + arguments[k];
    CLogger::Print("%s)\n", line.c_str());
  }
  return static_cast<int>(Recorder::Instance().Result(name));
}

std::string Flag(bool on) { return on ? "true" : "false"; }
// Property ids as the tables give them.
std::string Id(uint32_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", id);
  return text;
}

}  // namespace

int CICBase::HwInfoGet(unsigned long c, sCICHwInfo* info, bool refresh) {
  int const result = Called("HwInfoGet", {Arg(c), Flag(refresh)});
  if (info && c < Capture::kChannels) *info = Capture::hwInfo[c];
  return result;
}

int CICBase::ConfigurationSet(unsigned long c, unsigned int config, bool apply) {
  return Called("ConfigurationSet", {Arg(c), Arg(config), Flag(apply)});
}

int CICBase::ConfigurationGet(unsigned long c, int config, sCICConfigurationGet* out, int context) {
  int const result = Called("ConfigurationGet", {Arg(c), Arg(static_cast<uint64_t>(config)),
                                                 Arg(static_cast<uint64_t>(static_cast<int64_t>(context)))});
  if (!out || c >= Capture::kChannels) return result;
  if (context >= 1 && context <= 4)
    *out = Capture::contexts[c][context];
  else if (config >= 0 && static_cast<unsigned long>(config) < Capture::kConfigs)
    *out = Capture::configs[c][config];
  return result;
}

int CICBase::CaptureConfig(unsigned long c, uint16_t width, uint16_t height, sBTRect const* crop, uint16_t outWidth,
                           uint16_t outHeight, bool apply) {
  sBTRect const r = crop ? *crop : sBTRect{};
  return Called("CaptureConfig", {Arg(c), Arg(width), Arg(height), Arg(r.x), Arg(r.y), Arg(r.width), Arg(r.height),
                                  Arg(outWidth), Arg(outHeight), Flag(apply)});
}

int CICBase::QudraFullResCaptureEnable(unsigned long c, int mode) {
  return Called("QudraFullResCaptureEnable", {Arg(c), Arg(static_cast<uint64_t>(mode))});
}
int CICBase::InitExposureTimeSet(unsigned long c, unsigned int us, bool apply) {
  return Called("InitExposureTimeSet", {Arg(c), Arg(us), Flag(apply)});
}
int CICBase::HighFPSAFConfig(unsigned long c, bool on) { return Called("HighFPSAFConfig", {Arg(c), Flag(on)}); }
int CICBase::PreviewScalerSet(unsigned long c, uint8_t scaler) {
  return Called("PreviewScalerSet", {Arg(c), Arg(scaler)});
}
int CICBase::StreamingModeSet(unsigned long c, int mode, bool apply) {
  return Called("StreamingModeSet", {Arg(c), Arg(static_cast<uint64_t>(mode)), Flag(apply)});
}
int CICBase::ProcWindowSizeSet(unsigned long c, int window, sBTRect const* rect, sRectSize const* size) {
  sBTRect const r = rect ? *rect : sBTRect{};
  sRectSize const s = size ? *size : sRectSize{};
  return Called("ProcWindowSizeSet", {Arg(c), Arg(static_cast<uint64_t>(window)), Arg(r.x), Arg(r.y), Arg(r.width),
                                      Arg(r.height), Arg(s.width), Arg(s.height)});
}
int CICBase::SetfileInfoSet(unsigned long c, uint32_t a, uint32_t b) {
  return Called("SetfileInfoSet", {Arg(c), Arg(a), Arg(b)});
}
int CICBase::PropertyWrite(unsigned long c, uint32_t property, uint32_t value) {
  return Called("PropertyWrite", {Arg(c), Id(property), Arg(value)});
}
int CICBase::PropertyRead(unsigned long c, uint32_t property, uint32_t* value) {
  std::string const name = "CICBase::PropertyRead";
  int const result = Called("PropertyRead", {Arg(c), Id(property)});
  if (value) *value = static_cast<uint32_t>(Recorder::Instance().Result(name + ".value"));
  return result;
}

int CICBase::SensorInfoGet(unsigned long c, sCICSensorInfo* info) {
  int const result = Called("SensorInfoGet", {Arg(c)});
  if (info && c < Capture::kChannels) *info = Capture::sensorInfo[c];
  return result;
}
int CICBase::ConfigurationCurrentGet(unsigned long c, unsigned int* config) {
  int const result = Called("ConfigurationCurrentGet", {Arg(c)});
  if (config && c < Capture::kChannels) *config = Capture::current[c];
  return result;
}
int CICBase::RegisterBankOpModeSet(unsigned long c, int mode) {
  return Called("RegisterBankOpModeSet", {Arg(c), Arg(static_cast<uint64_t>(mode))});
}
int CICBase::StreamingStart(unsigned long c) {
  int const result = Called("StreamingStart", {Arg(c)});
  CImageCaptureWendo* ic = c < Capture::kChannels ? Capture::filters[c] : nullptr;
  if (!ic) return result;
  // One frame: its metadata buffer on output 0 ("ICOut").
  CBufferPool* pool = ic->PoolAt(c, 0, 5);
  if (!pool || pool->BufferInPoolGet() == 0) pool = ic->PoolAt(c, 0, 4);
  CBuffer* frame = pool ? pool->Get(0) : nullptr;
  if (!frame) return result;
  frame->PayloadSet(frame->Size(0));
  if (ic->Emit(c, 0, 0, 1, &frame)) Capture::framesSent[c]++;
  frame->Release(false, false);
  return result;
}
int CICBase::PostStreamingStart(unsigned long c) { return Called("PostStreamingStart", {Arg(c)}); }
int CICBase::CaptureStop(unsigned long c, int timeout) {
  return Called("CaptureStop", {Arg(c), Arg(static_cast<uint64_t>(timeout))});
}
uint32_t CICBase::FrameTimeGet(unsigned long c) { return c < Capture::kChannels ? Capture::frameTime[c] : 0; }
