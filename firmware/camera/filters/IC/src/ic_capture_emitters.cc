// The capture filter's projector and stabilisation events: what they ask
// of the filter (its sensor, clocks, signals, host metadata, the host's
// notifications, the lens controller's pipe), and where the frame path
// runs them: the frame's start (the projector's programming and section
// 28, the no-gel check, the boost), the frame's end (section 28's error
// words), the capture's start and stop, the timers' signals, and the
// commands 101 (stabiliser drive) and 122 (projector script).
#include <cstring>

#include "bsp/heap.h"
#include "camera/auto_focus_device.h"
#include "camera/ic_capture_oska.h"
#include "camera/ic_projector.h"
#include "camera/ic_scripts.h"
#include "camera/ic_stabilisation.h"
#include "camera/ic_tof.h"
#include "camera/image_sensor.h"
#include "camera/motion_service.h"
#include "camera/motion_signals.h"
#include "camera/rpc_client.h"
#include "camera/strobe_driver.h"
#include "camera/system_configurator.h"
#include "camera/system_utilities.h"
#include "yomble/iop_channel.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/message.h"
#include "yomble/rtxc/pipe.h"
#include "yomble/rtxc/pools.h"

namespace {

constexpr unsigned long kProjectorSection = 28;
constexpr uint32_t kScriptMax = 64 * 1024;
constexpr unsigned long kBadParameters = 0xFFFFFFFB;

}  // namespace

struct CICEmitterHosts {
  static void* operator new(std::size_t size) noexcept { return _yombleMalloc(size); }
  static void operator delete(void* p) noexcept { _yombleFree(p); }
  struct Projector : CICProjectorHost {
    CImageCaptureOska* f = nullptr;
    CISPTimer* timer = nullptr;
    uint64_t IspTimeCode() override { return IspTimeCodeGet(); }
    uint64_t SystemTimeUs() override { return IspTimeCodeGet() / 6; }
    void DelayMs(uint32_t ms) override { KS_delay(0, static_cast<TICKS>(ms)); }
    uint32_t ExposureTimeUpdate(uint32_t us) override { return f->sensor ? f->sensor->ExposureTimeUpdate(us) : 1; }
    uint32_t SensorLineRate() override {
      sCImageSensorConfig const* c = f->Config();
      uint32_t const line = f->sensor ? f->sensor->LineLengthGet() : 0;
      return c && line ? c->pixelClock / line : 0;
    }
    uint32_t SensorExposureUs() override {
      return f->sensor ? static_cast<uint32_t>(f->sensor->SpecialFn(1, 1, 0, 0)) : 0;
    }
    uint32_t FrameRateSet(uint32_t rate) override {
      return f->sensor ? f->sensor->FrameRateSet(static_cast<uint16_t>(rate > 0xFFFF ? 0xFFFF : rate)) : 0;
    }
    void AnalogGainUpdate(uint32_t gain) override {
      if (f->sensor) f->sensor->AnalogGainUpdate(static_cast<uBTColorEntry16>(gain > 0xFFFF ? 0xFFFF : gain));
    }
    uint32_t MaxFrameRate() override {
      sCImageSensorConfig const* c = f->Config();
      return c ? c->maxFrameRate : 0xFFFFFFFF;
    }
    void ErrorNotify(uint32_t code, uint32_t value) override {
      if (CRPCClient::instance)
        CRPCClient::instance->ErrorNotification(code, value, static_cast<uint32_t>(f->sensorChannel));
    }
    // The presence-sensing processor through the graph's motion capture;
    // without one (or its ring) a window is not announced and its stop
    // timer not armed.
    bool PresenceAvailable() override { return CMotionCaptureSignals::instance != nullptr; }
    int PresenceSignal(uint32_t window, uint32_t state, uint32_t value) override {
      CMotionCaptureSignals* m = CMotionCaptureSignals::instance;
      return m ? m->SendGlimraSignalToHesker(window, state, value) : -1;
    }
    // The start and stop commands; their answers are not used.
    void PresenceProjectorRun(bool start) override {
      if (CMotionCaptureSignals* m = CMotionCaptureSignals::instance)
        (void)(start ? m->PresenceProjectorStart() : m->PresenceProjectorStop());
    }
    int PresenceStateRead(sHeskerState* out) override {
      return CMotionService::instance ? CMotionService::instance->GetLatestHeskerState(out, 0) : 1;
    }
    // The timer set for the channel, else one of the configurator's.
    CISPTimer* TimerBorrow() override {
      if (timer) return timer;
      borrowed = CSystemConfigurator::instance ? CSystemConfigurator::instance->ISPTimerGet() : nullptr;
      return borrowed;
    }
    void TimerReturn(CISPTimer* t) override {
      if (t && t == borrowed && CSystemConfigurator::instance) CSystemConfigurator::instance->ISPTimerReturn(t);
      if (t == borrowed) borrowed = nullptr;
    }
    CISPTimer* borrowed = nullptr;
    void ProjectorSignal() override { KS_ISRsignal(f->signals[CImageCaptureOska::kSigProjectorTimer]); }
    // The projector lock: a kernel resource from the pool for as long as
    // the projector exists (none left in the pool: nothing to take). It
    // nests for the capture's task; the debug entry runs on another.
    RESOURCE lock = 0;
    void Lock() override {
      if (lock) KS_lockw(lock);
    }
    void Unlock() override {
      if (lock) KS_unlock(lock);
    }
  } projector;

  struct Stabilisation : CICStabilisationHost {
    CImageCaptureOska* f = nullptr;
    COisDevice* device = nullptr;
    CISPTimer* borrowed = nullptr;  // the configurator's, for the loop
    void (*safe)(void*) = nullptr;
    void* context = nullptr;
    void OisTickSignal() override { KS_ISRsignal(f->signals[CImageCaptureOska::kSigOisMachine]); }
    bool Streaming() const override { return f->streaming; }
    bool LensControllerBound() const override { return f->OutputPipe(CImageCaptureOska::kOutLens) != nullptr; }
    int LensControllerPost(void const* message, uint32_t size, uint64_t sequence) override {
      if (!f->OutputPipe(CImageCaptureOska::kOutLens) || size > sizeof(yombleMsg::data)) return -1;
      yombleMsg m{};
      m.header = yombleMsg::Header(eYombleMsgData, sequence, size);
      std::memcpy(m.data, message, size);
      return f->OutputPost(CImageCaptureOska::kOutLens, &m, 0) == 0 ? 0 : -1;
    }
    void HostMetaStabilised() override {
      if (!f->hostMeta) return;
      uint8_t* s0 = f->sections.Section(static_cast<uint8_t*>(f->hostMeta->Data(0)), f->hostMeta->Size(0), 0);
      if (!s0) return;
      uint32_t w;
      std::memcpy(&w, s0 + 424, 4);
      w |= 8;
      std::memcpy(s0 + 424, &w, 4);
    }
    // The stabiliser's model driver comes with its device.
    bool ModelPresent() const override { return device != nullptr; }
    void SafeControllerSelect() override {
      if (safe) safe(context);
    }
    uint32_t SensorNvmRead(uint8_t* out, uint32_t bytes) override {
      return f->sensor && f->sensor->NVMDataGet(0, out, bytes, false) == bytes ? 0 : 1;
    }
    int DebugLevel() const override { return f->DbgLevelGet(); }
  } stabilisation;
};

void CImageCaptureOska::EmittersCreate() {
  if (emitterHosts) return;
  emitterHosts = new CICEmitterHosts;
  if (!emitterHosts) return;
  emitterHosts->projector.f = this;
  if (CResourcePool::instance) {
    emitterHosts->projector.lock = static_cast<RESOURCE>(CResourcePool::instance->ObjectAcquire());
    if (emitterHosts->projector.lock) KS_defres(emitterHosts->projector.lock, 1);
  }
  emitterHosts->stabilisation.f = this;
  projector = new CICProjector(&emitterHosts->projector, Name());
  stabilisation = new CICStabilisation(Name(), &emitterHosts->stabilisation);
  if (stabilisation) stabilisation->Init();
  if (projector && devices[eICDeviceStrobe]) {
    projector->StrobeSet(static_cast<CStrobeDriver*>(devices[eICDeviceStrobe]));
    projector->Init();
  }
}

void CImageCaptureOska::EmittersRelease() {
  delete projector;
  delete stabilisation;
  if (emitterHosts && emitterHosts->stabilisation.borrowed && CSystemConfigurator::instance)
    CSystemConfigurator::instance->ISPTimerReturn(emitterHosts->stabilisation.borrowed);
  if (emitterHosts && emitterHosts->projector.lock && CResourcePool::instance)
    CResourcePool::instance->Return(emitterHosts->projector.lock);
  delete emitterHosts;
  projector = nullptr;
  stabilisation = nullptr;
  emitterHosts = nullptr;
}

void CImageCaptureOska::StabiliserAttach(COisDevice* device, void (*safe)(void*), void* context) {
  if (!emitterHosts || !stabilisation) return;
  emitterHosts->stabilisation.device = device;
  emitterHosts->stabilisation.safe = safe;
  emitterHosts->stabilisation.context = context;
  stabilisation->DeviceSet(device);
  // The device's position reads complete on the channel's hall-ready
  // signal, which returns the loop to its wait for the next tick.
  if (device) device->OisSemaphoreSet(signals[kSigOisDevice]);
  // The loop's timer: one of the configurator's unless the generation gave
  // one.
  if (device && !stabilisation->Timer() && CSystemConfigurator::instance) {
    emitterHosts->stabilisation.borrowed = CSystemConfigurator::instance->ISPTimerGet();
    stabilisation->TimerSet(emitterHosts->stabilisation.borrowed);
  }
}

void CImageCaptureOska::EmitterTimersSet(CISPTimer* stabilisationTimer, CISPTimer* projectorTimer) {
  if (!emitterHosts) return;
  if (stabilisation && stabilisationTimer) stabilisation->TimerSet(stabilisationTimer);
  emitterHosts->projector.timer = projectorTimer;
}

namespace {

sICProjectorFrame FrameOf(uint64_t risingTime, uint32_t periodUs, uint32_t rate, uint32_t counter, bool streaming) {
  sICProjectorFrame f;
  f.syncUs = risingTime / 6;
  f.periodUs = periodUs;
  f.rate = rate;
  f.counter = counter;
  f.streaming = streaming;
  return f;
}

}  // namespace

void CImageCaptureOska::EmittersAtStartOfFrame() {
  if (!streaming) return;
  if (projector && projector->IsProjector()) {
    projector->FrameSync(FrameOf(risingTime, framePeriodUs, frameRate, frameCounter, streaming));
    projector->TestMiscUpdate(false);
    // The section when the host's metadata has it; the projector's frame
    // state in any case.
    uint8_t* s = nullptr;
    sICMetaSection const* row = sections.Row(kProjectorSection);
    if (hostMeta) s = sections.Section(static_cast<uint8_t*>(hostMeta->Data(0)), hostMeta->Size(0), kProjectorSection);
    projector->MetaUpdate(true, s, s && row ? row->size : 0);
    // The projector's state at the frame's start goes with the frame: the
    // temperature its sync read and the type of the pattern it projects
    // (5, 4, 6, 7 for the dot patterns 1 to 4, 3 for the flood), by which
    // the depth path picks its reference.
    if (sICFrameMeta* m = meta.Exposing()) {
      m->projectorTemperature = projector->AE().temperature;
      m->referenceGroupSelector = projector->AE().projectorType;
      // A frame a dot pattern lights is a depth frame. Its sub-mode (the
      // reference group the depth engine matches it against) is the
      // pattern's when no exposure update named one (a host's sequence).
      m->pdeFrame = projector->DepthFrame() ? 1 : 0;
      if (m->pdeFrame && m->projectorSubMode == 0)
        m->projectorSubMode = CICProjectorModeConvert(m->referenceGroupSelector);
    }
    errorFlags |= projector->ErrorFlags();
    projector->ErrorFlagsClear();
  }
  if (stabilisation) {
    stabilisation->NoGelDetection();
    stabilisation->DorvaneBoostModeProcess();
  }
}

void CImageCaptureOska::EmittersAtFrameDone() {
  if (!projector || !projector->IsProjector() || !hostMeta) return;
  auto* base = static_cast<uint8_t*>(hostMeta->Data(0));
  sICMetaSection const* row = sections.Row(kProjectorSection);
  if (uint8_t* s = sections.Section(base, hostMeta->Size(0), kProjectorSection))
    projector->MetaUpdate(false, s, row ? row->size : 0);
}

void CImageCaptureOska::EmittersStart() {
  if (!projector || !projector->IsProjector()) return;
  projector->Start(FrameOf(risingTime, framePeriodUs, frameRate, frameCounter, true));
  projector->TestMiscUpdate(true);
}

bool CImageCaptureOska::EmittersProjector() const { return projector && projector->IsProjector(); }

void CImageCaptureOska::EmittersUpdateFire(uint32_t kind, uint32_t strobeType, uint32_t strobeParam,
                                           ProjectorMode const& mode) {
  if (!projector || !projector->IsProjector()) return;
  projector->UpdateFire(kind, strobeType, strobeParam, mode, irExposureUs);
}

void CImageCaptureOska::EmittersStop() {
  if (projector) projector->Stop(true);
  if (stabilisation) stabilisation->OisStop();
}

unsigned long CImageCaptureOska::EmittersSignal(long which) {
  switch (which) {
    case kSigProjectorTimer:
      if (projector) projector->TimerEvent();
      return 0;
    case kSigOisMachine:
      if (stabilisation) stabilisation->OisSignalProcess();
      return 0;
    case kSigOisDevice:
      if (stabilisation) stabilisation->OisHallReady();
      return 0;
    case kSigApsMachine:
      if (stabilisation) stabilisation->ApsSignalProcess();
      return 0;
    case kSigApsDevice:
      if (stabilisation) stabilisation->ApsSensorReady();
      return 0;
    default:
      return static_cast<unsigned long>(-1);
  }
}

void CImageCaptureOska::EmittersDepthReport(unsigned long length, void const* data) {
  if (!projector || !data || length < 16) return;
  uint32_t words[2];
  uint64_t timeCode;
  std::memcpy(words, data, sizeof words);
  std::memcpy(&timeCode, static_cast<uint8_t const*>(data) + 8, sizeof timeCode);
  projector->PDESafetyUpdate(words[0], words[1], timeCode);
}

unsigned long CImageCaptureOska::SpecialFn(unsigned long long cmd, unsigned long long a, unsigned long long b,
                                           unsigned long long c) {
  switch (cmd) {
    case 0:
      if (a == 0x20170705) {
        // The module's three identity values, as the lens service has them.
        sCImageSensorModuleInfo const& m = sensorInfo.module;
        return static_cast<unsigned long>(uint64_t{m.lens} << 32 | uint64_t{m.actuator} << 16 | m.integrator);
      }
      if (a == 0x20170616) {
        errorFlags |= 0x100;
        KS_signal(signals[kSigMipiError]);
        return 0;
      }
      if ((a == 0x20180118 || a == 0x20171013) && projector) return projector->SpecialFn(cmd, a, b, c);
      return 0;
    case 1:
      if (a == 0 && b <= 1) return StreamPausePost(b == 1);
      if (a == 1 && projector) projector->SpecialFn(cmd, a, b, c);
      return 0;
    case 2:
      if (a == 0)
        testState = testState != 0 ? 1 : testState;
      else
        testState = testState == 2 ? 1 : 3;
      return 0;
    case 5:
      return static_cast<unsigned long>(AgileClockingSend(a, b, c));
    case 3513:
      if (fsmMain) CFSM::DebugLevelSet(fsmMain, static_cast<int>(a));
      return 0;
    default:
      return 0;
  }
}

unsigned long CImageCaptureOska::StreamPausePost(bool resume) {
  // Through the exposure input, so that the filter's own task takes it as
  // it takes the exposure filter's; nothing bound there: nothing takes it.
  CPipe* in = InputAt(channel, 0, 0);
  yombleMsg m{};
  uint32_t const word = CICExposureMessage::kStreamPause << 28 | (resume ? 1u : 0u);
  m.header = yombleMsg::Header(eYombleMsgData, 0, sizeof word);
  std::memcpy(m.data, &word, sizeof word);
  if (in && in->Post(&m, 0) == 0) return 0;
  CLogger::Print("%s: stream %s message not posted (no exposure input)\n", Name(), resume ? "resume" : "pause");
  return 1;
}

int CImageCaptureOska::AgileClockingSend(uint64_t multiplier, uint64_t period0, uint64_t period1) {
  // The host's form of the agile-frequency command: its header, the array
  // marker for an index, the count, then the clocking record (the PLL
  // multiplier, each bank's two periods).
  struct {
    uint8_t header[12];
    uint32_t index, count;
    sCIspTofAgileClockingParams clocking;
  } record{};
  static_assert(sizeof record == 20 + sizeof(sCIspTofAgileClockingParams), "the record is packed");
  record.index = 0xFFFFFFFF;
  record.count = sizeof record.clocking / sizeof(uint32_t);
  record.clocking.multiplier = static_cast<uint32_t>(multiplier & 0xFFFF);
  for (auto& bank : record.clocking.period) {
    bank[0] = static_cast<uint32_t>(period0);
    bank[1] = static_cast<uint32_t>(period1);
  }
  return CICBase::SensorCurrentAgileFreqArraySet(channel, reinterpret_cast<uint8_t const*>(&record), sizeof record);
}

void CImageCaptureOska::CmdOisActuatorSet(void* filter, uint64_t, uint64_t length, void const* args) {
  auto* f = static_cast<CImageCaptureOska*>(filter);
  if (f->stabilisation) f->stabilisation->CmdOisActuatorSet(args, length);
}

unsigned long CImageCaptureOska::CmdProjectorScript(CICCmdView& cmd) {
  // The script's length and address in the shared window.
  uint32_t p[2] = {};
  bool const whole = cmd.Get(0, p, sizeof p);
  uint32_t const length = p[0], address = p[1];
  if (!whole || !length || !address || length > kScriptMax || !IOProcessorRangeValid(address, length)) {
    CLogger::Print("%s ERROR: ch %lu, script parameters invalid %x %u\n", Name(),
                   static_cast<unsigned long>(cmd.Channel()), address, length);
    return kBadParameters;
  }
  // Without a projector nothing would take the script: refused, not
  // answered as loaded.
  if (!projector || !projector->IsProjector()) {
    CLogger::Print("%s ERROR: ch %lu, no projector for the script\n", Name(), static_cast<unsigned long>(cmd.Channel()));
    return CICFilterBase::kRefused;
  }
  return projector->ScriptSet(cmd.Channel(), reinterpret_cast<char const*>(static_cast<uintptr_t>(address)), length);
}
