// The capture filter's flash sequence ("FSMFlash"): a pre-flash under
// which auto-exposure, white balance and (with focus assist) focus
// measure the scene, the main flash timed against the sensor's flash
// output over the strobe's high period, and a cool-down before the next
// request. The machine's rows carry no names; the state and event numbers
// are the contract (eICFlashState, eICFlashEvent).
#include <algorithm>
#include <cstring>

#include "camera/ic_capture_oska.h"
#include "camera/ic_stabilisation.h"
#include "camera/image_sensor.h"
#include "camera/strobe_driver.h"
#include "camera/system_utilities.h"
#include "yomble/logger.h"
#include "yomble/rtxc/fsm.h"

namespace {

// The main section's flash byte: 1 when the main flash lit the frame.
constexpr size_t kHostFlashByte = 42, kHostStrobeCurrents = 380, kHostStrobeCCT = 384, kHostLEDCalibration = 640;

constexpr uint32_t kTracePreflashOn = 331, kTracePreflash1Start = 332, kTracePreflash1AE = 333,
                   kTracePreflash2AE = 334, kTracePreflashAF = 335, kTracePreflash1AWB = 336,
                   kTracePreflash2AWB = 337, kTracePreflash2Start = 338, kTracePreflashDone = 339,
                   kTraceTorchOff = 340, kTraceDelayDone = 341, kTraceMainAE = 342, kTraceMainAEDone = 343,
                   kTraceMainOn = 344, kTraceMainAEApplied = 345, kTraceMainAWB = 346, kTraceTakeFinal = 347,
                   kTraceMainStop = 348, kTraceMainOff = 349, kTraceCaptureDone = 350;
// The stabilisation modes that switch the stabiliser for the main flash,
// and the least delay they need.
constexpr uint32_t kOisFlashModeA = 1, kOisFlashModeB = 8, kOisSwitchDelayMs = 50;
// The flash's stabilisation mode once the stabiliser is back from it.
constexpr uint32_t kOisFlashModeDone = 4;
constexpr uint32_t kCoolDownUnknownMs = 200;

}  // namespace

struct CICFlashMachine {
  static CImageCaptureOska* F(void* c) { return static_cast<CImageCaptureOska*>(c); }
  static CStrobeDriver* Strobe(CImageCaptureOska* f) {
    return static_cast<CStrobeDriver*>(f->devices[eICDeviceStrobe]);
  }
  // The stabiliser when a stabilisation device is attached.
  static CICStabilisation* Stabiliser(CImageCaptureOska* f) {
    return f->stabilisation && f->stabilisation->Device() ? f->stabilisation : nullptr;
  }
  static bool OisFlashMode(uint32_t mode) { return mode == kOisFlashModeA || mode == kOisFlashModeB; }
  // The stabiliser back from the flash's mode, once.
  static void OisSwitchBack(CImageCaptureOska* f) {
    if (!f->flash.oisSwitched) return;
    f->flash.oisSwitched = false;
    if (CICStabilisation* st = Stabiliser(f)) st->TriggerOisModeSwitchExit();
    f->flash.oisMode = kOisFlashModeDone;
  }

  static void Common(CImageCaptureOska* f) {
    CImageCaptureOska::sFlashRecord& r = f->flash.record;
    CStrobeDriver* s = Strobe(f);
    if (!s) {
      r.strobeLookup = 256;
      r.preflashScale = 256;
      return;
    }
    r.preflashScale = 256;
    s->GetWhitePointProjector(s->GetCStrMax(), &r.whiteX, &r.whiteY, &r.ledType, nullptr);
    if (f->flash.preflash[0] == 0 || f->flash.preflash[1] == 0) {
      f->Trace(kTracePreflashOn);
      f->flash.preflashStart = IspTimeCodeGet();
      s->SetPreFlash(s->GetCStrMax());
    }
    r.strobeLookup = s->gStrLookup(s->GetCPreMax(), s->GetCStrMax());
  }

  // The flash machine back in its off state: nothing of the flash is held
  // any more (the manual commands and a waiting capture preparation are
  // released). A stabiliser still in the flash's mode goes back from it:
  // the off state has no frame ends, and a cool-down shorter than a frame
  // (or none, without a strobe) or a stop ends the flash before one.
  static int OffEntry(void* c, int) {
    CImageCaptureOska* f = F(c);
    f->flashInProgress = false;
    f->CapturePrepareRelease();
    OisSwitchBack(f);
    return 0;
  }
  static int OffFrameDone(void* c) {
    CImageCaptureOska* f = F(c);
    CImageCaptureOska::sFlashRecord& r = f->flash.record;
    r.frameIndex = 0;
    r.finalFrame = 0;
    r.flashType = 0;
    // After the main flash the stabiliser leaves the flash's mode.
    if (f->flash.mainActive && OisFlashMode(f->flash.oisMode)) OisSwitchBack(f);
    f->flash.mainActive = false;
    return 0;
  }
  static int Preflash1Start(void* c) {
    CImageCaptureOska* f = F(c);
    f->Trace(kTracePreflash1Start);
    Common(f);
    f->flash.focusDone = 0;
    // The white balance is asked to measure from the first frame after the
    // exposure's (AWB phase 2).
    f->flash.awbAsked = false;
    CImageCaptureOska::sFlashRecord& r = f->flash.record;
    r.frameIndex = 0;
    r.afPhase = r.aePhase = 2;
    r.preflashActive = 1;
    r.flashType = f->flash.type;
    return 0;
  }
  static int Preflash1AEUpdate(void* c) {
    F(c)->Trace(kTracePreflash1AE);
    F(c)->flash.record.aePhase = 3;
    F(c)->flash.record.awbPhase = 2;
    return 0;
  }
  static int Preflash1AWBUpdate(void* c) {
    CImageCaptureOska* f = F(c);
    f->Trace(kTracePreflash1AWB);
    f->flash.record.awbPhase = 3;
    bool const assist = f->flash.focusAssist && f->devices[eICDeviceFocus];
    f->FlashPost(assist ? eICFlashEventPreflash2 : eICFlashEventPreflashDone);
    return 0;
  }
  static int Preflash2Start(void* c) {
    F(c)->Trace(kTracePreflash2Start);
    F(c)->flash.focusDone = 0;
    F(c)->flash.awbAsked = false;
    return 0;
  }
  static int Preflash2AEUpdate(void* c) {
    F(c)->Trace(kTracePreflash2AE);
    F(c)->flash.record.aePhase = 5;
    F(c)->flash.record.awbPhase = 4;
    return 0;
  }
  static int PreflashAFUpdate(void* c) {
    CImageCaptureOska* f = F(c);
    if (!f->flash.focusDone) return 0;
    f->Trace(kTracePreflashAF);
    Common(f);
    f->flash.focusDone = 0;
    f->flash.record.aePhase = f->flash.record.afPhase = 4;
    return 0;
  }
  static int Preflash2AWBUpdate(void* c) {
    F(c)->Trace(kTracePreflash2AWB);
    F(c)->flash.record.awbPhase = 5;
    F(c)->FlashPost(eICFlashEventPreflashDone);
    return 0;
  }
  static int PreflashDone(void* c) {
    CImageCaptureOska* f = F(c);
    f->Trace(kTracePreflashDone);
    if (CStrobeDriver* s = Strobe(f)) {
      f->Trace(kTraceTorchOff);
      s->Standby(true);
      f->flash.preflashDoneTime = IspTimeCodeGet();
    }
    f->flash.record.afPhase = 0;
    uint32_t delay = f->flash.mainDelayMs;
    // The stabiliser changes its mode before the main flash, and is given
    // the time to.
    if (OisFlashMode(f->flash.oisMode)) {
      if (CICStabilisation* st = Stabiliser(f)) {
        st->TriggerOisModeSwitchEnter(f->flash.oisMode);
        f->flash.oisSwitched = true;
      }
      delay = std::max(delay, kOisSwitchDelayMs);
    }
    f->flash.timerMs = delay;
    f->FlashTimerStart(delay);
    return 0;
  }
  static int MainDelayDone(void* c) {
    CImageCaptureOska* f = F(c);
    f->Trace(kTraceDelayDone);
    f->flash.mainActive = true;
    f->Trace(kTraceMainAE);
    f->flash.record.aePhase = 6;
    return 0;
  }
  static int MainAEDone(void* c) {
    CImageCaptureOska* f = F(c);
    // No context switch for the flash: the context is ready.
    if (!f->flash.contextSwitch) f->FlashPost(eICFlashEventContextReady);
    f->Trace(kTraceMainAEDone);
    return 0;
  }
  static int SettingApplied(void* c) {
    CImageCaptureOska* f = F(c);
    f->Trace(kTraceMainOn);
    f->flash.record.afPhase = 6;
    CStrobeDriver* s = Strobe(f);
    if (!s) return 0;
    uint32_t strength = f->flash.strength;
    if (strength == 0xFFFF) {
      strength = s->GetCStrMax();
      if (f->flash.cct) strength = s->AdjustMainFlash(static_cast<uint16_t>(f->flash.cct), strength);
    }
    s->SetStrobe(f->flash.strength == 0xFFFE ? 0xFFFE : strength);
    // The currents of the strobe's pair, which the host reads with the
    // flash frames.
    uint32_t a = 0, b = 0;
    s->LEDConvertStrobeRegisterToCurrents(s->GetCStrMax(), &a, &b);
    s->StrobeCurrentSet(static_cast<uint16_t>(std::min<uint32_t>(a, 0xFFFF)),
                        static_cast<uint16_t>(std::min<uint32_t>(b, 0xFFFF)));
    s->GetWhitePointProjector(s->GetCStrMax(), &f->flash.record.whiteX, &f->flash.record.whiteY,
                              &f->flash.record.ledType, nullptr);
    if (!f->sensor) return 0;
    if (CStrobeDriver::strobe_hi_period_frames == 4) {
      f->sensor->FlashOutRequest(true);
    } else {
      float delay = -1800.0f, width = 0;
      sICFrameMeta const* m = f->meta.FrameMeta();
      uint32_t const exposure = m ? m->exposureUs : 0;
      if (f->flash.timing) {
        if (f->flash.margin + f->flash.onTime > exposure && f->dbgLevel >= kDbgLevelError)
          CLogger::Print("%s: FlashOn(%d) too long,  exposure(%d), readout %u margin %d", f->Name(),
                         static_cast<int>(f->flash.onTime), static_cast<int>(exposure), 0u,
                         static_cast<int>(f->flash.margin));
        // A pulse that does not fit starts at the exposure's start.
        uint32_t const used = f->flash.margin + f->flash.onTime;
        delay = static_cast<float>(exposure > used ? exposure - used : 0);
        width = static_cast<float>(f->flash.onTime);
      } else {
        width = static_cast<float>(exposure) + 2400.0f;
      }
      f->sensor->FlashOutPulseConfig(delay, width);
      f->sensor->FlashOutTrigger();
    }
    return 0;
  }
  static int Main1FrameDone(void* c) {
    F(c)->Trace(kTraceMainAEApplied);
    F(c)->FlashPost(eICFlashEventMain1Done);
    return 0;
  }
  static int Main1Done(void* c) {
    CImageCaptureOska* f = F(c);
    f->Trace(kTraceMainAWB);
    CImageCaptureOska::sFlashRecord& r = f->flash.record;
    r.awbPhase = 6;
    r.mainValue = f->flash.mainValue;
    uint32_t const hi = CStrobeDriver::strobe_hi_period_frames;
    f->flash.countdown = hi ? hi - 1 : 0;
    ++r.frameIndex;
    if (f->flash.countdown == 1) r.finalFrame = 1;
    return 0;
  }
  static int Main2FrameDone(void* c) {
    CImageCaptureOska* f = F(c);
    CImageCaptureOska::sFlashRecord& r = f->flash.record;
    if (f->flash.countdown) --f->flash.countdown;
    if (f->flash.countdown == 1) {
      f->Trace(kTraceTakeFinal);
      r.aePhase = 1;
      r.mainValue = f->flash.mainValue;
      r.finalFrame = 1;
    }
    if ((f->flash.countdown & 0xFFFF) == 0) {
      f->Trace(kTraceMainStop);
      f->FlashPost(eICFlashEventMainDone);
    } else {
      ++r.frameIndex;
    }
    return 0;
  }
  // A stop (or another cancel) in the middle of a flash leaves nothing lit
  // and nothing of the flash in the frames that follow: the strobe back in
  // standby (the pre-flash torch may be on, the main flash armed or lit),
  // the sensor's flash output ended, the record as after a flash.
  static int Aborted(void* c) {
    CImageCaptureOska* f = F(c);
    if (CStrobeDriver* s = Strobe(f)) s->Standby(true);
    if (f->sensor) f->sensor->FlashOutRequest(false);
    RecordClear(f->flash.record);
    f->flash.mainActive = false;
    f->flash.requested = false;
    return 0;
  }
  static void RecordClear(CImageCaptureOska::sFlashRecord& r) {
    r.frameIndex = 0;
    r.finalFrame = 0;
    r.preflashActive = 0;
    r.flashType = 0;
    r.mainValue = 0;
    r.aePhase = r.awbPhase = r.afPhase = 1;
  }
  static int Main2Done(void* c) {
    CImageCaptureOska* f = F(c);
    f->Trace(kTraceMainOff);
    CImageCaptureOska::sFlashRecord& r = f->flash.record;
    if (CStrobeDriver* s = Strobe(f)) {
      s->Standby(true);
      uint32_t a = 0, b = 0;
      s->DurationGet(&a, &b);
      uint64_t const div = uint64_t{b} * f->frameRate;
      uint32_t const ms =
          a == 0xFFFFFFFF ? kCoolDownUnknownMs : div ? static_cast<uint32_t>(uint64_t{r.frameIndex} * 25600000 / div) : 0;
      f->flash.timerMs = ms;
      f->FlashTimerStart(ms);
    } else {
      // Nothing to cool down: the capture preparation goes on now.
      f->FlashPost(eICFlashEventTimer);
      f->CapturePrepareRelease();
    }
    if (f->sensor) f->sensor->FlashOutRequest(false);
    RecordClear(r);
    f->flash.requested = false;
    f->Trace(kTraceCaptureDone);
    return 0;
  }
};

#define S(state, entry) FSMState(state, nullptr, entry, nullptr)
#define T(event, to, action) FSMTransition(event, nullptr, to, nullptr, action)
#define M CICFlashMachine

sCFSMElem const kICFlashMachine[] = {
    FSMBegin("icFSMDefinitionFlash"),
    S(eICFlashOff, &M::OffEntry),
    T(eICFlashEventFvsync, eICFlashOff, &M::OffFrameDone),
    T(eICFlashEventRequest, eICFlashRequested, nullptr),
    S(eICFlashRequested, nullptr),
    T(eICFlashEventAbort, eICFlashOff, &M::Aborted),
    T(eICFlashEventFvsync, eICFlashPreflash1, &M::Preflash1Start),
    S(eICFlashPreflash1, nullptr),
    T(eICFlashEventAbort, eICFlashOff, &M::Aborted),
    T(eICFlashEventAEUpdate, eICFlashPreflash1, &M::Preflash1AEUpdate),
    T(eICFlashEventAWBUpdate, eICFlashPreflash1, &M::Preflash1AWBUpdate),
    T(eICFlashEventPreflash2, eICFlashPreflash2, &M::Preflash2Start),
    T(eICFlashEventPreflashDone, eICFlashMainDelay, &M::PreflashDone),
    S(eICFlashPreflash2, nullptr),
    T(eICFlashEventAbort, eICFlashOff, &M::Aborted),
    T(eICFlashEventAEUpdate, eICFlashPreflash2, &M::Preflash2AEUpdate),
    T(eICFlashEventAFUpdate, eICFlashPreflash2, &M::PreflashAFUpdate),
    T(eICFlashEventAWBUpdate, eICFlashPreflash2, &M::Preflash2AWBUpdate),
    T(eICFlashEventPreflashDone, eICFlashMainDelay, &M::PreflashDone),
    S(eICFlashMainDelay, nullptr),
    T(eICFlashEventAbort, eICFlashOff, &M::Aborted),
    T(eICFlashEventTimer, eICFlashMainAE, &M::MainDelayDone),
    S(eICFlashMainAE, nullptr),
    T(eICFlashEventAbort, eICFlashOff, &M::Aborted),
    T(eICFlashEventAEUpdate, eICFlashMainWait, &M::MainAEDone),
    S(eICFlashMainWait, nullptr),
    T(eICFlashEventAbort, eICFlashOff, &M::Aborted),
    T(eICFlashEventExposureApplied, eICFlashMainWaitContext, nullptr),
    T(eICFlashEventContextReady, eICFlashMainWaitExposure, nullptr),
    S(eICFlashMainWaitContext, nullptr),
    T(eICFlashEventFvsync, eICFlashMainWaitContext, nullptr),
    T(eICFlashEventAbort, eICFlashOff, &M::Aborted),
    T(eICFlashEventRvsync, eICFlashMainWaitContext, nullptr),
    T(eICFlashEventContextReady, eICFlashMainArmed, &M::SettingApplied),
    S(eICFlashMainWaitExposure, nullptr),
    T(eICFlashEventExposureApplied, eICFlashMainArmed, &M::SettingApplied),
    // A stop while waiting for the exposure leaves no flash behind.
    T(eICFlashEventAbort, eICFlashOff, &M::Aborted),
    S(eICFlashMainArmed, nullptr),
    T(eICFlashEventAbort, eICFlashOff, &M::Aborted),
    T(eICFlashEventRvsync, eICFlashMainFrame1, nullptr),
    S(eICFlashMainFrame1, nullptr),
    T(eICFlashEventFvsync, eICFlashMainFrame1, &M::Main1FrameDone),
    T(eICFlashEventAbort, eICFlashOff, &M::Aborted),
    T(eICFlashEventMain1Done, eICFlashMainFrames, &M::Main1Done),
    S(eICFlashMainFrames, nullptr),
    T(eICFlashEventFvsync, eICFlashMainFrames, &M::Main2FrameDone),
    T(eICFlashEventAbort, eICFlashOff, &M::Aborted),
    T(eICFlashEventMainDone, eICFlashCoolDown, &M::Main2Done),
    S(eICFlashCoolDown, nullptr),
    T(eICFlashEventFvsync, eICFlashCoolDown, &M::OffFrameDone),
    T(eICFlashEventTimer, eICFlashOff, nullptr),
    T(eICFlashEventRequest, eICFlashCoolDownRequested, nullptr),
    T(eICFlashEventAbort, eICFlashOff, &M::Aborted),
    S(eICFlashCoolDownRequested, nullptr),
    T(eICFlashEventFvsync, eICFlashCoolDownRequested, &M::OffFrameDone),
    T(eICFlashEventAbort, eICFlashOff, &M::Aborted),
    T(eICFlashEventTimer, eICFlashRequested, nullptr),
    FSMEnd(),
};

#undef S
#undef T
#undef M

// The flash record's AE phase is the exposure filters' strobe state (1 no
// flash, 2 and 3 the first pre-flash and its end, 4 and 5 the second, 6 the
// main flash), its AWB phase the white balance's flash phase; the frames
// the main flash lights (its first frame and those of the strobe's high
// period) carry the main-flash byte. The last of them, when a strobe
// lights it, is the flash still the frame history takes.
void CImageCaptureOska::FlashFrameFill(sICFrameMeta* m) {
  if (!m) return;
  auto phase = [](uint32_t p) { return p >= 1 && p <= 6 ? p : 1u; };
  m->ae.strobeState = phase(flash.record.aePhase);
  int const state = FlashState();
  m->ae.mainFlash = state == eICFlashMainFrame1 || state == eICFlashMainFrames;
  m->flashStill = m->ae.mainFlash && flash.record.finalFrame && devices[eICDeviceStrobe] ? 1 : 0;
  // The pre-flash's brightness ratios (8.8): the main flash's light to the
  // pre-flash's as the strobe gives it, and the pre-flash's scale. The
  // exposure filter takes them on the first frame of a pre-flash phase and
  // scales its measured flash light by them to plan the main flash.
  m->ae.preflashValues[0] = flash.record.strobeLookup;
  m->ae.preflashValues[1] = flash.record.preflashScale;
  m->awb.flashPhase = static_cast<uint8_t>(phase(flash.record.awbPhase));
  m->awb.flashLedType = static_cast<uint8_t>(flash.record.ledType);
  if ((m->awb.flashPhase == 2 || m->awb.flashPhase == 4) && !flash.awbAsked) {
    flash.awbAsked = true;
    flash.awbFrom = m->frameNumber;
  }
}

bool CImageCaptureOska::FlashAEUpdateCounts(uint8_t preflashDone) const {
  int const state = FlashState();
  if (state == eICFlashPreflash1 || state == eICFlashPreflash2) return preflashDone == 1;
  if (state == eICFlashMainAE) return preflashDone == 2;
  return true;
}

bool CImageCaptureOska::FlashAWBUpdateCounts(uint8_t const* record, uint32_t size) const {
  int const state = FlashState();
  if (state != eICFlashPreflash1 && state != eICFlashPreflash2) return true;
  // The record's done byte and the frame it was made on.
  using W = sAWBMetaData;
  if (!record || size < W::kFrameNumber + 4 || !flash.awbAsked || !record[W::kValid]) return false;
  uint32_t frame = 0;
  std::memcpy(&frame, record + W::kFrameNumber, sizeof frame);
  uint32_t const asked = state == eICFlashPreflash1 ? 2 : 4;
  return flash.record.awbPhase == asked && frame >= flash.awbFrom;
}

void CImageCaptureOska::FlashHostMeta(uint8_t* s0) const {
  auto* const s = static_cast<CStrobeDriver*>(devices[eICDeviceStrobe]);
  uint32_t const id = s ? s->IDGet() : 0;
  std::memcpy(s0 + 8, &id, sizeof id);
  sICFrameMeta const* m = meta.Exposing();
  bool const flash = m && m->ae.mainFlash;
  s0[kHostFlashByte] = flash ? 1 : 0;
  // The strobe's two currents and its colour-temperature estimate on a
  // flash frame; other frames carry no currents (and keep the estimate).
  if (flash && s) {
    uint16_t currents[2] = {};
    s->StrobeCurrentGet(&currents[0], &currents[1]);
    std::memcpy(s0 + kHostStrobeCurrents, currents, sizeof currents);
    uint16_t const cct = s->PreFlashCCTEstimateGet();
    std::memcpy(s0 + kHostStrobeCCT, &cct, sizeof cct);
  } else {
    uint32_t const none = 0;
    std::memcpy(s0 + kHostStrobeCurrents, &none, sizeof none);
  }
  // The module's LED calibration on a flash frame: its four factors in
  // units of 1/16384 (0 without a strobe or a calibration); other frames
  // keep what is there.
  if (!flash) return;
  sPerModuleLEDCalibData calibration{};
  if (s) s->GetLEDPerModuleCalibData(&calibration);
  for (unsigned k = 0; k < 4; ++k) {
    uint16_t const v = static_cast<uint16_t>(std::min<uint32_t>(calibration.value[k], 0xFFFF));
    std::memcpy(s0 + kHostLEDCalibration + 2 * k, &v, sizeof v);
  }
}

void CImageCaptureOska::HostFlashByteSet(uint8_t flash) {
  if (!hostMeta) return;
  // The section table refuses a section past the buffer's end.
  if (uint8_t* s0 = sections.Section(static_cast<uint8_t*>(hostMeta->Data(0)), hostMeta->Size(0), 0))
    s0[kHostFlashByte] = flash ? 1 : 0;
}

void CImageCaptureOska::FlashPost(int event) {
  if (fsmFlash) CFSM::PostCallback(fsmFlash, event, nullptr);
}

int CImageCaptureOska::FlashState() const { return fsmFlash ? CFSM::Get(fsmFlash) : -1; }

void CImageCaptureOska::SignalFlashAFDone(bool done) {
  flash.focusDone = static_cast<uint16_t>(flash.focusDone | (done ? 1 : 0));
  if (FlashState() > eICFlashOff) FlashPost(eICFlashEventAFUpdate);
}

void CImageCaptureOska::FlashTimerStart(uint32_t ms) {
  if (!flashTimer) return;
  KS_stop_timer(flashTimer);
  // A zero delay is over at once.
  if (ms)
    KS_start_timer(flashTimer, static_cast<TICKS>(ms), 0, signals[kSigFlashTimer]);
  else
    KS_signal(signals[kSigFlashTimer]);
}

void CImageCaptureOska::CapturePrepareRelease() {
  capturePreparePending = false;
  CIOObject::CmdDetachedAcknowledge(prepareToken);
  prepareToken = nullptr;
}

unsigned long CImageCaptureOska::CmdDoFlash(CICCmdView& cmd) {
  int const state = FlashState();
  if (state != eICFlashOff && state != eICFlashCoolDown) {
    cmd.Reply(28, int32_t{-1});
    return kRefused;
  }
  uint16_t mode = 0;
  uint32_t p[6] = {};
  cmd.Get(0, &mode);
  for (unsigned k = 0; k < 6; ++k) cmd.Get(4 + 4 * k, &p[k]);
  // The mode: the flash type and, in bit 8, focus assist; the words: the
  // main-flash delay, the stabilisation mode, the strobe's load, the
  // strength override, the colour temperature, the main-flash value.
  flash.type = static_cast<uint8_t>(mode & 0xFF);
  flash.focusAssist = (mode >> 8) & 1;
  flash.mainDelayMs = p[0];
  flash.oisMode = p[1];
  uint32_t const load = p[2];
  flash.strength = static_cast<uint16_t>(p[3] ? p[3] : 0xFFFF);
  flash.cct = p[4];
  flash.mainValue = p[5];
  if (CStrobeDriver* s = static_cast<CStrobeDriver*>(devices[eICDeviceStrobe])) {
    // A chip that reports a fault (over heat, a shorted LED or sensor, the
    // supply's trip) is not fired: the request is refused.
    if (uint32_t const fault = s->StrobeNTCStatusGet()) {
      CLogger::Print("CIC_CMD_DO_FLASH: the strobe reports fault 0x%02x: no flash\n", fault);
      cmd.Reply(28, int32_t{-1});
      return kRefused;
    }
    if (load > 0x10000) {
      CLogger::Print("CIC_CMD_DO_FLASH: camStrobeMaxLoad > 0x10000\n");
    } else if (load && load != flash.strobeLoad) {
      CLogger::Print("CIC_CMD_DO_FLASH: camStrobeMaxLoad : 0x%08x\n", load);
      flash.strobeLoad = load;
      s->LEDMainFlashCurrentLimitSet(1, static_cast<uint16_t>((load >> 8) & 0xFFFF));
    }
  }
  flashInProgress = true;
  flash.requested = true;
  FlashPost(eICFlashEventRequest);
  cmd.Reply(28, int32_t{0});
  return 0;
}
