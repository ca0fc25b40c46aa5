// The capture filter's sensor context switch: the contexts machine
// ("FSMCSs") follows the configuration the sensor is in (normal, low
// light, high frame rate, full-resolution quad pixels) and asks the
// sensor whether a move needs a switch; the context-switch machine
// ("FSMCS") carries the switch out between two frames (the interface off,
// the sensor moved to its new configuration, the exposure carried over,
// the frames it needs, the ISP's answer) while the main machine holds its
// frame loop in its context-switch state.
#include <cmath>
#include <cstring>

#include "camera/ic_capture_oska.h"
#include "camera/ic_immediate.h"
#include "camera/image_sensor.h"
#include "yomble/logger.h"
#include "yomble/rtxc/fsm.h"

namespace {

constexpr uint32_t kNoConfig = 0xFFFF;
// The configurations the exposure is kept and restored around.
constexpr uint32_t kNormal = 0, kHighFrameRate = 2;
// The update id of a carried-over exposure.
constexpr uint16_t kCarriedOver = 254;
// At most this many trigger passes drain the carried-over exposure.
constexpr int kDrainPasses = 8;
// The exposure product needs more than 64 bits (gain x lines x gain x clock).
__extension__ typedef unsigned __int128 tU128;

}  // namespace

struct CICContextMachines {
  static CImageCaptureOska* F(void* c) { return static_cast<CImageCaptureOska*>(c); }

  // --- Contexts ---------------------------------------------------------------------
  // Asks the sensor for the move; with a configuration to go to, the
  // switch is requested (with the frame rate of that configuration when
  // `rate`). Whether a switch was requested.
  static bool Ask(CImageCaptureOska* f, uint32_t from, uint32_t to, bool rate, uint32_t* actual) {
    *actual = to;
    if (!f->sensor) return false;
    uint32_t const index = f->sensor->IsContextSwitchRequired(from, to, actual);
    if (index == kNoConfig) return false;
    f->cs.source = from;
    f->cs.target = *actual;
    f->cs.configIndex = index;
    if (rate) f->ContextFrameRate(index);
    f->CSPost(eICCSEventRequest);
    return true;
  }
  static int Normal2LowLight(void* c) {
    uint32_t actual;
    if (!Ask(F(c), 0, 1, true, &actual)) F(c)->contextField = actual;
    return 0;
  }
  static int LowLight2Normal(void* c) {
    CImageCaptureOska* f = F(c);
    uint32_t actual;
    if (!Ask(f, 1, 0, true, &actual)) {
      f->contextField = actual;
      if (f->flash.contextSwitch) f->FlashPost(eICFlashEventContextReady);
    }
    return 0;
  }
  static int LowLight2HighFPS(void* c) {
    uint32_t actual;
    F(c)->framesSinceSwitch = 0;
    if (!Ask(F(c), 1, 2, true, &actual)) F(c)->contextField = actual;
    return 0;
  }
  static int LowLightHighFPS2LowLight(void* c) {
    uint32_t actual;
    if (!Ask(F(c), 2, 1, true, &actual)) F(c)->contextField = actual;
    return 0;
  }
  static int HighFPS2Normal(void* c) {
    uint32_t actual;
    Ask(F(c), 2, 0, true, &actual);
    return 0;
  }
  static int Normal2Quad(void* c) {
    CImageCaptureOska* f = F(c);
    uint32_t actual;
    if (Ask(f, 0, 4, false, &actual)) return 0;
    // No quad mode: the exposure goes on as it was.
    if (f->aeStateValid) f->UpdateSplit(f->aeState, false, true, false);
    if (f->flash.contextSwitch) f->FlashPost(eICFlashEventContextReady);
    f->ContextsPost(eICCtxEventCancel);
    return 0;
  }
  static int Quad2Normal(void* c) {
    uint32_t actual;
    if (!Ask(F(c), 4, 0, false, &actual)) F(c)->ContextsPost(eICCtxEventCancel);
    return 0;
  }
  static int Normal2HighFPS(void* c) {
    CImageCaptureOska* f = F(c);
    sICFrameMeta const* m = f->meta.FrameMeta();
    sCImageSensorConfig const* cfg = f->Config();
    if (!f->sensor) return 0;
    uint32_t actual = 0;
    if (m && cfg && m->frameLength != cfg->frameLength) {
      // The exposure's own high rate: no switch of the sensor follows.
      uint32_t const index = f->sensor->IsContextSwitchRequired(0, 3, &actual);
      if (actual == 0xFFFFFFFF) {
        f->ContextsPost(eICCtxEventCancel);
        return 0;
      }
      f->contextField = 3;
      f->ContextFrameRate(index);
      f->ContextsPost(eICCtxEventAEHighFps);
      return 0;
    }
    f->framesSinceSwitch = 0;
    if (!Ask(f, 0, 2, true, &actual)) f->contextField = actual;
    return 0;
  }
  static int AEHighFPS2Normal(void* c) {
    F(c)->contextField = 0;
    return 0;
  }

  // --- The switch ---------------------------------------------------------------------
  static int Init(void* c) {
    CImageCaptureOska* f = F(c);
    f->SensorInterfaceUnArm();
    // The ISP's side hears of the switch: (1, source, target).
    if (f->OutputPipe(3)) {
      uint32_t const words[3] = {CImageCaptureOska::kNotifyContextSwitch, f->cs.source, f->cs.target};
      f->NotificationPost(words, 3);
    }
    f->cs.framesLeft = 1;
    f->SensorConfigurationSwitch();
    if (f->cs.framesLeft == 0) f->CSPost(eICCSEventFramesElapsed);
    return 0;
  }
  static int Fsync(void* c) {
    CImageCaptureOska* f = F(c);
    if (f->cs.framesLeft && --f->cs.framesLeft == 0) f->CSPost(eICCSEventFramesElapsed);
    return 0;
  }
  static int Completed(void* c) {
    CImageCaptureOska* f = F(c);
    f->contextField = f->cs.target;
    f->FlashPost(eICFlashEventContextReady);
    f->MainPost(IC_EVENT_CS_COMPLETED);
    return 0;
  }
  static int Stop(void*) { return 0; }
  static int ExeCmd(void* c) {
    F(c)->commands.RunAll(c);
    return 0;
  }
};

#define S(state) FSMState(state, nullptr, nullptr, nullptr)
#define T(event, to, action) FSMTransition(event, nullptr, to, nullptr, action)
#define M CICContextMachines

sCFSMElem const kICContextSwitchMachine[] = {
    FSMBegin("icFSMDefinitionCS"),
    S(eICCSIdle),
    T(eICCSEventFvsync, eICCSIdle, nullptr),
    T(eICCSEventRequest, eICCSRequested, nullptr),
    T(eICCSEventStop, eICCSIdle, &M::Stop),
    S(eICCSRequested),
    T(eICCSEventFvsync, eICCSRequested, nullptr),
    T(eICCSEventBegin, eICCSSwitching, &M::Init),
    T(eICCSEventStop, eICCSIdle, &M::Stop),
    S(eICCSSwitching),
    T(eICCSEventFvsync, eICCSSwitching, &M::Fsync),
    T(eICCSEventIspNotConfigured, eICCSIdle, &M::Completed),
    T(eICCSEventFramesElapsed, eICCSWaitIsp, nullptr),
    T(eICCSEventIspConfigured, eICCSWaitFrames, nullptr),
    T(eICCSEventStop, eICCSIdle, &M::Stop),
    S(eICCSWaitFrames),
    T(eICCSEventFvsync, eICCSWaitFrames, &M::Fsync),
    T(eICCSEventFramesElapsed, eICCSIdle, &M::Completed),
    T(eICCSEventStop, eICCSIdle, &M::Stop),
    S(eICCSWaitIsp),
    T(eICCSEventFvsync, eICCSWaitIsp, &M::ExeCmd),
    T(eICCSEventIspConfigured, eICCSIdle, &M::Completed),
    T(eICCSEventIspNotConfigured, eICCSIdle, &M::Completed),
    T(eICCSEventStop, eICCSIdle, &M::Stop),
    FSMEnd(),
};

sCFSMElem const kICContextsMachine[] = {
    FSMBegin("icFSMDefinitionContexts"),
    S(eICCtxNormal),
    T(eICCtxEventReset, eICCtxNormal, nullptr),
    T(eICCtxEventLowLight, eICCtxLowLight, &M::Normal2LowLight),
    T(eICCtxEventQuadEnable, eICCtxQuad, &M::Normal2Quad),
    T(eICCtxEventDone, eICCtxNormal, nullptr),
    T(eICCtxEventHighFpsArm, eICCtxHighFpsArmed, nullptr),
    T(eICCtxEventHighFps, eICCtxHighFpsPending, &M::Normal2HighFPS),
    S(eICCtxQuad),
    T(eICCtxEventReset, eICCtxNormal, nullptr),
    T(eICCtxEventCancel, eICCtxNormal, nullptr),
    T(eICCtxEventQuadDisable, eICCtxNormal, &M::Quad2Normal),
    S(eICCtxLowLight),
    T(eICCtxEventReset, eICCtxNormal, nullptr),
    T(eICCtxEventNormal, eICCtxNormal, &M::LowLight2Normal),
    T(eICCtxEventHighFps, eICCtxLowLightHighFps, &M::LowLight2HighFPS),
    S(eICCtxLowLightHighFps),
    T(eICCtxEventReset, eICCtxNormal, nullptr),
    T(eICCtxEventNormal, eICCtxNormal, &M::LowLight2Normal),
    T(eICCtxEventCancel, eICCtxLowLight, nullptr),
    T(eICCtxEventDone, eICCtxLowLight, &M::LowLightHighFPS2LowLight),
    S(eICCtxHighFpsArmed),
    T(eICCtxEventCancel, eICCtxNormal, nullptr),
    T(eICCtxEventReset, eICCtxNormal, nullptr),
    T(eICCtxEventDone, eICCtxNormal, nullptr),
    T(eICCtxEventHighFps, eICCtxHighFpsPending, &M::Normal2HighFPS),
    S(eICCtxHighFpsPending),
    T(eICCtxEventCancel, eICCtxNormal, nullptr),
    T(eICCtxEventAEHighFps, eICCtxAEHighFps, nullptr),
    T(eICCtxEventReset, eICCtxNormal, nullptr),
    T(eICCtxEventLowLight, eICCtxLowLight, &M::Normal2LowLight),
    T(eICCtxEventHighFpsConfirm, eICCtxHighFps, nullptr),
    T(eICCtxEventDone, eICCtxNormal, &M::HighFPS2Normal),
    S(eICCtxHighFps),
    T(eICCtxEventCancel, eICCtxNormal, nullptr),
    T(eICCtxEventReset, eICCtxNormal, nullptr),
    T(eICCtxEventDone, eICCtxNormal, &M::HighFPS2Normal),
    S(eICCtxAEHighFps),
    T(eICCtxEventReset, eICCtxNormal, nullptr),
    T(eICCtxEventLowLight, eICCtxLowLight, &M::Normal2LowLight),
    T(eICCtxEventDone, eICCtxNormal, &M::AEHighFPS2Normal),
    FSMEnd(),
};

#undef S
#undef T
#undef M

void CImageCaptureOska::CSPost(int event) {
  if (fsmCS) CFSM::PostCallback(fsmCS, event, nullptr);
}

void CImageCaptureOska::ContextsPost(int event) {
  if (fsmContexts) CFSM::PostCallback(fsmContexts, event, nullptr);
}

int CImageCaptureOska::CSState() const { return fsmCS ? CFSM::Get(fsmCS) : -1; }
int CImageCaptureOska::ContextsState() const { return fsmContexts ? CFSM::Get(fsmContexts) : -1; }

void CImageCaptureOska::ContextFrameRate(uint32_t index) {
  sCImageSensorConfig const* c = sensor ? sensor->ConfigGet(index) : nullptr;
  uint64_t const div = c ? uint64_t{c->lineLength} * c->frameLength : 0;
  frameRate = div ? static_cast<uint32_t>(uint64_t{c->pixelClock} * 256 / div) : 0;
}

void CImageCaptureOska::SensorConfigurationSwitch() {
  if (!sensor) return;
  uint32_t const oldIndex = configIndex;
  sCImageSensorConfig const* from = sensor->ConfigGet(oldIndex);
  uint32_t const newIndex = sensor->ContextSwitchConfigGet(oldIndex);
  sCImageSensorConfig const* to = sensor->ConfigGet(newIndex);
  // A configuration the sensor does not have is not switched to.
  if (!from || !to) {
    CLogger::Print("WRN: %s: no configuration %u to switch %u to\n", Name(), newIndex, oldIndex);
    return;
  }
  configIndex = newIndex;
  previousConfig = newIndex;
  sensor->ContextSwitchStreamingSuspend();
  rawWidth = to->width;
  rawHeight = to->height;
  if (devices[eICDeviceMipi]) devices[eICDeviceMipi]->Reset();
  sensor->ContextSwitch(oldIndex);
  sensor->OutputSizeSet(to->width, to->height);
  ContextSwitchAEUpdate(*from, *to);
  sensor->ContextSwitchStreamingResume();
}

void CImageCaptureOska::ContextSwitchAEUpdate(sCImageSensorConfig const& from, sCImageSensorConfig const& to) {
  aeQueue.Flush();
  // A new configuration ends the infrared cycle; its rows were for the old one.
  irQueue.Flush();
  irMode = 0;
  sICAEUpdate d = aeState;
  if (!aeStateValid) {
    sICFrameMeta const* m = meta.FrameMeta();
    d = sICAEUpdate{};
    d.exposure = m ? m->exposureCounts : 0;
    d.analog = m && m->analogGain ? m->analogGain : 256;
  }
  // The exposure product at the new clock, by the binning ratio (8
  // fractional bits): E = ((gain x integration x dg2 >> 16) x dg1 >> 8) x
  // clock'; E' = E / clock x (binning' << 8) / binning.
  if (!from.pixelClock || !from.binH || !to.lineLength) {
    CLogger::Print("WRN: %s: exposure not carried over (clock %u, binning %u, line %u)\n", Name(), from.pixelClock,
                   from.binH, to.lineLength);
    return;
  }
  tU128 e = tU128{d.analog} * d.exposure * d.sensorDigital >> 16;
  e = (e * d.pipelineDigital >> 8) * to.pixelClock;
  uint64_t const r = (uint64_t{to.binH} << 8) / from.binH;
  tU128 const e2 = e / from.pixelClock * r;
  uint64_t const frameLength = to.frameLength;
  tU128 const room = tU128{to.lineLength} * frameLength;
  tU128 integration = e2 >> 8;
  if (integration > room) integration = room;
  // Whole flicker steps (half periods of the light, at the new clock) once
  // the exposure holds one.
  if (d.flicker) {
    double const step = static_cast<double>(to.pixelClock) * 32768.0 / d.flicker;
    double const ticks = static_cast<double>(integration);
    if (step >= 1.0 && step <= ticks)
      integration = static_cast<tU128>(step * std::floor(ticks / step + 0.01));
  }
  if (integration == 0) integration = 1;
  tU128 gain = (e2 & ~tU128{0xFF}) / integration;
  // The exposure the sensor can take, the gain keeping the product.
  uint32_t const asked = static_cast<uint32_t>(integration > 0xFFFFFFFFu ? 0xFFFFFFFFu : integration);
  uint32_t const taken = sensor ? sensor->SensorShutterValueQuery(asked) : asked;
  if (taken) {
    gain = gain * asked / taken;
    integration = taken;
  }
  if (gain > 0xFFFF) gain = 0xFFFF;
  d.exposure = static_cast<uint32_t>(integration > 0xFFFFFFFFu ? 0xFFFFFFFFu : integration);
  d.analog = static_cast<uint16_t>(gain);
  if (sensor) d.hdrRatio = sensor->HdrRatioGet();
  d.sensorDigital = d.pipelineDigital = 256;
  d.lines = static_cast<uint32_t>(frameLength);
  d.frameNumber = kCarriedOver;
  d.flags = sICAEUpdate::kExposure | sICAEUpdate::kAnalog | sICAEUpdate::kGainSet | sICAEUpdate::kFrameLength;
  // Around the high frame rate, while the host asks for it: the switch
  // there keeps the frame's exposure, the switch back to normal restores
  // it (and the flag is cleared).
  if (immediate && immediate->highFpsAfRestoreAe) {
    sICFrameMeta const* m = meta.FrameMeta();
    if (cs.target == kHighFrameRate && m) {
      savedNormal.valid = true;
      savedNormal.exposure = m->exposureCounts;
      savedNormal.lines = m->frameLength;
      savedNormal.analog = m->analogGain, savedNormal.sensorDigital = m->sensorDigitalGain;
      savedNormal.pipelineDigital = m->digitalGain;
    } else if (cs.target == kNormal && savedNormal.valid) {
      d.exposure = savedNormal.exposure, d.lines = savedNormal.lines;
      d.analog = savedNormal.analog, d.sensorDigital = savedNormal.sensorDigital;
      d.pipelineDigital = savedNormal.pipelineDigital;
      d.flags = static_cast<uint16_t>(d.flags | sICAEUpdate::kSensorDigital);
      savedNormal.valid = false;
      immediate->highFpsAfRestoreAe = 0;
    }
  }
  carriedOver = d;
  UpdateSplit(d, true, true, true);
  // Written at once: the first frame of the new configuration has it.
  for (int k = 0; k < kDrainPasses && aeQueue.Size(); ++k) AEUpdateTrigger(false);
}
