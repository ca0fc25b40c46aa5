// One white-balance channel: the state machine of the flash sequence and
// the frame road through the engine to the record of the frame.
#include "camera/awb_channel.h"

#include <cstdio>
#include <cstring>

#include "camera/awb_log.h"
#include "yomble/rtxc/buffer.h"
#include "camera/fe_stats_header.h"
#include "camera/festat_layout.h"
#include "yomble/rtxc/environment.h"

namespace {

// Builds an object name from name, suffix and, for a channel of 0 or more, a two-digit number:
// "awb", "FSM", 2 gives "awbFSM02", while channel -1 gives "awbFSM". A null name counts as empty,
// and snprintf cuts the result to `size` with its terminator.
void NameOf(char* out, size_t size, char const* name, char const* suffix, int channel) {
  if (channel >= 0) std::snprintf(out, size, "%s%s%02d", name ? name : "", suffix, channel);
  else std::snprintf(out, size, "%s%s", name ? name : "", suffix);
}

}  // namespace

// Gives back the pin's held buffers and marks the pin as not arrived. The pin is not range-checked
// here; Arrive() does that before it calls.
void CAWBInputSets::Release(unsigned pin) {
  for (unsigned long i = 0; i < pins[pin].count; ++i)
    if (pins[pin].buffers[i]) pins[pin].buffers[i]->Release(false, false);
  pins[pin].count = 0, pins[pin].arrived = 0;
}

void CAWBInputSets::ReleaseAll() {
  for (unsigned p = 0; p < kPins; ++p) Release(p);
}

// Takes over the caller's buffer references for one pin and tells whether the frame is complete. A
// set still waiting on the same pin is released first, so the newer one replaces it. With two
// expected pins the first arrival returns false and the second true; with none expected the result
// is never true. A bad pin or a null list is turned down before any buffer is touched.
bool CAWBInputSets::Arrive(unsigned pin, unsigned long count, CBuffer* const* buffers) {
  if (pin >= kPins || (count && !buffers)) return false;
  Release(pin);
  // The slot holds kMaxBuffers references, so any surplus is released at once rather than stored.
  unsigned long const kept = count < kMaxBuffers ? count : kMaxBuffers;
  for (unsigned long i = kept; i < count; ++i)
    if (buffers[i]) buffers[i]->Release(false, false);
  for (unsigned long i = 0; i < kept; ++i) pins[pin].buffers[i] = buffers[i];
  pins[pin].count = kept, pins[pin].arrived = 1;
  unsigned arrived = 0;
  for (auto const& p : pins) arrived += p.arrived;
  return expected && arrived >= expected;
}

// The machine's actions. The machine hands back the context given at its creation, which C() turns
// into the channel again, so that context must be the CAWBChannel itself.
struct CAWBChannel::Actions {
  static CAWBChannel* C(void* c) { return static_cast<CAWBChannel*>(c); }
  static int Start(void* c) {
    C(c)->engine.MinimalReset();
    return 0;
  }
  static int Process(void* c) {
    CAWBChannel* ch = C(c);
    ch->Process();
    // Frame() preset byte 0 to 1. A normal frame clears it, while the pre-flash path uses the same
    // byte to say that its run is done.
    ch->record.bytes[0] = 0;
    sAWBFrame const& f = *ch->frame;
    if (ch->shared)
      ch->shared->Put32(sCIspMetaDataSharedAWB::kHold,
                        ch->updatesSuspended || f.captureRequest[0] || f.captureRequest[1] ? 1u : f.wbHold);
    // Keeps what ReturnToNormal() later puts back. The copy comes after the hold word is written,
    // so it includes that word, and a suspended frame leaves the earlier copy alone.
    if (!ch->updatesSuspended) {
      ch->havePublished = 1;
      if (ch->shared) std::memcpy(ch->savedShared, ch->shared->bytes, sizeof ch->savedShared);
    }
    if (f.captureRequest[0]) std::memcpy(ch->record.bytes + kMultiPass, f.multiPass, 2);
    ch->Post(0);
    // A non-zero first multi-pass byte sends the same record out on pin 1 as well.
    if (ch->record.bytes[kMultiPass]) ch->Post(1);
    return 0;
  }
  // The counter is loaded before the first frame runs, because Process() recognises the first
  // pre-flash frame by the counter still being equal to runCount[0].
  static int InitPreflash1(void* c) {
    C(c)->preflashCounter = C(c)->runCount[0];
    C(c)->ProcessPreflash();
    return 0;
  }
  static int InitPreflash2(void* c) {
    C(c)->preflashCounter = C(c)->runCount[1];
    C(c)->ProcessPreflash();
    return 0;
  }
  static int ProcessPreflash(void* c) {
    C(c)->ProcessPreflash();
    return 0;
  }
  // Reads the verdict ProcessPreflash() left in byte 0 and moves the machine on. Each pre-flash
  // has its own check because each posts its own done event.
  static int CheckDone1(void* c, int) {
    if (C(c)->record.bytes[0]) CFSM::PostCallback(C(c)->fsm, kEvPreflash1Done, nullptr);
    return 0;
  }
  static int CheckDone2(void* c, int) {
    if (C(c)->record.bytes[0]) CFSM::PostCallback(C(c)->fsm, kEvPreflash2Done, nullptr);
    return 0;
  }
  // Handles frames between the flashes: the hold word is cleared, the engine does not run and no
  // record is posted.
  static int FlashInTransition(void* c) {
    if (C(c)->shared) C(c)->shared->Put32(sCIspMetaDataSharedAWB::kHold, 0);
    return 0;
  }
  // Runs the engine directly instead of through CAWBChannel::Process(), so lastPublished and
  // lastFrameNumber keep their values from before the main flash and ReturnToNormal() can post the
  // older record again.
  static int MainFlash(void* c) {
    CAWBChannel* ch = C(c);
    sAWBFrame const& f = *ch->frame;
    ch->StatsIn();
    ch->engine.SetFlashStateForHistAWB(true, f.flashHist[0], f.flashHist[1], f.flashHist[2]);
    ch->engine.SetFrameRateForHistAWB(f.frameRate);
    ch->engine.Process(&f.meta);
    // Types 0, 4, 5 and above 11 have no projection of their own.
    if (f.flashLedType != 0 && f.flashLedType != 4 && f.flashLedType != 5 && f.flashLedType <= 11)
      ch->engine.ProjectFlashWP(f.flashScale, f.flashMix, f.flashLedType, f.ledCalibration);
    // Read out after the flash projection, so that the record is taken from the engine once both
    // steps are done. The matching callback then works on the filled record.
    ch->engine.GetMetaData(&ch->record, ch->shared);
    if (ch->match) ch->match(ch->matchContext, ch->channel, &ch->record, ch->shared);
    if (ch->shared) ch->shared->Put32(sCIspMetaDataSharedAWB::kHold, 0);
    ch->record.bytes[0] = 1, ch->record.bytes[1] = 0;
    ch->Post(0);
    ch->Post(1);
    return 0;
  }
  // The first normal frame after a flash does not run the engine. It restores the host section
  // saved by the last normal frame and posts lastPublished in place of this frame's own record, if
  // one was published since the last stop.
  static int ReturnToNormal(void* c) {
    CAWBChannel* ch = C(c);
    if (ch->shared) std::memcpy(ch->shared->bytes, ch->savedShared, sizeof ch->savedShared);
    if (ch->havePublished && ch->post) ch->post(ch->postContext, 0, &ch->lastPublished);
    return 0;
  }
  // Counts bracketed frames without running the engine or posting. With 3 frames the counter reads
  // 3, 2, 1, and the third posts the end event; a counter already at 0 ends it too.
  static int BracketingProcess(void* c) {
    CAWBChannel* ch = C(c);
    uint32_t const was = ch->bracketingFrames;
    if (was) --ch->bracketingFrames;
    if (was <= 1) CFSM::PostCallback(ch->fsm, kEvBracketingEnd, nullptr);
    return 0;
  }
};

using A = CAWBChannel::Actions;
using V = CAWBChannel;

// Transitions belong to the state row above them. Phases 2, 3, 6, 1 with a pre-flash that finishes
// on its first frame go Running, Preflash1, Preflash1Done, MainFlash and back to Running through
// ReturnToNormal. Stop leads to Idle from Running, but to Running from the bracketing and flash
// states. Repeated main-flash frames have no action.
sCFSMElem const kAWBFSMDefinition[] = {
    FSMBegin("m_staAWBFSMDefinition"),
    FSMState(V::kIdle, "Idle", nullptr, nullptr),
    FSMTransition(V::kEvStart, "Start", V::kRunning, nullptr, A::Start),
    FSMTransition(V::kEvStop, "Stop", V::kIdle, nullptr, nullptr),
    FSMState(V::kRunning, "Running", nullptr, nullptr),
    FSMTransition(V::kEvNormalFrame, "Frame", V::kRunning, nullptr, A::Process),
    FSMTransition(V::kEvPreflash1Frame, "Preflash1", V::kPreflash1, nullptr, A::InitPreflash1),
    FSMTransition(V::kEvBracketingStart, "BracketingStart", V::kBracketing, nullptr, nullptr),
    FSMTransition(V::kEvMainFlashFrame, "MainFlash", V::kMainFlash, nullptr, A::MainFlash),
    FSMTransition(V::kEvStop, "Stop", V::kIdle, nullptr, nullptr),
    FSMState(V::kBracketing, "Bracketing", nullptr, nullptr),
    FSMTransition(V::kEvNormalFrame, "Frame", V::kBracketing, nullptr, A::BracketingProcess),
    FSMTransition(V::kEvBracketingEnd, "BracketingEnd", V::kRunning, nullptr, nullptr),
    FSMTransition(V::kEvStop, "Stop", V::kRunning, nullptr, nullptr),
    FSMState(V::kPreflash1, "Preflash1", A::CheckDone1, nullptr),
    FSMTransition(V::kEvPreflash1Frame, "Preflash1", V::kPreflash1, nullptr, A::ProcessPreflash),
    FSMTransition(V::kEvPreflash1Done, "Preflash1Done", V::kPreflash1Done, nullptr, nullptr),
    FSMTransition(V::kEvMainFlashFrame, "MainFlash", V::kMainFlash, nullptr, A::MainFlash),
    FSMTransition(V::kEvNormalFrame, "Frame", V::kRunning, nullptr, A::ReturnToNormal),
    FSMTransition(V::kEvStop, "Stop", V::kRunning, nullptr, nullptr),
    FSMState(V::kPreflash1Done, "Preflash1Done", nullptr, nullptr),
    FSMTransition(V::kEvPreflash1Done, "Preflash1Done", V::kPreflash1Done, nullptr, A::FlashInTransition),
    FSMTransition(V::kEvPreflash2Frame, "Preflash2", V::kPreflash2, nullptr, A::InitPreflash2),
    FSMTransition(V::kEvMainFlashFrame, "MainFlash", V::kMainFlash, nullptr, A::MainFlash),
    FSMTransition(V::kEvNormalFrame, "Frame", V::kRunning, nullptr, A::ReturnToNormal),
    FSMTransition(V::kEvStop, "Stop", V::kRunning, nullptr, nullptr),
    FSMState(V::kPreflash2, "Preflash2", A::CheckDone2, nullptr),
    FSMTransition(V::kEvPreflash2Frame, "Preflash2", V::kPreflash2, nullptr, A::ProcessPreflash),
    FSMTransition(V::kEvPreflash2Done, "Preflash2Done", V::kPreflash2Done, nullptr, nullptr),
    FSMTransition(V::kEvMainFlashFrame, "MainFlash", V::kMainFlash, nullptr, A::MainFlash),
    FSMTransition(V::kEvNormalFrame, "Frame", V::kRunning, nullptr, A::ReturnToNormal),
    FSMTransition(V::kEvStop, "Stop", V::kRunning, nullptr, nullptr),
    FSMState(V::kPreflash2Done, "Preflash2Done", nullptr, nullptr),
    FSMTransition(V::kEvPreflash2Done, "Preflash2Done", V::kPreflash2Done, nullptr, A::FlashInTransition),
    FSMTransition(V::kEvMainFlashFrame, "MainFlash", V::kMainFlash, nullptr, A::MainFlash),
    FSMTransition(V::kEvNormalFrame, "Frame", V::kRunning, nullptr, A::ReturnToNormal),
    FSMTransition(V::kEvStop, "Stop", V::kRunning, nullptr, nullptr),
    FSMState(V::kMainFlash, "MainFlash", nullptr, nullptr),
    FSMTransition(V::kEvMainFlashFrame, "MainFlash", V::kMainFlash, nullptr, nullptr),
    FSMTransition(V::kEvNormalFrame, "Frame", V::kRunning, nullptr, A::ReturnToNormal),
    FSMTransition(V::kEvStop, "Stop", V::kRunning, nullptr, nullptr),
    FSMEnd(),
};

namespace {

// Holds the engine's name while the constructor's initializer list runs: the temporary lives until
// the engine's constructor has returned.
struct sEngineName {
  char v[CObject::kNameSize];
  sEngineName(char const* name) { NameOf(v, sizeof v, name, "Dev", -1); }
};

}  // namespace

// One hook shared by all channels; null means no tracing, so it is tested before each call.
void (*CAWBChannel::traceMark)(uint32_t) = nullptr;

CAWBChannel::CAWBChannel(char const* name, CObject* parent, unsigned ch, tPost p, void* pc)
    : engine(sEngineName(name).v, parent), channel(ch), post(p), postContext(pc) {
  char fsmName[CFSM::kNameSize];
  NameOf(fsmName, sizeof fsmName, name, "FSM", static_cast<int>(ch));
  engine.SetCameraIndex(static_cast<uint8_t>(ch));
  // The photometer assist takes its mode and tuning from the environment's
  // board (none without an environment).
  engine.SetPhotometerBoard(CEnvironment::instance ? CEnvironment::instance->BoardId() : 0);
  // `this` becomes the context the actions cast back. Without a machine State() gives -1 and
  // Frame() runs nothing.
  if (CFSM::instance) fsm = CFSM::instance->Create(kAWBFSMDefinition, fsmName, this, kIdle, 10, 10, 10);
}

CAWBChannel::~CAWBChannel() {
  if (CFSM::instance && fsm) CFSM::instance->Delete(fsm);
}

int CAWBChannel::State() const { return fsm ? CFSM::Get(fsm) : -1; }

int CAWBChannel::MachineLog(int (*out)(char const*, ...)) const { return fsm ? CFSM::Log(fsm, out) : 0; }

void CAWBChannel::Started() {
  engine.Suspend(false);
  updatesSuspended = 0;
  // With 0 here the first frame after a start skips the frame-gap correction in Process().
  lastFrameNumber = 0;
  if (fsm) CFSM::PostCallback(fsm, kEvStart, nullptr);
}

void CAWBChannel::Stopped() {
  if (fsm) CFSM::PostCallback(fsm, kEvStop, nullptr);
  // Keeps a later ReturnToNormal() from posting a record that dates from before the stop.
  havePublished = 0;
}

void CAWBChannel::BracketingStart(uint32_t frames) {
  // A bracketing while bracketing, or of no frames, is ignored.
  if (!frames || State() == kBracketing) return;
  // Set before the event, so the count is in place when the first bracketed frame arrives.
  bracketingFrames = frames;
  if (fsm) CFSM::PostCallback(fsm, kEvBracketingStart, nullptr);
}

// Prepares the record and posts the event for the frame's flash phase; phase 4, for example, posts
// kEvPreflash2Frame. It returns false when no event was posted: 3A did not run, there is no
// machine, or the phase is 0 or above 6. Matched gains reach the engine even then. The actions
// read `frame`, which is cleared after the post, so the event has to be worked off inside
// PostCallback().
bool CAWBChannel::Frame(sAWBFrame const& f) {
  frame = &f;
  // The host metadata's white-balance section, only when it lies wholly
  // inside the HR buffer.
  shared = reinterpret_cast<sCIspMetaDataSharedAWB*>(
      FEStatHostSection(f.hr, f.hrSize, sCIspMetaDataSharedAWB::kEntry, sCIspMetaDataSharedAWB::kSize));
  std::memset(record.bytes, 0, sizeof record.bytes);
  record.bytes[0] = 1;
  record.Put32(kFrameNumber, f.frameNumber);
  // The low 24 bits are the sequence number and bit 31 the end mark: 0x80000005 gives number 5 and
  // end 1. A set skipSequence suppresses the end mark.
  record.Put32(kSequence, f.captureSequence & 0xFFFFFF);
  record.bytes[kSequenceEnd] = f.skipSequence ? 0 : static_cast<uint8_t>(f.captureSequence >> 31);
  record.bytes[kSequenceEnd + 1] = 0;
  // A secondary camera follows its primary's matched gains.
  if (f.matched.flag) engine.UpdateMatchedWBGain(f.matched.matched[0], f.matched.matched[1], f.matched.matched[3]);
  if (!f.threeARun || !fsm) return false;
  static constexpr int kEvents[7] = {-1, kEvNormalFrame, kEvPreflash1Frame, kEvPreflash1Done,
                                     kEvPreflash2Frame, kEvPreflash2Done, kEvMainFlashFrame};
  int const ev = f.flashPhase < 7 ? kEvents[f.flashPhase] : -1;
  if (ev < 0) return false;
  CFSM::PostCallback(fsm, ev, nullptr);
  frame = nullptr;
  return true;
}

void CAWBChannel::StatsIn() {
  sAWBFrame const& f = *frame;
  // The HR buffer's statistics block when it has one inside it, else pin
  // 0's statistics.
  uint8_t* block = FEStatHostSection(f.hr, f.hrSize, kStatsBlockEntry, sizeof(_FE_3A_Stats_Wendo));
  threeARun = f.threeARun;
  engine.Set3ARunFlag(threeARun);
  if (block) {
    // The bytes from the block to the end of the HR buffer, capped because SetStats() is given a
    // 32-bit size.
    uint64_t const left = f.hrSize - static_cast<uint64_t>(block - f.hr);
    engine.SetStats(reinterpret_cast<_FE_3A_Stats_Wendo const*>(block),
                    static_cast<uint32_t>(left > 0xFFFFFFFFu ? 0xFFFFFFFFu : left), f.stats2);
  } else {
    engine.SetStats(f.stats, f.statsSize, f.stats2);
  }
}

// The engine pass shared by normal and pre-flash frames. It fills the record but posts nothing;
// the callers finish byte 0 and post.
void CAWBChannel::Process() {
  sAWBFrame const& f = *frame;
  StatsIn();
  engine.SetFlashStateForHistAWB(f.flashLedType == 6 && (f.flashMode == 2 || f.flashMode == 4), f.flashHist[0],
                                 f.flashHist[1], f.flashHist[2]);
  uint32_t rate = f.frameRate;
  // Divides the rate by the gap when frame numbers were skipped: 7680 (30 fps) with a gap of 2
  // becomes 3840 (15 fps). A first, repeated or lower number leaves the rate alone.
  if (f.frameNumber > lastFrameNumber && lastFrameNumber) rate = ((rate * 256) / (f.frameNumber - lastFrameNumber)) / 256;
  lastFrameNumber = f.frameNumber;
  engine.SetFrameRateForHistAWB(static_cast<uint16_t>(rate));
  if (traceMark) traceMark(kTraceBegin);
  bool stable = false;
  engine.GetStability(stable);
  // Skips the engine's run when the option is on and both exposure and white balance are stable.
  // The record is still read out and posted.
  bool const skipped = suspendUponAEStable && f.exposureStable && stable;
  if (!skipped) engine.Process(&f.meta);
  // The display flash's first pre-flash frame.
  if (f.flashLedType == 6 && f.flashPhase == 2 && preflashCounter == runCount[0])
    engine.ProjectFlashWP(f.flashScale, f.flashMix, 6, f.ledCalibration);
  if (f.processingMode != 5) {
    engine.GetMetaData(&record, shared);
    if (match) match(matchContext, channel, &record, shared);
  } else {
    // On reprocessing, suspended updates pass a null section, so the host's copy is not written.
    sCIspMetaDataSharedAWB* const s = updatesSuspended ? nullptr : shared;
    engine.GetMetaData(&record, s);
    if (match) match(matchContext, channel, &record, s);
    if (!updatesSuspended && f.hr) engine.GetHostMetaData4Reprocess(&record, f.hr, f.hrSize);
    record.bytes[sAWBMetaData::kHostPresent] = 1;
  }
  record.bytes[sAWBMetaData::kSuspended] = updatesSuspended;
  if (!updatesSuspended) lastPublished = record;
  // Cleared after lastPublished is stored, so the remembered copy keeps the engine's update value.
  if (skipped) record.Put16(sAWBMetaData::kUpdate, 0);
  if (traceMark) traceMark(kTraceEnd);
}

// The order matters: Process() needs the counter before it drops. With a run count of 3 and no
// stability, the counter goes 3, 2, 1, 0 and the third frame sets byte 0; a count of 0 finishes on
// the first frame. CheckDone1 and CheckDone2 act on that byte.
void CAWBChannel::ProcessPreflash() {
  Process();
  if (shared) shared->Put32(sCIspMetaDataSharedAWB::kHold, 0);
  if (preflashCounter) --preflashCounter;
  bool stable = false;
  engine.GetStability(stable);
  record.bytes[0] = stable || !preflashCounter;
  Post(0);
}
