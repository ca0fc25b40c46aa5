// The capture's side of the focus filter: the focus record of each
// processed frame arrives on input pin 1; the lens move it asks for goes
// through the focus control to the channel's actuator; and the record the
// capture applied goes back to the focus filter in the metadata of every
// later frame (its request bits cleared once the move has settled, the
// lens position the actuator reached, the record's own sequence), where
// the focus filter reads it before it takes its next step.
#include <cstring>
#include <new>

#include "bsp/heap.h"
#include "camera/auto_focus_device.h"
#include "camera/ic_capture_oska.h"
#include "camera/ic_focus_control.h"
#include "camera/isp_timer.h"
#include "camera/lens_service.h"
#include "camera/system_configurator.h"
#include "camera/system_utilities.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"

static_assert(offsetof(sMetaData, focus) == kAFFrameMetaOffset, "the focus part follows the capture's frame record");
static_assert(sizeof(sMetaData) <= CImageCaptureOska::kMetaPoolMinimum, "every metadata buffer holds the focus part");

// The focus control's filter: the moves go through the lens controller
// when it put itself in place, else to the channel's own actuator; while
// the stream runs with a step timer, each step waits on it and its expiry
// reaches the filter's task as the focus machine's signal.
struct CICFocusCaptureHost : CICFocusHost {
  CICFocusCaptureHost(CImageCaptureOska* f, CAutoFocusDevice* a)
      : filter(f), actuator(a), control(f->Name(), static_cast<uint32_t>(f->channel), a, nullptr, this) {}
  ~CICFocusCaptureHost() override { TimerGiveBack(); }
  static void* operator new(std::size_t size) noexcept { return _yombleMalloc(size); }
  static void operator delete(void* p) noexcept { _yombleFree(p); }

  void TimerGiveBack() {
    if (!control.TimerGet()) return;
    control.Halt();
    control.TimerSet(nullptr);
    if (borrowed && CSystemConfigurator::instance) CSystemConfigurator::instance->ISPTimerReturn(borrowed);
    borrowed = nullptr;
  }

  void FocusTimerSignal() override {
    if (filter->signalsTaken[CImageCaptureOska::kSigFocusMachine])
      KS_ISRsignal(filter->signals[CImageCaptureOska::kSigFocusMachine]);
  }
  void MainEventPost(int event) override { filter->MainPost(event); }
  int FlashState() const override { return filter->FlashState(); }
  // The flash machine takes a setting as applied (and may arm the main
  // flash) only once the exposure decisions queued for it are out, as at
  // the falling sync.
  void FlashEventPost(int event) override {
    if (filter->aeQueue.Size() == 0) filter->FlashPost(event);
  }
  bool LensControllerPresent() const override { return true; }
  void LensMove(uint32_t channel, uint16_t position) override {
    CImageCaptureOska::sLensMover const& lens = CImageCaptureOska::LensMover();
    if (lens.move && lens.move(lens.context, channel, position, 0, false) == 0) return;
    if (actuator->MoveToPosition(position) != 0)
      CLogger::Print("ERR: %s: focus move to %u failed\n", filter->Name(), position);
  }
  void LensMove(uint32_t channel, uint16_t position, uint16_t fraction) override {
    CImageCaptureOska::sLensMover const& lens = CImageCaptureOska::LensMover();
    if (lens.move && lens.move(lens.context, channel, position, fraction, true) == 0) return;
    actuator->MoveToPosition(position, fraction);
  }
  uint64_t Now() const override { return IspTimeCodeGet(); }
  void Trace(uint32_t event) override { filter->Trace(event); }
  // The actuator's request for its initialisation reaches the controller
  // as the focus driver's notification (a data message as the channel's
  // other notifications), with the request's id.
  int CommandPost(uint32_t, uint32_t id) override {
    uint32_t const words[2] = {CImageCaptureOska::kNotifyFocusDriver, id};
    return filter->NotificationPost(words, 2);
  }

  CImageCaptureOska* filter;
  CAutoFocusDevice* actuator;
  CICFocusControl control;
  // What the frames tell the focus control, and what it wrote of them.
  sICFocusFrame frame;
  // The last focus record, as the capture applied it, and whether a move
  // it asked for is still being applied.
  uint8_t applied[sAFMetaData::kSize] = {};
  bool have = false, moving = false;
  uint16_t target = 0, request = 0;
  // The buffer whose focus part the last frame update wrote.
  CBuffer* written = nullptr;
  // The step timer lent by the generation, and the one taken from the
  // system configurator for the stream.
  CISPTimer* lent = nullptr;
  CISPTimer* borrowed = nullptr;
  // The position a stream's start applies (0: none).
  uint16_t initialPosition = 0;
};

namespace {
CImageCaptureOska::sLensMover gLensMover;
}  // namespace

void CImageCaptureOska::LensMoverSet(sLensMover const& mover) { gLensMover = mover; }
CImageCaptureOska::sLensMover const& CImageCaptureOska::LensMover() { return gLensMover; }

void CImageCaptureOska::FocusPathSet(CAutoFocusDevice* actuator) {
  delete focusHost;
  focusHost = nullptr;
  focus = nullptr;
  if (!actuator) return;
  focusHost = new CICFocusCaptureHost(this, actuator);
  if (!focusHost) {
    CLogger::Print("ERR: %s: no memory for the focus control\n", Name());
    return;
  }
  focus = &focusHost->control;
  focus->FocusInit();
}

void CImageCaptureOska::FocusTimerLend(CISPTimer* timer) {
  if (focusHost) focusHost->lent = timer;
}

void CImageCaptureOska::FocusTimerTake() {
  if (!focusHost || focus->TimerGet()) return;
  CICFocusCaptureHost& h = *focusHost;
  CISPTimer* t = h.lent;
  // None free: the moves stay single jumps ("ISPTimerGet: NULL").
  if (!t && CSystemConfigurator::instance) t = h.borrowed = CSystemConfigurator::instance->ISPTimerGet();
  focus->TimerSet(t);
}

void CImageCaptureOska::FocusTimerGiveBack() {
  if (focusHost) focusHost->TimerGiveBack();
}

void CImageCaptureOska::FocusStreamInit() {
  if (focusHost) focus->FocusInit();
}

void CImageCaptureOska::FocusStreamStart() {
  if (focusHost) focus->FocusStart(focusHost->initialPosition, focusHost->frame);
}

bool CImageCaptureOska::FocusParkStart() {
  if (!focusHost) return false;
  CAutoFocusDevice* const actuator = focusHost->actuator;
  sLensMover const& lens = LensMover();
  if (lens.drives && lens.drives(lens.context, channel)) return false;
  if (focus->State() == CICFocusControl::FOCUS_STATE_PARKING) return true;
  if (actuator->StandbyStateGet() || !focus->Stepped()) return false;
  // Every park on the machine ends in its park-done step, which posts the
  // settled event.
  focus->StartMoveToPosition(0, true);
  return true;
}

void CImageCaptureOska::FocusRecordTake(CBuffer* record) {
  if (!record) return;
  uint64_t const size = record->Data(0) ? record->Payload(0) : 0;
  if (size < sAFMetaData::kSize) {
    CLogger::Print("ERR: %s: focus record of %llu bytes is shorter than its %zu bytes: not used\n", Name(),
                   static_cast<unsigned long long>(size), sAFMetaData::kSize);
    return;
  }
  auto const* r = static_cast<uint8_t const*>(record->Data(0));
  uint16_t const request = AFGet<uint16_t>(r, sAFMetaData::kRequest);
  uint16_t const target = AFGet<uint16_t>(r, sAFMetaData::kTarget);
  bool const move = request != 0 && (!focusHost || !focusHost->moving || target != focusHost->target);
  if (!focusHost) {
    // No actuator: the request is taken as applied at once (the frame's
    // focus position is the target), as a move with no frames to wait.
    Trace(CICFocusControl::kTraceAF);
    uint16_t const lens = AFGet<uint16_t>(focusNoActuator, sAFMetaData::kLensPosition);
    std::memcpy(focusNoActuator, r, sizeof focusNoActuator);
    AFPut<uint16_t>(focusNoActuator, sAFMetaData::kStatus, 0);
    AFPut<uint16_t>(focusNoActuator, sAFMetaData::kLensPosition, request ? target : lens);
    focusNoActuator[sAFMetaData::kHold] = 0;
    focusNoActuatorHave = true;
    return;
  }
  CICFocusCaptureHost& h = *focusHost;
  std::memcpy(h.applied, r, sizeof h.applied);
  h.have = true;
  if (!move) {
    // The same move again (or none): a move in flight still shows.
    AFPut<uint16_t>(h.applied, sAFMetaData::kStatus, h.moving ? h.request : 0);
    return;
  }
  sICFocusFrame& f = h.frame;
  if (sICFrameMeta const* m = meta.FrameMeta()) {
    f.frameRate = static_cast<uint16_t>(m->frameRate > 0xFFFF ? 0xFFFF : m->frameRate);
    f.exposureUs = m->exposureUs;
    f.frameTag = static_cast<uint16_t>(m->frameNumber);
  }
  f.captureMode = streamingMode;
  f.metadata = meta.FrameMeta() != nullptr;
  f.afUpdate[0] = f.afUpdate[1] = 0;
  sICAFResult const result{request, 0, AFGet<uint16_t>(r, sAFMetaData::kSequence), target, 0, 0, f.lensWord};
  h.moving = true;
  h.target = target;
  h.request = request;
  AFPut<uint16_t>(h.applied, sAFMetaData::kStatus, request);
  focus->AfControl(static_cast<uint32_t>(channel), &result, f);
  FocusMoveMark();
  // A target the frame already holds asks for nothing more.
  if (!f.afUpdate[0] || f.focusPosition == target) FocusSettleCheck();
}

void CImageCaptureOska::FocusSettleCheck() {
  if (!focusHost) return;
  CICFocusCaptureHost& h = *focusHost;
  if (!h.moving || focus->Pending() != 0 || h.frame.focusPosition != h.target) return;
  h.moving = false;
  AFPut<uint16_t>(h.applied, sAFMetaData::kStatus, 0);
  h.frame.afUpdate[0] = h.frame.afUpdate[1] = 0;
}

void CImageCaptureOska::FocusFrameUpdate() {
  sICFrameMeta* m = meta.FrameMeta();
  // The record was got as the frame before was armed, with the lens of
  // then: the frame names the lens at its own start (the moves applied
  // since are in it), the sample its focus part takes below.
  uint32_t position = 0;
  if (m && FocusActuatorPosition(&position)) m->focusPosition = position;
  CBuffer* b = meta.Next();
  if (!m || !b || !b->Data(0) || b->Size(0) < kAFFrameMetaOffset + sizeof(sAFFrameMeta)) return;
  uint8_t const* record = nullptr;
  uint16_t lens = 0;
  bool still = true;
  if (focusHost) {
    CICFocusCaptureHost& h = *focusHost;
    // The frame counts the held moves down; the record settles once the
    // last one is applied.
    focus->UpdateAFDelayedList(h.frame);
    FocusSettleCheck();
    h.frame.lensMoving = focus->Pending() != 0 ? 1 : 0;
    still = !h.frame.lensMoving && !h.moving;
    lens = h.actuator->CurrentPositionGet();
    AFPut<uint16_t>(h.applied, sAFMetaData::kLensPosition, lens);
    h.applied[sAFMetaData::kHold] = focus->flashFocus;
    if (h.have) record = h.applied;
  } else if (focusNoActuatorHave) {
    record = focusNoActuator;
    lens = AFGet<uint16_t>(focusNoActuator, sAFMetaData::kLensPosition);
  }
  auto* f = new (static_cast<uint8_t*>(b->Data(0)) + kAFFrameMetaOffset) sAFFrameMeta{};
  if (focusHost) focusHost->written = b;
  f->frameNumber = m->frameNumber;
  f->frameId = m->frameNumber;
  f->frameRate = static_cast<uint16_t>(m->frameRate > 0xFFFF ? 0xFFFF : m->frameRate);
  f->frameTimeMs = m->frameRate ? 1000.0f * 256.0f / static_cast<float>(m->frameRate) : 0.0f;
  // A camera alone runs its own 3A and takes its own refocus decisions
  // (as its white-balance record says); in a pair the first channel takes
  // them for both. The focus hint's band gate is open on frames whose lens
  // is still (no move asked or held): only their scores stand for the
  // scene.
  f->run3A = f->focusDecision = !paired || channel == 0 ? 1 : 0;
  f->bandGate[0] = still ? 1 : 0;
  f->initialPosition = -1;
  f->lensPosition = lens;
  // A frame exposed while a move was still waited on: its scores and
  // phases are of a lens on its way.
  f->lensMoved = focusHost ? focusHost->frame.lensMoving : 0;
  f->gains[0] = m->analogGain;
  f->gains[1] = m->digitalGain;
  f->gains[2] = m->sensorDigitalGain;
  f->exposureWord = m->exposureUs;
  static_assert(sizeof f->slave == sizeof pairFocus, "the pair's focus words");
  std::memcpy(f->slave, pairFocus, sizeof f->slave);
  if (record) {
    std::memcpy(f->applied.bytes, record, sAFMetaData::kSize);
  } else {
    // No record yet: nothing asked, the lens where it is.
    AFPut<uint16_t>(f->applied.bytes, sAFMetaData::kLensPosition, lens);
  }
}

void CImageCaptureOska::FocusPositionRequest(uint16_t position) {
  if (!focusHost) return;
  CICFocusCaptureHost& h = *focusHost;
  focus->FocusPositionUpdate(position, h.frame);
  FocusMoveMark();
}

void CImageCaptureOska::FocusMoveMark() {
  // A move the focus control waits on shows in the frame whose record was
  // written last (its exposure had begun when the move started): that
  // frame, as the frames while the control still waits, is marked as
  // exposed while the lens moved. Only while the capture still holds that
  // record's buffer.
  if (!focusHost || !focusHost->frame.lensMoving || !focusHost->written) return;
  CBuffer* const b = focusHost->written;
  if (b != meta.Current() && b != meta.Next()) return;
  if (!b->Data(0) || b->Size(0) < kAFFrameMetaOffset + sizeof(sAFFrameMeta)) return;
  reinterpret_cast<sAFFrameMeta*>(static_cast<uint8_t*>(b->Data(0)) + kAFFrameMetaOffset)->lensMoved = 1;
}

bool CImageCaptureOska::FocusActuatorPosition(uint32_t* position) const {
  if (!focusHost || !focusHost->actuator) return false;
  *position = focusHost->actuator->CurrentPositionGet();
  return true;
}

void CImageCaptureOska::FocusHostMetaData(uint8_t* base, uint64_t size) const {
  // The lens service's debug block: its version, calibration and the focus
  // moves of lens 0 since the last frame.
  if (uint8_t* s12 = sections.Section(base, size, 12))
    if (CLensService* lenses = CLensService::instance) lenses->GetLenServiceDebugInfo(s12, 2048, 0);
  uint8_t* s3 = sections.Section(base, size, 3);
  // Only a section whole inside the buffer is written.
  if (!s3 || CICHostMetaSections::kSizes[3] < 3392 || uint64_t(s3 - base) + 3392 > size) return;
  // Without an actuator: the position last applied, never moving.
  uint16_t const position = focusHost ? focusHost->frame.focusPosition
                            : focusNoActuatorHave ? AFGet<uint16_t>(focusNoActuator, sAFMetaData::kLensPosition)
                                                  : 0;
  std::memcpy(s3 + 26, &position, sizeof position);
  std::memcpy(s3 + 3390, &position, sizeof position);
  s3[424] = focusHost ? focusHost->frame.lensMoving : 0;
}

uint8_t const* CImageCaptureOska::FocusApplied() const {
  if (focusHost) return focusHost->have ? focusHost->applied : nullptr;
  return focusNoActuatorHave ? focusNoActuator : nullptr;
}
