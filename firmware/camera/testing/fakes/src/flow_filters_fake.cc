// Fakes of the flow graph's filters: each keeps its pins (bound at once,
// on the caller's task, as no filter task exists), records its starts,
// stops and named operations as "Kind::Op(name, args)" and scripts their
// results by "Kind::Op" (0 by default); queries answer from
// "Kind::Query.NAME". What reaches a fake's pins is counted and released.
#include <cstring>
#include <string>

#include "camera/auto_focus_device.h"
#include "camera/fakes/capture.h"
#include "camera/focus_discovery.h"
#include "camera/fakes/recorder.h"
#include "camera/flow_filters.h"
#include "camera/image_flow.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/pipe.h"

using camera::fakes::Arg;
using camera::fakes::Recorder;

CFlowFilter::CFlowFilter(char const* name, CObject* parent, int priority, sShape const& s, char const* kind_,
                         uint64_t, uint64_t, uint64_t)
    : CMultiFilter(name, parent, priority, s.channels, s.channels, s.inPorts, s.outPorts, s.inPins, s.outPins, s.pools),
      shape(s),
      kind(kind_) {}

void CFlowFilter::BufferProcessor(unsigned long, unsigned long count, CBuffer** buffers, unsigned long, void*) {
  framesIn++;
  for (unsigned long k = 0; k < count; ++k)
    if (buffers[k]) buffers[k]->Release(false, false);
}

CFlowFilter::~CFlowFilter() {
  // Parts every pin, so that no pipe names a consumer that is gone.
  for (unsigned long i = 0; i < InputCount(); ++i)
    if (InputPipe(i)) Sources(i, nullptr);
}

namespace {
unsigned long InIndex(CFlowFilter::sShape const& s, unsigned long ch, unsigned long port, unsigned long pin) {
  return (s.inPorts * ch + port) * s.inPins + pin;
}
unsigned long OutIndex(CFlowFilter::sShape const& s, unsigned long ch, unsigned long port, unsigned long pin) {
  return pin + (port + s.outPorts * ch) * s.outPins;
}
unsigned long PoolIndex(CFlowFilter::sShape const& s, unsigned long ch, unsigned long port, unsigned long pin) {
  return pin + (port + s.outPorts * ch) * s.pools;
}
}  // namespace

unsigned int CFlowFilter::BindInput(unsigned long ch, unsigned long port, unsigned long pin, CPipe* pipe) {
  if (ch >= shape.channels || port >= shape.inPorts || pin >= shape.inPins) return 0xFFFFFFFFu;
  return Sources(InIndex(shape, ch, port, pin), pipe);
}
unsigned int CFlowFilter::BindOutput(unsigned long ch, unsigned long port, unsigned long pin, CPipe* pipe) {
  if (ch >= shape.channels || port >= shape.outPorts || pin >= shape.outPins) return 0xFFFFFFFFu;
  return Consumers(OutIndex(shape, ch, port, pin), pipe);
}
unsigned int CFlowFilter::BindBufferPool(unsigned long ch, unsigned long port, unsigned long pin, CBufferPool* pool) {
  if (ch >= shape.channels || port >= shape.outPorts || pin >= shape.pools) return 0xFFFFFFFFu;
  return BufferPool(PoolIndex(shape, ch, port, pin), pool);
}

CPipe* CFlowFilter::InputAt(unsigned long ch, unsigned long port, unsigned long pin) const {
  if (ch >= shape.channels || port >= shape.inPorts || pin >= shape.inPins) return nullptr;
  return InputPipe(InIndex(shape, ch, port, pin));
}
CPipe* CFlowFilter::OutputAt(unsigned long ch, unsigned long port, unsigned long pin) const {
  if (ch >= shape.channels || port >= shape.outPorts || pin >= shape.outPins) return nullptr;
  return OutputPipe(OutIndex(shape, ch, port, pin));
}
CBufferPool* CFlowFilter::PoolAt(unsigned long ch, unsigned long port, unsigned long pin) const {
  if (ch >= shape.channels || port >= shape.outPorts || pin >= shape.pools) return nullptr;
  return Pool(PoolIndex(shape, ch, port, pin));
}

void CFlowFilter::Record(char const* operation, uint64_t ch, int64_t a, bool withA) const {
  std::vector<std::string> args = {Name(), Arg(ch)};
  if (withA) args.push_back(Arg(static_cast<uint64_t>(a)));
  Recorder::Instance().Call(std::string(kind) + "::" + operation, args);
}

unsigned int CFlowFilter::Start() {
  Recorder::Instance().Call(std::string(kind) + "::Start", {Name()});
  running = true;
  if (TaskId()) CIOObject::Start();
  return 0;
}
unsigned int CFlowFilter::Stop() {
  Recorder::Instance().Call(std::string(kind) + "::Stop", {Name()});
  running = false;
  if (TaskId()) CIOObject::Stop();
  return 0;
}
unsigned int CFlowFilter::ChannelStart(unsigned long ch) {
  Record("ChannelStart", ch, 0, false);
  if (ch < 6) started[ch] = 1;
  unsigned long const perChannel = shape.inPorts * shape.inPins;
  if (ch < shape.channels) InputsEnable(ch * perChannel, perChannel, true);
  return 0;
}
unsigned int CFlowFilter::ChannelStop(unsigned long ch, int timeout) {
  Record("ChannelStop", ch, timeout, true);
  if (ch < 6) started[ch] = 0;
  unsigned long const perChannel = shape.inPorts * shape.inPins;
  if (ch < shape.channels) {
    InputsEnable(ch * perChannel, perChannel, false);
    // A stopped channel gives back what still waits on its inputs, as a
    // filter's channel stop does: the producers' pools fill again, and the
    // graph's wait for them at the channel's tear-down ends.
    for (unsigned long i = ch * perChannel; i < (ch + 1) * perChannel; ++i) InputPipeDrop(static_cast<int>(i));
  }
  return 0;
}
bool CFlowFilter::ChannelIsStarted(unsigned long ch) const { return ch < 6 && started[ch]; }

int CFlowFilter::Op(char const* operation, uint64_t a, uint64_t b) {
  std::string const name = std::string(kind) + "::" + operation;
  Recorder::Instance().Call(name, {Name(), Arg(a), Arg(b)});
  return static_cast<int>(Recorder::Instance().Result(name));
}

uint64_t CFlowFilter::Query(char const* operation, uint64_t) {
  return Recorder::Instance().Result(std::string(kind) + "::Query." + operation);
}

// --- The channels' captures --------------------------------------------------

namespace {
// The focus actuators the stand-in found, by channel, and where each
// channel's last search succeeded.
CAutoFocusDevice* gFocusFound[camera::fakes::Capture::kChannels];
uint32_t gFocusLast[camera::fakes::Capture::kChannels];
}  // namespace

void camera::fakes::Capture::FiltersFrom(CImageFlow const* flow) {
  if (!flow) CameraSensorsRelease();
  for (unsigned long c = 0; c < kChannels; ++c) {
    if (!flow) FocusRelease(c);
    filters[c] = flow ? flow->ICGet(c) : nullptr;
  }
}

void camera::fakes::Capture::FocusDiscover(unsigned long ch) {
  CImageCaptureWendo* ic = ch < kChannels ? filters[ch] : nullptr;
  if (!discoverFocus || !ic || ic->Device(eICDeviceFocus)) return;
  // The stand-in's sensors name no actuator and say nothing of
  // stabilisation: both lists are probed.
  char n[CObject::kNameSize];
  ic->NameAppend(n, "AF");
  bool combined = false;
  CAutoFocusDevice* af = AutoFocusDiscoverChannel(n, ic, nullptr, ch, true, &gFocusLast[ch], &combined);
  if (!af) {
    CLogger::Print("%s: no focus actuator on channel %lu\n", ic->Name(), ch);
    return;
  }
  CLogger::Print("%s: focus actuator %#x on channel %lu\n", ic->Name(), af->IDGet(), ch);
  if (focusCalibration[ch]) af->APSCalibrationDataSet(focusCalibration[ch]);
  gFocusFound[ch] = af;
  ic->AttachDevice(eICDeviceFocus, af);
  // One the stabilisation list found moves the lens sideways too: the
  // channel's stabiliser.
  if (combined) {
    auto* ois = static_cast<COisDevice*>(af);
    if (stabiliserCalibration[ch]) ois->OisCalibrationDataSet(stabiliserCalibration[ch]);
    ic->StabilisationDeviceSet(ois);
  }
}

void camera::fakes::Capture::FocusRelease(unsigned long ch) {
  if (ch >= kChannels || !gFocusFound[ch]) return;
  if (filters[ch] && filters[ch]->Device(eICDeviceFocus) == gFocusFound[ch]) {
    if (static_cast<CDeviceDriver*>(filters[ch]->StabilisationDevice()) == gFocusFound[ch])
      filters[ch]->StabilisationDeviceSet(nullptr);
    filters[ch]->AttachDevice(eICDeviceFocus, nullptr);
  }
  delete gFocusFound[ch];
  gFocusFound[ch] = nullptr;
}
