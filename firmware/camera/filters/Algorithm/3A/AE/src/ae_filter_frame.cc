// The auto-exposure filter's frame road: a statistics frame on input pin 0
// picks one state-machine event, whose action runs the engine through the
// frame gate and posts the channel's output; then every buffer goes home.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/ae_bytes.h"
#include "camera/ae_log.h"
#include "camera/ae_filter.h"
#include "camera/fe_stats_header.h"
#include "camera/lens_service.h"
#include "camera/proc_window_service.h"
#include "camera/roi_service.h"
#include "camera/shared_services.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/fsm.h"

namespace {

// Index into the descriptor's copy of the frame's extra bytes. BufferProcessor zeroes that copy
// before filling it, so a frame sent with fewer than 38 extra bytes reads 0 here and is not taken
// for a replay.
constexpr unsigned kCaptureTypeByte = 37;
// The capture type of a replayed (reprocessed) frame.
constexpr uint8_t kCaptureReplay = 5;
// FlickerRows hands the detector exactly this many averages, and the size test on the statistics
// block multiplies by it, so the two change together.
constexpr uint32_t kFlickerRows = 32;
// The frame counter of synchronised channels: the low 24 bits of the
// frame record's synchronisation word.
constexpr uint32_t kFrameCounterMask = 0xFFFFFF;

}  // namespace

// Optional hook that returns one bit per channel. While it is null, RunProcess skips the
// comparison of frame counters and each channel is gated by its own counters alone.
uint32_t (*CAEVelmor::channelsInSync)() = nullptr;

// The state machine's actions; the context is the channel's descriptor.
struct AEFilterActions {
  // The state machine hands its actions an untyped context, so these three helpers recover the
  // filter, the channel number and the channel's record from the descriptor. They check nothing:
  // BufferProcessor posts a frame event only for a channel whose descriptor, record and engine
  // exist.
  static CAEVelmor* F(void* c) { return static_cast<sCAEDesc*>(c)->filter; }
  static unsigned long Ch(void* c) { return static_cast<sCAEDesc*>(c)->channel; }
  static sCAERec* R(void* c) { return F(c)->recs[Ch(c)]; }

  // An ordinary frame in the running state. The gate's answer in np is ignored on purpose: when
  // the frame is held back, Process still fills an output that repeats the old counter and
  // requests nothing, and that output is posted like any other.
  static int Process(void* c) {
    bool np = false;
    F(c)->Process(Ch(c), np, false, false, false);
    sAEFrameRecord const* meta = F(c)->Frame(static_cast<sCAEDesc*>(c));
    // With context 2 the engine has already metered the frame; clearing the flags afterwards keeps
    // its state current while the posted output asks for no update.
    if (meta && meta->engine.contextConfig == 2 && R(c)->payload) R(c)->payload->meta.base.flags = 0;
    F(c)->PostOutput(Ch(c));
    return 0;
  }
  // Passing skip as true makes RunProcess answer false, so Process takes its no-update road:
  // brightness is estimated, the counter is repeated and the flags are 0. The output is still
  // posted, so downstream sees one for this frame too.
  static int SkipFrame(void* c) {
    bool np = false;
    F(c)->Process(Ch(c), np, false, true, false);
    F(c)->PostOutput(Ch(c));
    return 0;
  }
  // Starts either preflash phase. The frame limits lie in pairs, minimum then maximum: entries 0
  // and 1 for the first phase, 2 and 3 for the second. The frame that starts the phase is also its
  // first measurement, so with a minimum of 3 and a metered first frame, 2 are left when this
  // returns.
  static int InitPreflash(void* c, bool first) {
    auto* d = static_cast<sCAEDesc*>(c);
    d->minFramesLeft = d->preflashFrames[first ? 0 : 2];
    d->maxFramesLeft = d->preflashFrames[first ? 1 : 3];
    // The start values are the reference for GetBrightnessDiff when the phase ends, so they must
    // be taken here, before the strobe's effect is measured. A frame without its record leaves the
    // former values standing.
    if (sAEFrameRecord const* meta = F(c)->Frame(d))
      d->preflashStartA = meta->preflashValues[0], d->preflashStartB = meta->preflashValues[1];
    d->preflashFirstPhase = first;
    if (R(c)->payload) R(c)->payload->preflashDone = 0;
    // The phase converges straight to its target until it reports done.
    R(c)->engine->SetInstantConvergence(true);
    F(c)->ProcessPreflash(Ch(c));
    return 0;
  }
  static int InitPreflash1(void* c) { return InitPreflash(c, true); }
  static int InitPreflash2(void* c) { return InitPreflash(c, false); }
  static int ProcessPreflash(void* c) {
    F(c)->ProcessPreflash(Ch(c));
    return 0;
  }
  // Turns the flag ProcessPreflash left in the payload into the phase's done event.
  // BufferProcessor clears that flag before it posts each frame's event, so a flag seen here comes
  // from the current frame. The payload test matters because the payload is only held while a
  // frame is being handled.
  static int CheckDone(void* c, int reentry, int event) {
    if (reentry == 0 && R(c)->payload && R(c)->payload->preflashDone && R(c)->fsm)
      CFSM::PostCallback(R(c)->fsm, event, nullptr);
    return 0;
  }
  static int CheckDone1(void* c, int reentry) { return CheckDone(c, reentry, CAEVelmor::kEvPreflash1Done); }
  static int CheckDone2(void* c, int reentry) { return CheckDone(c, reentry, CAEVelmor::kEvPreflash2Done); }

  // Computes the exposure for the flash frame. A return before PostOutput leaves the frame without
  // output: BufferProcessor then releases the buffer unposted and the counter stays as it was.
  static int MainFlash(void* c) {
    auto* d = static_cast<sCAEDesc*>(c);
    CAEVelmor* f = F(c);
    sCAERec* r = R(c);
    sAEFrameRecord const* meta = f->Frame(d);
    if (!meta || !r->payload) return 0;
    // A stale counter, or a request its status already answers: the next
    // main-flash frame retries.
    if ((meta->aeRequest & meta->aeStatus) || meta->engine.appliedCounter != r->updateCounter) return 0;
    sAEFilterOutput* out = r->payload;
    // The steps build on each other: the engine gets the current counter, the flash parameters go
    // into the output, the metadata is completed from the frame, and the manual override comes
    // last so that it acts on the values already written.
    r->engine->SetUpdateCounter(r->updateCounter);
    r->engine->AdjustParamsForMainFlash(&out->meta.base, &out->flash);
    r->engine->GetMetaData(&meta->engine, &out->meta.base, f->HostAE(d));
    r->engine->ManualFlashExposureOverride(&out->meta.base, &out->flash);
    // The value 2 marks a main-flash output apart from the 0 or 1 that ProcessPreflash writes into
    // the same field.
    out->preflashDone = 2;
    out->meta.base.flags = 0x5F;
    out->meta.base.flickerFreq = d->flickerFreqUsed;
    if (out->restoreFlag) {
      // The output also carries the records that restore the flash-off
      // exposure after the flash.
      r->engine->AddRestoreParamsForMainFlash(&out->meta, r->suspended ? &r->saved : nullptr);
      out->counter = static_cast<uint16_t>(r->updateCounter + 1);
      // Three counters are used up at once. From 10, the output carries 11 and updateCounter
      // becomes 13, so a frame matches again only when it shows 13. mainFlashMatched is left alone
      // here, because the records that restore the exposure already travel with this output.
      r->updateCounter = static_cast<uint16_t>(r->updateCounter + 3);
      f->ProcessMatchingSlaveBracketing(d->channel, meta, out->meta.bracketingMode);
    } else {
      r->updateCounter = static_cast<uint16_t>(r->updateCounter + 1);
      out->counter = r->updateCounter;
      // Tells Restore that the flash exposure is in force and the flash-off exposure still has to
      // be sent. From counter 10 this output carries 11, and Restore will send 12.
      d->mainFlashMatched = 1;
      f->ProcessMatchingSlave(d->channel, meta);
    }
    f->PostOutput(d->channel);
    return 0;
  }
  static int UnderMainFlash(void* c) { return SkipFrame(c); }
  // Leaves a flash sequence. Each preflash state and the main-flash state take this road when an
  // ordinary frame arrives, so it must also cope with a sequence that was cut short. The frame
  // itself is not metered by Process; Restore produces and posts its output.
  static int FlashRestore(void* c) {
    auto* d = static_cast<sCAEDesc*>(c);
    sCAERec* r = R(c);
    // Serves as the starting value should the engine not write a bias; the bias is then applied
    // again under the channel's own tag and lock state before the exposure is restored.
    uint16_t bias = 256;
    r->engine->GetExposureBias(&bias);
    r->engine->SetExposureBiasInternal(bias, d->exposureBiasTag, r->suspended);
    // A sequence ended before its preflash reported done leaves no instant
    // convergence to continuous exposure.
    r->engine->SetInstantConvergence(false);
    F(c)->Restore(d->channel);
    return 0;
  }
  // Drives the engine until it settles, even on a locked channel, since overrideLock is true. A
  // frame the gate holds back posts nothing and does not count. With a minimum of 2 and a maximum
  // of 5, a scene stable from the first frame converges on the second, and one that never settles
  // ends on the fifth.
  static int ForceToStable(void* c) {
    auto* d = static_cast<sCAEDesc*>(c);
    CAEVelmor* f = F(c);
    sCAERec* r = R(c);
    bool np = false;
    f->Process(d->channel, np, true, false, true);
    if (np) return 0;
    if (d->maxFramesLeft) --d->maxFramesLeft;
    if (d->minFramesLeft) --d->minFramesLeft;
    bool s = false, dk = false, br = false;
    r->engine->GetStability(s, dk, br);
    // Any one of the three stability answers is enough, and a maximum that has run out counts as
    // settled. Without that limit a changing scene would keep the channel in this state.
    if (!s && !dk && !br && d->maxFramesLeft) {
      f->PostOutput(d->channel);
      return 0;
    }
    // Settling before the minimum is reached is not accepted: the output is posted and the state
    // is kept. Once the minimum is used up, the parameters are stored before the converged event
    // returns the channel to running.
    if (d->minFramesLeft == 0) {
      r->engine->StoreAEParamsWithFlashOff();
      if (r->fsm) CFSM::PostCallback(r->fsm, CAEVelmor::kEvConverged, nullptr);
      r->engine->SetInstantConvergence(false);
      // A command may be waiting for convergence. It is acknowledged here and the pointer cleared
      // at once, so that a later run cannot acknowledge the same command twice.
      if (d->heldConverge) {
        d->heldConverge->msg.reserved = 0;
        CIOObject::CmdDetachedAcknowledge(d->heldConverge);
        d->heldConverge = nullptr;
      }
    }
    f->PostOutput(d->channel);
    return 0;
  }
  // A bracketed capture: its frames, its base EIT and limits.
  static int BracketingInit(void* c) {
    sCAERec* r = R(c);
    // The mode decides which parameter block holds the frame count: 15 and 16 use the unified one,
    // 17 the raw multi-channel bytes, the others the plain bracketing block. The raw bytes are
    // copied out with memcpy because they are not a typed field.
    uint32_t const mode = r->bktMode;
    uint32_t n = r->bracketing.frameCount;
    if (mode == 15 || mode == 16) {
      n = r->unified.frameCount;
    } else if (mode == 17) {
      uint16_t frames;
      std::memcpy(&frames, r->multi + 6, 2);
      n = frames;
    }
    r->bktFrameIndex = 0;
    // The base exposure is read once, at the start. Later batches offset from this same value, so
    // the steps stay consistent across batches.
    r->bktBaseEIT = r->engine ? r->engine->CurrentParams().currentEIT : 0;
    // The budget is two incoming frames for each captured one, plus two: a capture of 5 frames may
    // wait 12. ProcessBracketing and RunProcess both count it down, so a capture whose frames
    // never show up still ends.
    r->bktWaitFrames = 2 * n + 2;
    r->bktActive = 1;
    // One output holds at most kEntries frames. A longer capture is cut into batches, and
    // ProcessBracketing moves this end forward after each one.
    r->bktBatchEnd = std::min<uint32_t>(n, sAEBracketLists::kEntries);
    if (r->engine) {
      if (mode >= 15 && mode <= 17)
        r->engine->SetBracketingConstraints(0, 0);
      else
        r->engine->SetBracketingConstraints(r->bracketing.word8, static_cast<int16_t>(r->bracketing.word12));
    }
    return 0;
  }
  static int Bracketing(void* c) {
    F(c)->ProcessBracketing(Ch(c));
    return 0;
  }
  // Undoes the limits BracketingInit set, on the way out of the bracketing state. The two restore
  // states that follow each pass one frame through SkipFrame, so metering resumes on the third
  // frame after the done event.
  static int BracketingRestore(void* c) {
    if (R(c)->engine) R(c)->engine->RestoreBracketingConstraints();
    return 0;
  }
  // The engine gets this frame's exposure and statistics first, so that the sequence step works
  // from the current brightness. A frame without its record takes no step.
  static int RepeatSequence(void* c) {
    CAEVelmor* f = F(c);
    auto* d = static_cast<sCAEDesc*>(c);
    f->EstimateSceneBrightness(d->channel);
    if (sAEFrameRecord const* meta = f->Frame(d)) f->ProcessRepeatSequence(d->channel, meta, f->HostAE(d));
    return 0;
  }
};

using A = AEFilterActions;
using V = CAEVelmor;

// States 0, 1, 11, 7, 8, 9, 10, 2, 3, 4, 5, 6, each followed by its
// transitions; an event a state does not list is ignored.
extern sCFSMElem const kAEFSMDefinition[] = {
    FSMBegin("m_staAEFSMDefinition"),
    FSMState(V::kStopped, nullptr, nullptr, nullptr),
    FSMTransition(V::kEvChannelStarted, nullptr, V::kRunning, nullptr, nullptr),
    FSMTransition(V::kEvReset, nullptr, V::kStopped, nullptr, nullptr),
    FSMState(V::kRunning, nullptr, nullptr, nullptr),
    FSMTransition(V::kEvFrame, nullptr, V::kRunning, nullptr, A::Process),
    FSMTransition(V::kEvPreflash1Frame, nullptr, V::kPreflash1, nullptr, A::InitPreflash1),
    FSMTransition(V::kEvBracketingStart, nullptr, V::kBracketing, nullptr, A::BracketingInit),
    FSMTransition(V::kEvForceToStable, nullptr, V::kForceToStable, nullptr, nullptr),
    FSMTransition(V::kEvRepeatSequenceStart, nullptr, V::kRepeatSequence, nullptr, nullptr),
    FSMTransition(V::kEvReset, nullptr, V::kRunning, nullptr, nullptr),
    FSMState(V::kRepeatSequence, nullptr, nullptr, nullptr),
    FSMTransition(V::kEvFrame, nullptr, V::kRepeatSequence, nullptr, A::RepeatSequence),
    FSMTransition(V::kEvRepeatSequenceDone, nullptr, V::kRunning, nullptr, nullptr),
    FSMTransition(V::kEvReset, nullptr, V::kRunning, nullptr, nullptr),
    FSMState(V::kBracketing, nullptr, nullptr, nullptr),
    FSMTransition(V::kEvFrame, nullptr, V::kBracketing, nullptr, A::Bracketing),
    FSMTransition(V::kEvBracketingDone, nullptr, V::kBracketingRestore1, nullptr, A::BracketingRestore),
    FSMTransition(V::kEvReset, nullptr, V::kRunning, nullptr, nullptr),
    FSMState(V::kBracketingRestore1, nullptr, nullptr, nullptr),
    FSMTransition(V::kEvFrame, nullptr, V::kBracketingRestore2, nullptr, A::SkipFrame),
    FSMTransition(V::kEvReset, nullptr, V::kRunning, nullptr, nullptr),
    FSMState(V::kBracketingRestore2, nullptr, nullptr, nullptr),
    FSMTransition(V::kEvFrame, nullptr, V::kRunning, nullptr, A::SkipFrame),
    FSMTransition(V::kEvReset, nullptr, V::kRunning, nullptr, nullptr),
    FSMState(V::kForceToStable, nullptr, nullptr, nullptr),
    FSMTransition(V::kEvFrame, nullptr, V::kForceToStable, nullptr, A::ForceToStable),
    FSMTransition(V::kEvConverged, nullptr, V::kRunning, nullptr, nullptr),
    FSMTransition(V::kEvReset, nullptr, V::kRunning, nullptr, nullptr),
    FSMState(V::kPreflash1, nullptr, A::CheckDone1, nullptr),
    FSMTransition(V::kEvPreflash1Frame, nullptr, V::kPreflash1, nullptr, A::ProcessPreflash),
    FSMTransition(V::kEvPreflash1Done, nullptr, V::kPreflash1Done, nullptr, nullptr),
    FSMTransition(V::kEvMainFlashFrame, nullptr, V::kMainFlash, nullptr, A::MainFlash),
    FSMTransition(V::kEvFrame, nullptr, V::kRunning, nullptr, A::FlashRestore),
    FSMTransition(V::kEvReset, nullptr, V::kRunning, nullptr, nullptr),
    FSMState(V::kPreflash1Done, nullptr, nullptr, nullptr),
    FSMTransition(V::kEvPreflash1Frame, nullptr, V::kPreflash1Done, nullptr, A::SkipFrame),
    FSMTransition(V::kEvPreflash1Done, nullptr, V::kPreflash1Done, nullptr, A::SkipFrame),
    FSMTransition(V::kEvPreflash2Frame, nullptr, V::kPreflash2, nullptr, A::InitPreflash2),
    FSMTransition(V::kEvMainFlashFrame, nullptr, V::kMainFlash, nullptr, A::MainFlash),
    FSMTransition(V::kEvFrame, nullptr, V::kRunning, nullptr, A::FlashRestore),
    FSMTransition(V::kEvReset, nullptr, V::kRunning, nullptr, nullptr),
    FSMState(V::kPreflash2, nullptr, A::CheckDone2, nullptr),
    FSMTransition(V::kEvPreflash2Frame, nullptr, V::kPreflash2, nullptr, A::ProcessPreflash),
    FSMTransition(V::kEvPreflash2Done, nullptr, V::kPreflash2Done, nullptr, nullptr),
    FSMTransition(V::kEvMainFlashFrame, nullptr, V::kMainFlash, nullptr, A::MainFlash),
    FSMTransition(V::kEvFrame, nullptr, V::kRunning, nullptr, A::FlashRestore),
    FSMTransition(V::kEvReset, nullptr, V::kRunning, nullptr, nullptr),
    FSMState(V::kPreflash2Done, nullptr, nullptr, nullptr),
    FSMTransition(V::kEvPreflash2Frame, nullptr, V::kPreflash2Done, nullptr, A::SkipFrame),
    FSMTransition(V::kEvPreflash2Done, nullptr, V::kPreflash2Done, nullptr, A::SkipFrame),
    FSMTransition(V::kEvMainFlashFrame, nullptr, V::kMainFlash, nullptr, A::MainFlash),
    FSMTransition(V::kEvFrame, nullptr, V::kRunning, nullptr, A::FlashRestore),
    FSMTransition(V::kEvReset, nullptr, V::kRunning, nullptr, nullptr),
    FSMState(V::kMainFlash, nullptr, nullptr, nullptr),
    FSMTransition(V::kEvMainFlashFrame, nullptr, V::kMainFlash, nullptr, A::UnderMainFlash),
    FSMTransition(V::kEvFrame, nullptr, V::kRunning, nullptr, A::FlashRestore),
    FSMTransition(V::kEvReset, nullptr, V::kRunning, nullptr, nullptr),
    FSMEnd(),
};

// --- the frame's records -------------------------------------------------------------

sAEFrameRecord const* CAEVelmor::Frame(sCAEDesc const* d) const {
  // The second held buffer carries the frame's record. The size test guarantees the whole
  // structure is there, so callers may read any field once they have checked for null. The pointer
  // is good only while the buffer is held, that is, during BufferProcessor.
  if (d->heldCount < 2 || !d->held[1]) return nullptr;
  CBuffer const* b = d->held[1];
  if (!b->Data(0) || b->Payload(0) < sizeof(sAEFrameRecord)) return nullptr;
  return static_cast<sAEFrameRecord const*>(b->Data(0));
}

// The host's AE section: its offset is the word at byte 28 of the host
// metadata; used only when aligned and wholly inside the buffer's payload.
sCIspMetaDataSharedAE* CAEVelmor::HostAE(sCAEDesc const* d) {
  if (d->heldCount < 3 || !d->held[2] || !d->held[2]->Data(0)) return nullptr;
  CBuffer* b = d->held[2];
  uint32_t const payload = b->Payload(0);
  uint32_t offset = 0;
  // With fewer than 32 bytes there is no offset word to read; the offset then stays 0 and fails
  // the test below.
  if (payload >= 32) std::memcpy(&offset, static_cast<uint8_t*>(b->Data(0)) + 28, 4);
  // The order matters because the arithmetic is unsigned. With a payload of 100 and an offset of
  // 120, payload - offset would wrap to a huge number and pass; testing offset <= payload first
  // stops that.
  bool const ok = offset >= 32 && offset % 4 == 0 && offset <= payload && payload - offset >= sCIspMetaDataSharedAE::kSize;
  if (!ok) {
    // Only the first refusal in a row is logged, otherwise a wrong offset would fill the log at
    // frame rate. A good block rearms the message.
    if (!hostRefused)
      YOMBLE_ERR(DbgLevelGet(), "%s: host AE block at %u of %u bytes refused\n", Name(), offset, payload);
    hostRefused = 1;
    return nullptr;
  }
  hostRefused = 0;
  return reinterpret_cast<sCIspMetaDataSharedAE*>(static_cast<uint8_t*>(b->Data(0)) + offset);
}

// The statistics' luma thumbnail (24 x 32 pixels of four u16, the luma
// last), when the record holds all of it.
void const* CAEVelmor::Thumbnail(sCAEDesc const* d) const {
  if (d->heldCount < 1 || !d->held[0] || !d->held[0]->Data(0)) return nullptr;
  uint32_t const size = d->held[0]->Payload(0);
  if (size < sizeof(_FE_3A_Stats_Wendo)) return nullptr;
  auto const* bytes = static_cast<uint8_t const*>(d->held[0]->Data(0));
  auto const* h = reinterpret_cast<_FE_3A_Stats_Wendo const*>(bytes);
  // The bytes needed are rows times columns times kThumbStride values of two bytes: 24 x 32 x 4 x
  // 2 = 6144 for a stride of four. The sum with the offset is made in 64 bits so that a large
  // offset cannot wrap past the size test, and an odd offset is refused because the values are
  // 16-bit.
  uint64_t const need = uint64_t{sAEMotionHistory::kRows} * sAEMotionHistory::kCols * kThumbStride * 2;
  if (!h->thumbnailOffset || h->thumbnailOffset % 2 || h->thumbnailSize < need ||
      uint64_t{h->thumbnailOffset} + need > size)
    return nullptr;
  return bytes + h->thumbnailOffset;
}

// --- output ------------------------------------------------------------------------

bool CAEVelmor::RequestOutputBuffer(unsigned long ch) { return TakeOutputBuffer(ch, sAEFilterOutput::kSize); }

// Gives the channel an empty output for the current frame. On success the record holds the buffer
// until BufferProcessor releases it; on failure nothing is held, and a buffer that is too small
// goes straight back. BufferProcessor does not run a frame that gets no output buffer.
bool CAEVelmor::TakeOutputBuffer(unsigned long ch, uint32_t size) {
  sCAERec* r = recs[ch];
  CBufferPool* pool = Pool(ch);
  if (!pool || !OutputPipe(ch)) return false;
  CBuffer* b = pool->Get(0);
  if (!b) return false;
  if (!b->Data(0) || b->Size(0) < size) {
    YOMBLE_ERR(DbgLevelGet(), "%s: output buffer of %u bytes too small\n", Name(), b->Size(0));
    b->Release(false, false);
    return false;
  }
  b->PayloadSet(size);
  // Buffers are reused through the pool, so without this an action that leaves a field alone would
  // send an earlier frame's value.
  std::memset(b->Data(0), 0, size);
  r->output = b;
  r->payload = static_cast<sAEFilterOutput*>(b->Data(0));
  return true;
}

// Sends the held output as a message with a single buffer reference. Without a held output it does
// nothing, which lets actions call it freely. It does not give up the channel's own hold on the
// buffer; BufferProcessor does that once the event has been handled.
void CAEVelmor::PostOutput(unsigned long ch) {
  sCAERec* r = recs[ch];
  if (!r->output || !r->payload) return;
  yombleMsg msg{};
  msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
  msg.ref.count = 1;
  msg.ref.buffers[0] = r->output;
  // The lux is kept now: the buffer goes to capture and back to its pool.
  r->lastLux = r->payload->meta.base.lux[0];
  r->hadOutput = 1;
  OutputPost(ch, &msg, 0);
}

// --- the frame road ------------------------------------------------------------------

int CAEVelmor::PickEvent(sCAEDesc const*, sCAERec const* r, sAEFrameRecord const* meta) const {
  // The order of the tests is the priority. No strobe, or a counter not in use, means an ordinary
  // frame. A marked main-flash frame passes without a counter check, since MainFlash compares the
  // counter itself. Any other strobed frame must show the newest counter: with updateCounter 7, a
  // first-preflash frame showing 6 gives -1 and no event, while one showing 7 gives
  // kEvPreflash1Frame.
  uint32_t const strobe = meta->strobeState;
  if (strobe == kStrobeNone || !meta->engine.aeCounterInUse) return kEvFrame;
  if (strobe == kStrobeMainFlash && meta->mainFlash == 1) return kEvMainFlashFrame;
  if (meta->engine.appliedCounter != r->updateCounter || strobe < kStrobePreflash1 || strobe > kStrobeMainFlash)
    return -1;
  switch (strobe) {
    case kStrobePreflash1: return kEvPreflash1Frame;
    case kStrobePreflash1End: return kEvPreflash1Done;
    case kStrobePreflash2: return kEvPreflash2Frame;
    case kStrobePreflash2End: return kEvPreflash2Done;
    // What is left of the range lands here, among it a main-flash strobe whose mainFlash mark is
    // not 1; that frame has already passed the counter test.
    default: return kEvMainFlashFrame;
  }
}

void CAEVelmor::BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                                void* extra) {
  // Inputs are numbered across all channels, so the pin is the distance from the channel's first
  // input. A channel out of range leaves both pointers null, and the buffers are then only passed
  // on.
  unsigned long const ch = InputChannelGet(input);
  unsigned long const pin = input - InputIndexGet(ch, 0, 0);
  sCAEDesc* d = ch < channelsN ? descs[ch] : nullptr;
  sCAERec* r = ch < channelsN ? recs[ch] : nullptr;
  if (d && r && r->engine && pin == 1 && extra && extraLength >= 7) {
    // The exposure ratio: a valid flag, a mode and a value.
    auto const* x = static_cast<uint8_t const*>(extra);
    // The fields are packed: flag at byte 0, mode at bytes 1 to 4, value at bytes 5 and 6, hence
    // the minimum of 7 bytes. The copies avoid unaligned reads, and the mode is checked against
    // the last allowed one before it becomes an enum.
    uint32_t mode;
    uint16_t value;
    std::memcpy(&mode, x + 1, 4);
    std::memcpy(&value, x + 5, 2);
    if (x[0] && mode <= kHDRAdjustRatio) r->engine->SetExposureRatio(static_cast<HDRexposureAdjustmentMode>(mode), value);
  } else if (d && r && r->engine && pin == 0 && RequestOutputBuffer(ch)) {
    // The held pointers are borrowed: no reference is taken here, and the count goes back to 0
    // before the buffers are passed on. Buffers past the fourteenth are not looked at but still
    // travel on below.
    d->heldCount = std::min<unsigned long>(count, 14);
    for (unsigned long i = 0; i < d->heldCount; ++i) d->held[i] = buffers[i];
    std::memset(d->extra, 0, sizeof d->extra);
    if (extra) std::memcpy(d->extra, extra, std::min<unsigned long>(extraLength, sizeof d->extra));
    if (sAEFrameRecord const* meta = Frame(d)) {
      ++r->framesReceived;
      d->lastFrameValid = 1, d->lastCounterInUse = meta->engine.aeCounterInUse;
      d->lastNoDefer = meta->noDefer, d->lastContext = meta->engine.contextConfig;
      int const state = r->fsm ? CFSM::Get(r->fsm) : -1;
      // The states are compared by number. By the numbering given above the table this covers 0 to
      // 4: stopped, running, and the preflash states up to the second phase. Later states, such as
      // main flash and bracketing, get no new faces.
      if (state >= kStopped && state <= kPreflash2) ProcessFDInput(ch, meta);
      ProcessPersonInput(ch, meta);
      SceneClassInput(ch, meta);
      r->payload->preflashDone = 0;
      int const ev = PickEvent(d, r, meta);
      // The event's action has to finish inside this call, because the output, its payload and the
      // held buffers are let go right after it. A negative event runs no action, and the output
      // buffer is released unposted.
      if (ev >= 0 && r->fsm) CFSM::PostCallback(r->fsm, ev, nullptr);
    } else {
      YOMBLE_ERR(DbgLevelGet(), "%s: ch %lu frame without its metadata record\n", Name(), ch);
    }
    // A posted output has been reserved by the pipe.
    if (r->output) r->output->Release(false, false);
    // Clearing both pointers makes a later PostOutput a no-op instead of sending a buffer the
    // channel has already given up.
    r->output = nullptr, r->payload = nullptr;
    d->heldCount = 0;
  }
  // Runs on every road, with the full original count, so that buffers are passed on even when the
  // frame was refused or no output could be had. The extra bytes are not passed along.
  CIOObject::BufferProcessor(input, count, buffers, 0, nullptr);
}

// The frame camera's newest face regions (fractions of the image) as
// pixels of the processing window's output, less the crops in front of it:
// crop 0 always, crop 1 too when the frame's crop selector is 0. Region
// values that are not numbers or do not fit give 0; edges stay at 0 or
// more.
// The classifier's stage confidence for the frame's camera (none without
// the classifier service or its answer).
void CAEVelmor::SceneClassInput(unsigned long ch, sAEFrameRecord const* meta) {
  sCAERec* const r = ch < channelsN ? recs[ch] : nullptr;
  if (!meta || !r || !r->engine) return;
  // The engine is told on each call, answered or not, so it can tell a missing answer from a low
  // confidence. The other three values are asked for only because the service call returns them
  // together.
  float lowest = 0, highest = 0, stage = 0;
  bool fresh = false;
  bool const answered = CClassifierService::instance &&
                        CClassifierService::instance->GetSceneClassConfidenceforAE(meta->cameraIndex, &lowest, &highest,
                                                                                   &stage, &fresh);
  r->engine->SetSceneClass(answered, stage, meta->cameraIndex);
}

// The person record: its frame and region count, the first region's
// person box (`rect`) and head box (`rect2`, present when `secondAllowed`);
// the record carries no orientation, so the person is taken upright. Each
// box goes to the processing window's output pixels, to its absolute
// domain, less the crops in front (crop 0 alone when the frame's crop
// selector is not 0), then onto the statistics' thumbnail area.
void CAEVelmor::ProcessPersonInput(unsigned long ch, sAEFrameRecord const* meta) {
  constexpr unsigned kPersonRegions = 0;
  constexpr unsigned long kOutputWindow = 10;
  constexpr unsigned kOutputDomain = 14, kAbsoluteDomain = 0;
  sCAERec* const r = ch < channelsN ? recs[ch] : nullptr;
  if (!meta || !r || !r->engine) return;
  // Starts as an empty record. SetPersonData gets it even when no region is found, so the engine
  // hears that there is no person now, where ProcessFDInput makes no call at all in that case.
  sCAEPersonRegion p;
  CROIService* const roi = CROIService::instance;
  CProcWindowService* const windows = CProcWindowService::instance;
  sCAEDesc const* d = descs[ch];
  auto const* h = d->heldCount >= 1 && d->held[0] && d->held[0]->Data(0) &&
                          d->held[0]->Payload(0) >= sizeof(_FE_3A_Stats_Wendo)
                      ? static_cast<_FE_3A_Stats_Wendo const*>(d->held[0]->Data(0))
                      : nullptr;
  unsigned const camera = meta->cameraIndex;
  uint32_t const frame = meta->engine.frameNumber;
  uint64_t lower = 0, upper = 0;
  bool beyond = false;
  _sROIInfoNode node;
  // A region up to 7 frames old is accepted. The subtraction is unsigned: at frame 100 a record
  // from frame 93 gives 7 and passes, one from 92 gives 8 and fails, and one from frame 101 wraps
  // to a very large number and fails too.
  if (roi && windows && h && roi->GetIndexByTs(kPersonRegions, 0, lower, upper, beyond, camera) == 0 &&
      roi->GetByIndex(kPersonRegions, lower, &node, camera, true) == 0 && frame - node.frame <= 7u && node.count >= 1) {
    _sROIRegion const& region = node.regions[0];
    p.frame = node.frame, p.count = node.count, p.orientation = 0;
    p.headPresent = region.secondAllowed ? 1 : 0;
    p.rawPerson = {region.rect[0], region.rect[1], region.rect[2], region.rect[3]};
    sProcWindowSize out{};
    if (sProcWindowSize const* z = windows->ProcWindowOutputSizeGet(camera, kOutputWindow, frame)) out = *z;
    sProcWindowRect crop0{}, crop1{};
    if (sProcWindowRect const* c = windows->ProcWindowAbsoluteCropGet(camera, 0, frame)) crop0 = *c;
    if (sProcWindowRect const* c = windows->ProcWindowAbsoluteCropGet(camera, 1, frame)) crop1 = *c;
    bool const single = meta->cropSelector != 0;
    // One word packs both thumbnail sides, the width in the upper 16 bits and the height in the
    // lower: 0x00200018 means 32 by 24.
    int const width = static_cast<int>(h->thumbnailSizeWord >> 16), height = static_cast<int>(h->thumbnailSizeWord & 0xFFFF);
    // Shared by the person and head boxes. The region's fractions are scaled to output pixels, so
    // 0.25 of a width of 1920 becomes 480. Positions are converted as signed because a box may
    // begin outside the image, sizes as unsigned.
    auto place = [&](float const* f, _sWindowtem* to) {
      sProcWindowRect in{ToSigned(f[0] * static_cast<float>(out.width)), ToSigned(f[1] * static_cast<float>(out.height)),
                         ToUnsigned(f[2] * static_cast<float>(out.width)), ToUnsigned(f[3] * static_cast<float>(out.height))};
      sProcWindowRect mapped{};
      windows->MapAbsoluteRect(camera, kOutputDomain, kAbsoluteDomain, &in, &mapped, frame, false);
      sCAEBodyWindow w;
      w.x = mapped.x, w.y = mapped.y, w.width = mapped.width, w.height = mapped.height;
      // The offsets are widened to 64 bits before they are added, so two large crops cannot
      // overflow. The crop size comes from the last crop applied: crop 0 when it stands alone,
      // otherwise crop 1.
      w.offsetX = int64_t{crop0.x} + (single ? 0 : crop1.x), w.offsetY = int64_t{crop0.y} + (single ? 0 : crop1.y);
      w.cropWidth = single ? crop0.width : crop1.width, w.cropHeight = single ? crop0.height : crop1.height;
      MapBodyRectToThunmbnail(h->thumbnailOriginX, h->thumbnailOriginY, width, height, h->decimX, h->decimY, h->scaleX,
                              h->scaleY, w, to);
    };
    place(region.rect, &p.person);
    place(region.rect2, &p.head);
  }
  r->engine->SetPersonData(&p);
}

void CAEVelmor::ProcessFDInput(unsigned long ch, sAEFrameRecord const* meta) {
  // Returning early here leaves the engine with the face data it already has, since SetFaceData is
  // called only when a region record was found.
  constexpr unsigned kFaceRegions = 1;
  constexpr unsigned long kOutputWindow = 10;
  CROIService* const roi = CROIService::instance;
  CProcWindowService* const windows = CProcWindowService::instance;
  sCAERec* const r = ch < channelsN ? recs[ch] : nullptr;
  if (!roi || !windows || !meta || !r || !r->engine) return;
  unsigned const camera = meta->cameraIndex;
  uint64_t lower = 0, upper = 0;
  bool beyond = false;
  if (roi->GetIndexByTs(kFaceRegions, 0, lower, upper, beyond, camera) != 0) return;
  _sROIInfoNode node;
  if (roi->GetByIndex(kFaceRegions, lower, &node, camera, true) != 0) return;
  uint32_t const frame = meta->engine.frameNumber;
  sProcWindowSize window{};
  if (sProcWindowSize const* z = windows->ProcWindowOutputSizeGet(camera, kOutputWindow, frame)) window = *z;
  sProcWindowRect crop0{}, crop1{};
  if (sProcWindowRect const* c = windows->ProcWindowAbsoluteCropGet(camera, 0, frame)) crop0 = *c;
  if (sProcWindowRect const* c = windows->ProcWindowAbsoluteCropGet(camera, 1, frame)) crop1 = *c;
  // Crop 1 lies inside crop 0, so their positions add up when the selector is 0. With crop 0 at 64
  // and crop 1 at 16, the offset is 80; with any other selector it is 64.
  int64_t const offX = int64_t{crop0.x} + (meta->cropSelector == 0 ? crop1.x : 0);
  int64_t const offY = int64_t{crop0.y} + (meta->cropSelector == 0 ? crop1.y : 0);
  // The record keeps a fixed array of faces, so the count is cut to its size. The same n goes into
  // the descriptor, which keeps the announced count equal to the faces filled in.
  uint32_t const n = std::min<uint32_t>(node.count, kFDProcMaxFaces);
  sCIspFDProcDescr& descr = r->fdDescr;
  descr = sCIspFDProcDescr{};
  descr.words[1] = node.channelCheck;
  // The 64-bit time stamp is split over two words, the low half first.
  descr.words[2] = static_cast<uint32_t>(node.timeStamp), descr.words[3] = static_cast<uint32_t>(node.timeStamp >> 32);
  descr.words[sCIspFDProcDescr::kWidth] = window.width, descr.words[sCIspFDProcDescr::kHeight] = window.height;
  descr.words[sCIspFDProcDescr::kCount] = n;
  descr.words[8] = node.channel;
  // Turns a fraction into a pixel position relative to the crops. For a size of 1920 and an offset
  // of 100, a fraction of 0.5 gives 960 - 100 = 860, and 0.01 gives 19 - 100, which is held at 0.
  // The 64-bit subtraction cannot overflow before the clamp.
  auto edge = [](float fraction, uint32_t size, int64_t offset) {
    int64_t const v = int64_t{ToSigned(fraction * static_cast<float>(size))} - offset;
    return static_cast<int32_t>(std::clamp<int64_t>(v, 0, INT32_MAX));
  };
  for (uint32_t i = 0; i < n; ++i) {
    _sROIRegion const& region = node.regions[i];
    sCIspFDProcFaceDescr& face = r->fdFaces[i];
    face = sCIspFDProcFaceDescr{};
    face.x = edge(region.rect[0], window.width, offX);
    face.y = edge(region.rect[1], window.height, offY);
    face.width = ToUnsigned(region.rect[2] * static_cast<float>(window.width));
    face.height = ToUnsigned(region.rect[3] * static_cast<float>(window.height));
    face.confidence = AESaturate<uint8_t>(region.score);
    face.angle = 0;  // the region record carries no angle
    face.id = region.label;
  }
  // Descriptor and faces live in the channel's record, not on the stack, so the pointers remain
  // usable after this function returns.
  r->engine->SetFaceData(&descr, r->fdFaces, nullptr);
}

void CAEVelmor::EngineMetaData(unsigned long ch, sAEFrameRecord const* meta, sCIspMetaDataSharedAE* host) {
  recs[ch]->engine->GetMetaData(&meta->engine, &recs[ch]->payload->meta.base, host);
}

// Decides whether the frame may be metered, and keeps the books that depend on seeing each frame:
// automatic suspension, the newest synchronised counter, the bracketing budget and the pending
// restore. It therefore has to be called once for a frame even when the caller already wants it
// skipped.
bool CAEVelmor::RunProcess(unsigned long ch, sAEFrameRecord const* meta, bool, bool skip, uint8_t captureType) {
  sCAEDesc* d = descs[ch];
  sCAERec* r = recs[ch];
  if (autoSuspendMask) {
    // Each streaming channel clears its bit. A mask of 0b110 becomes 0b100 when channel 1 streams,
    // and only when the last bit is gone does the suspended channel resume.
    autoSuspendMask = static_cast<uint8_t>(autoSuspendMask & ~meta->streamingMask);
    if (!autoSuspendMask) {
      // The suspended channel resumes from the exposure its engine holds
      // now, not from the one it held when it was suspended.
      sCAERec* const a = autoSuspendChannel < channelsN ? recs[autoSuspendChannel] : nullptr;
      if (a && a->engine) a->engine->StoreAEParams(&a->saved);
      AutoResume();
    }
  }
  bool ready = true;
  // While a bracket, restore or lock is pending, only a frame that shows the newest counter may be
  // metered; earlier frames were exposed with older settings and would mislead the engine. A
  // restart frame is let through, since Process has just taken the counter from it.
  if (!r->restartFrame && (r->bktActive || d->restorePending || d->lockPending))
    ready = d->incomingCounter == r->updateCounter;
  // Channels the configurator runs in sync: the newest 24-bit frame counter
  // any of them showed; a frame behind it is not metered. Behind means less
  // than half the counter's range before the newest, so the counter may
  // wrap (a plain comparison would hold every frame after the wrap); a
  // newest of 0 is none seen yet.
  if (channelsInSync && (channelsInSync() >> ch & 1)) {
    uint32_t const counter = meta->syncCounter & kFrameCounterMask;
    // Masked subtraction gives the distance on the 24-bit ring. With newest 2 and counter 0xFFFFFF
    // the distance is 3, so the frame is behind. With newest 0xFFFFFF and counter 1 it is
    // 0xFFFFFE, more than half the range, so the frame is ahead and becomes the newest.
    uint32_t const behind = (latestFrameCounter - counter) & kFrameCounterMask;
    bool const older = (latestFrameCounter & kFrameCounterMask) != 0 && behind != 0 && behind <= kFrameCounterMask / 2;
    if (!older) latestFrameCounter = (latestFrameCounter & ~kFrameCounterMask) | counter;
    if (ready) ready = !older;
  }
  // A frequency of 0 is read as 1, which avoids a division by zero below. A frequency of 3 meters
  // frames 0, 3, 6 and so on.
  unsigned short const freq = ProcessFrequency() ? ProcessFrequency() : 1;
  bool const result = ready && !skip && captureType != 2 && meta->engine.frameNumber % freq == 0 &&
                      meta->engine.aeCounterInUse;
  if (r->bktActive) {
    // A bracketed capture: the gate stays as the counters say until
    // capture shows its last frame, for at most the capture's frame budget.
    if (meta->bracketingCaptureLast) r->bktActive = 0;
    if (r->bktWaitFrames) {
      --r->bktWaitFrames;
      if (d->incomingCounter == r->updateCounter) d->restorePending = 0;
      return result;
    }
    if (r->bktActive) YOMBLE_WRN(DbgLevelGet(), "Waited and never saw bracketingCaptureLast!\n");
    r->bktActive = 0;
  }
  // A frame with the newest counter shows that the restored exposure has arrived. The flag is
  // cleared after ready was worked out from it; the bracketing branch above does the same before
  // its own return.
  if (d->incomingCounter == r->updateCounter) d->restorePending = 0;
  return result;
}

// Makes a requested lock effective. Process calls it once the frame has caught up with the last
// update, or when the counter is not in use and no match can be expected. The exposure kept here
// is the base for a later bias change under lock, and a waiting lock command is answered once.
void CAEVelmor::CompleteLock(sCAEDesc* d, sCAERec* r) {
  d->lockPending = 0;
  r->suspended = 1;
  d->lockedEIT = r->engine->CurrentParams().currentEIT;
  if (d->heldLock) {
    d->heldLock->msg.reserved = 0;
    CmdDetachedAcknowledge(d->heldLock);
    d->heldLock = nullptr;
  }
}

// The flicker block: when the header says the row sums are present, they
// lie at the first section, and the header's row-sum height is the block's
// configuration word (its size in bytes): k = word >> 7 words a row for 32
// rows, the window height the word without its low seven bits. A block
// that does not fit the record is skipped.
// Whether the frame's statistics header says the flicker rows are there.
bool CAEVelmor::FlickerPresent(sCAEDesc const* d) const {
  if (d->heldCount < 1 || !d->held[0] || !d->held[0]->Data(0)) return false;
  if (d->held[0]->Payload(0) < sizeof(_FE_3A_Stats_Wendo)) return false;
  return static_cast<_FE_3A_Stats_Wendo const*>(d->held[0]->Data(0))->rowSumsEnabled != 0;
}

// Averages the row sums into 32 values and asks the detector for the flicker frequency. Each early
// return leaves flickerFreqUsed and the photometer hint untouched, so the last known answer stays
// in use.
void CAEVelmor::FlickerRows(sCAEDesc* d, sAEFrameRecord const* meta) {
  if (d->heldCount < 1 || !d->held[0] || !d->held[0]->Data(0)) return;
  uint32_t const size = d->held[0]->Payload(0);
  if (size < sizeof(_FE_3A_Stats_Wendo)) return;
  auto const* bytes = static_cast<uint8_t const*>(d->held[0]->Data(0));
  auto const* h = reinterpret_cast<_FE_3A_Stats_Wendo const*>(bytes);
  if (!h->rowSumsEnabled) return;
  uint64_t const at = h->firstSectionOffset;
  uint32_t const word = h->rowSumHeight;
  // For a word of 1930 the shift gives k = 15 and the mask gives a height of 1920; the block then
  // takes 32 x 15 x 4 = 1920 bytes.
  uint32_t const k = word >> 7, height = word & ~0x7Fu;
  if (at % 4 || at + uint64_t{kFlickerRows} * k * 4 > size) return;
  uint32_t rows[kFlickerRows] = {};
  // With k at 0 the loop does not run, which also avoids dividing by zero; the detector then gets
  // 32 zeros. The 64-bit sum cannot overflow, and the average of 32-bit values fits 32 bits again.
  for (uint32_t i = 0; i < kFlickerRows && k; ++i) {
    uint64_t sum = 0;
    for (uint32_t j = 0; j < k; ++j) {
      uint32_t v;
      std::memcpy(&v, bytes + at + (uint64_t{i} * k + j) * 4, 4);
      sum += v;
    }
    rows[i] = static_cast<uint32_t>(sum / k);
  }
  uint32_t const answer =
      d->flicker->Process(rows, kFlickerRows, height, meta->exposureUs, d->photometerFlickerFreq >> 16);
  // The frequency is kept in the upper 16 bits, as the hint is: an answer of 50 is stored as 50 x
  // 65536 = 3276800. The forced frequency is assigned to the same field unshifted, so it must
  // already have this form.
  d->flickerFreqUsed = answer << 16;
  d->photometerFlickerFreq = 0;  // the hint serves once
}

// Runs one frame through the engine and fills the held output, but leaves posting to the caller.
// notProcessed comes back false only if the gate let the frame through. overrideLock meters a
// locked channel as if it were free, and skip forces the no-update road.
void CAEVelmor::Process(unsigned long ch, bool& notProcessed, bool overrideLock, bool skip, bool keepContext) {
  sCAEDesc* d = descs[ch];
  sCAERec* r = recs[ch];
  CAEAFE* e = r->engine;
  sAEFrameRecord const* meta = Frame(d);
  sAEFilterOutput* out = r->payload;
  notProcessed = true;
  if (!meta || !out) return;
  sCIspMetaDataSharedAE* host = HostAE(d);
  bool const hasStats = d->heldCount >= 1 && d->held[0] && d->held[0]->Data(0);
  void const* thumb = Thumbnail(d);
  e->SetStats(&meta->engine, hasStats ? static_cast<_FE_3A_Stats_Wendo const*>(d->held[0]->Data(0)) : nullptr,
              hasStats ? d->held[0]->Payload(0) : 0, thumb, kThumbStride);
  d->incomingRequest = meta->aeRequest, d->incomingStatus = meta->aeStatus;
  d->incomingCounter = meta->engine.appliedCounter;
  out->meta.base.flags = 0;
  if (host && d->extra[kCaptureTypeByte] == kCaptureReplay) {
    // A replayed frame: the exposure and brightness it was taken with are
    // the ones its own host record carries.
    e->SetCurrentEIT(AEAt<uint64_t>(host->bytes, sCIspMetaDataSharedAE::kPrevEIT));
    e->SetPreSceneBrightness(AEAt<uint32_t>(host->bytes, sCIspMetaDataSharedAE::kPrevBrightness));
  } else {
    e->SetCurrentEITUpdateParam(&meta->applied);
  }
  // The counter has just come into use, so the engine restarts and the filter adopts the frame's
  // counter. If updateCounter is 0 and the frame shows 41, it becomes 41; otherwise the later
  // comparisons would wait for a number the stream does not reach soon.
  if (!d->prevCounterInUse && meta->engine.aeCounterInUse) {
    r->restartFrame = 1;
    e->Restart();
    r->updateCounter = meta->engine.appliedCounter;
  }
  e->SetUpdateCounter(r->updateCounter);
  d->prevCounterInUse = meta->engine.aeCounterInUse;

  if (!RunProcess(ch, meta, overrideLock, skip, d->extra[kCaptureTypeByte])) {
    // A lock normally waits for a matching counter. When the counter is not in use no such match
    // will come, so the lock is completed on this road.
    if (d->lockPending && !meta->engine.aeCounterInUse) CompleteLock(d, r);
    PostExposureControlProcess(ch, meta, true);
    e->EstimateCurrentBrightness();
    if (meta->mainFlash == 1) e->CalculateFlashLTMAdjustment();
    out->meta.base.flickerFreq = d->flickerFreqUsed;
    // The metadata is still filled in so that the output describes the frame. The flags are
    // cleared after this call, because it writes to the same block and could set them again.
    EngineMetaData(ch, meta, host);
    out->preflashDone = 0;
    out->counter = r->updateCounter;
    out->meta.base.flags = 0;
    out->meta.contextConfig = 0xFFFFFFFF;
    e->SetUpdateCounter(r->updateCounter);
    ++d->framesSkipped;
    if (d->activeCountdown) --d->activeCountdown;
  } else {
    // Each metered frame rearms the countdown to 2, so it reaches 0 only after two held-back
    // frames in a row.
    d->activeCountdown = 2, d->framesSkipped = 0;
    bool const flickerRows = FlickerPresent(d);
    if (flickerRows && traceMark) traceMark(kTraceFlickerBegin);
    // A forced frequency replaces detection altogether: the rows are not read, and the photometer
    // hint is kept for later.
    if (d->forcedFlickerFreq == 0)
      FlickerRows(d, meta);
    if (flickerRows && traceMark) traceMark(kTraceFlickerEnd);
    if (d->forcedFlickerFreq != 0) d->flickerFreqUsed = d->forcedFlickerFreq;
    if (traceMark) traceMark(kTraceAEBegin);
    PostExposureControlProcess(ch, meta, false);
    // The lock is completed before hold is worked out, so this very frame already counts as
    // locked.
    if (d->lockPending) CompleteLock(d, r);
    bool const hold = r->suspended && !overrideLock;
    out->meta.contextConfig = 0xFFFFFFFF;
    // A free or automatically suspended channel, or a locked one with nothing pending, takes the
    // engine's normal road. A locked channel with a change waiting takes one of the two others. A
    // bias change goes before a manual one; the manual request keeps its pending mark and is
    // served on a following frame.
    if (!r->suspended || autoSuspendMask || (!r->manual.pending && !d->biasChanged)) {
      if (r->restartFrame) e->Restart();
      e->Process(d->flickerFreqUsed, &meta->engine, thumb, kThumbStride, hold, keepContext);
      d->biasChanged = 0;
      EngineMetaData(ch, meta, host);
      if (!r->restartFrame && d->intermediateGainEnabled) e->GetIntermediateGain(&meta->engine, &out->meta.base);
      PreExposureControlProcess(ch, out);
      // On a locked channel the engine still follows the scene, but the output must not change the
      // exposure, so the flags are cleared before the counter is worked out.
      if (hold) out->meta.base.flags = 0;
    } else if (!d->biasChanged) {
      e->EstimateCurrentBrightness();
      out->meta.contextConfig = meta->engine.contextConfig;
      sAEManualTiming const t{static_cast<uint16_t>(r->timing.frameRate), static_cast<uint16_t>(r->timing.frameRate),
                              r->timing.lineLength, r->timing.frameHeight, r->timing.sensorClock, r->timing.lineTimeUs};
      e->GetMetaDataExpManual(&meta->engine, &out->meta, &r->manual, host, &t);
      r->manual.pending = 0;
    } else {
      e->EstimateCurrentBrightness();
      out->meta.contextConfig = meta->engine.contextConfig;
      e->GetMetaDataExpBias(&meta->engine, d->lockedEIT, &out->meta, host, true);
      // The saved parameters are what MainFlash and Restore give the engine on a suspended
      // channel. Without storing the biased exposure here, a flash would bring back the one from
      // before the bias.
      e->StoreAEParams(&r->saved);
      d->biasChanged = 0;
    }
    r->restartFrame = 0;
    if (traceMark) traceMark(kTraceAEEnd);
    if (d->forceFullUpdate) {
      d->forceFullUpdate = 0;
      if (!r->suspended) out->meta.base.flags = static_cast<uint16_t>(out->meta.base.flags | 0x5E);
    }
    out->meta.base.flickerFreq = d->flickerFreqUsed;
    d->lastRequest = out->meta.base.flags;
    // The counter advances only when the output requests something, so this must follow each
    // change to the flags. From 10: no flags keep 10 for both; a plain update gives 11 for both; a
    // kind of 256 with a bracketCount of 4 sends 11 and moves updateCounter to 14.
    if (out->meta.base.flags == 0) {
      out->counter = r->updateCounter;
    } else if (out->meta.requestKind == 256) {
      out->counter = static_cast<uint16_t>(r->updateCounter + 1);
      r->updateCounter = static_cast<uint16_t>(r->updateCounter + out->meta.bracketCount);
    } else {
      r->updateCounter = static_cast<uint16_t>(r->updateCounter + 1);
      out->counter = r->updateCounter;
    }
    if (out->meta.base.flags & 2) d->slavePending = out->slaveCount;
    e->SetUpdateCounter(r->updateCounter);
    notProcessed = false;
  }
  FocalRatioUpdate(ch);
  // Runs after both roads, once the flags are final, because it clears the paired channels'
  // pending marks only for an output that carries an update.
  ProcessMatchingSlave(ch, meta);
  d->updateInFlight = d->incomingCounter < r->updateCounter;
}

void CAEVelmor::FocalRatioUpdate(unsigned long ch) {
  sCAERec* r = recs[ch];
  // The base value is set first, so each early return and an out-of-range ratio leave the plain
  // ratio in force.
  r->focalRatio = r->focalRatioBase;
  // The newest focal-length sample of this camera's lens (efl, pfl); the
  // service takes its lock for the read.
  float efl = 0, pfl = 0;
  CLensService const* const lens = CLensService::instance;
  if (!lens || ch > 0xFFFFFFFFu || !lens->NewestRecordValues(static_cast<unsigned>(ch), &efl, &pfl)) return;
  // A focal length of 0 (or not a number) gives no ratio: out of norm.
  float const ratio = efl != 0 && std::isfinite(efl) && std::isfinite(pfl) ? pfl / efl : 0.0f;
  if (ratio >= 0.9f && ratio <= 1.25f) {
    // The ratio enters squared: with efl 4.0 and pfl 4.4 it is 1.1, and the base is multiplied by
    // 1.21. The limits keep a bad lens sample from changing the exposure strongly.
    r->focalRatio = ratio * ratio * r->focalRatioBase;
  } else if (DbgLevelGet() >= kDbgLevelError) {
    CLogger::Print("%s: ch %zu, Out of norm focalLengthRatio %f (efl %f, pfl %f)\n", Name(), static_cast<size_t>(ch),
                   static_cast<double>(ratio), static_cast<double>(efl), static_cast<double>(pfl));
  }
}

// Relates this channel to the first other channel of its group that has a sensor clock. It answers
// 1, meaning no correction, when there is no such channel or when this channel's own base is not
// positive.
float CAEVelmor::PairedRatio(unsigned long ch) const {
  sCAERec const* r = recs[ch];
  for (unsigned long c = 0; c < channelsN; ++c) {
    sCAERec const* o = recs[c];
    if (c == ch || !o || !o->timing.sensorClock || o->groupId != r->groupId) continue;
    return r->focalRatioBase > 0 ? o->focalRatioBase / r->focalRatioBase : 1.0f;
  }
  return 1.0f;
}

// Sends a bracketed capture in batches, each only after the previous one has shown up in a frame.
// The frame is not metered by Process; brightness is estimated directly, and the base exposure
// stays the one BracketingInit took.
void CAEVelmor::ProcessBracketing(unsigned long ch) {
  sCAEDesc* d = descs[ch];
  sCAERec* r = recs[ch];
  CAEAFE* e = r->engine;
  sAEFilterOutput* out = r->payload;
  sAEFrameRecord const* meta = Frame(d);
  if (!out || !meta || !e) return;
  EstimateSceneBrightness(ch);
  sCIspMetaDataSharedAE* host = HostAE(d);
  sAEMetaDataIRExt* const ir = IRExtension(ch);
  PostExposureControlProcess(ch, meta, true);
  auto done = [&] {
    if (r->fsm) CFSM::PostCallback(r->fsm, kEvBracketingDone, nullptr);
  };
  if (r->bktWaitFrames) --r->bktWaitFrames;
  uint32_t const pattern = meta->engine.projectorPattern;
  // The batch counts as applied when the frame shows the newest counter and its projector pattern
  // is 0 or 3; with another pattern the same batch is tried again on a later frame.
  bool const applied = meta->engine.appliedCounter == r->updateCounter && (pattern == 0 || pattern == 3);
  if (!applied || r->bktFrameIndex >= r->bktBatchEnd) {
    // The last output is still in flight (or every batch went): a frame
    // without update; a capture that never shows its frames ends after
    // its frame budget.
    if (r->bktFrameIndex >= r->bktBatchEnd) {
      done();
    } else if (r->bktWaitFrames == 0) {
      CLogger::Print("%s: Waited and never saw bracketingCaptureLast!\n", Name());
      r->bktActive = 0;
      done();
    }
    out->meta.base.flickerFreq = d->flickerFreqUsed;
    EngineMetaData(ch, meta, host);
    out->preflashDone = 0, out->counter = r->updateCounter;
    out->meta.base.flags = 0;
    out->meta.contextConfig = 0xFFFFFFFF;
    out->meta.bracketOutput = 0, out->meta.bracketCount = 0, out->meta.focusMoveCount = 0;
    PostOutput(ch);
    return;
  }
  if (traceMark) traceMark(kTraceBracketBatch);
  r->updateCounter = static_cast<uint16_t>(r->updateCounter + 1);
  // The output names the counter of the batch's first frame. updateCounter moves on to the end of
  // the batch only after the lists are built, further down.
  out->counter = r->updateCounter;
  uint32_t const i = r->bktFrameIndex, end = r->bktBatchEnd, mode = r->bktMode;
  e->SetUpdateCounter(r->updateCounter);
  uint32_t m;
  if (mode == 15 || mode == 16) {
    e->GetMetaDataUnifiedBracketing(r->bktBaseEIT, static_cast<uint8_t>(i), static_cast<uint8_t>(end), &r->unified,
                                    &out->meta, ir, host, &meta->engine, PairedRatio(ch));
    m = r->unified.frameCount;
  } else if (mode == 17) {
    out->meta.rgbIrPair = 0;
    uint16_t entries, frames;
    std::memcpy(&entries, r->multi + 4, 2);
    std::memcpy(&frames, r->multi + 6, 2);
    for (unsigned k = 0; k < entries && k < sAEMultiChannelBrackets::kBlocks; ++k) {
      // The entries begin at byte 8 and are 340 bytes apart, so the second starts at 348. Three of
      // them end at 1028, the byte read below as a flag, and the loop also stops at kBlocks.
      auto const* entry = reinterpret_cast<sCIspCmdChChannelBracketingParams const*>(r->multi + 8 + 340 * k);
      sCAERec const* o = entry->channel < channelsN ? recs[entry->channel] : nullptr;
      // Each entry's channel has its own focal ratio, so the base exposure is scaled to it: a
      // ratio of 1.5 turns 1000 into 1500. An unknown channel, or one without a sensor clock,
      // takes the base unchanged.
      float const ratio = o && o->timing.sensorClock && r->focalRatio > 0 ? o->focalRatio / r->focalRatio : 1.0f;
      e->GetMetaDataMultiChUnifiedBracketing(entries, k, AESaturate<uint64_t>(ratio * static_cast<double>(r->bktBaseEIT)),
                                             frames, entry, &out->meta, ir, host, &meta->engine, r->multi[1028] != 0,
                                             r->timing.sensorClock);
    }
    // Must follow the loop, because added channels copy the first entry's finished frames; the
    // frame times are set after that.
    GroupBracketEntries(ch, entries);
    CAEAFE::MultiChBracketingSetFrameTime(&out->meta);
    m = frames;
  } else {
    m = r->bracketing.frameCount;
    if (r->bracketing.rgbIr)
      e->GetMetaDataRGBIRBracketing(r->bktBaseEIT, static_cast<uint8_t>(i), static_cast<uint8_t>(end), &r->bracketing,
                                    &out->meta, ir, host, &meta->engine);
    else
      e->GetMetaDataBracketing(r->bktBaseEIT, static_cast<uint8_t>(i), static_cast<uint8_t>(end), &r->bracketing,
                               &out->meta, ir, host, &meta->engine, PairedRatio(ch));
    e->AdjustBracketingVsizeForFocus(static_cast<uint8_t>(i), static_cast<uint8_t>(end), &r->bracketing, &out->meta,
                                     &meta->engine);
  }
  // Channel 2 and colour frames with infrared frames between pair with no
  // other channel.
  bool const rgbIr = mode == 17 ? out->meta.rgbIrPair != 0 : mode != 15 && mode != 16 && r->bracketing.rgbIr;
  if (ch != 2 && !rgbIr) ProcessMatchingSlaveBracketing(ch, meta, static_cast<uint8_t>(mode));
  out->meta.base.flickerFreq = d->flickerFreqUsed;
  out->meta.contextConfig = 0xFFFFFFFF;
  out->preflashDone = 0;
  // From 10, a batch of 3 frames sends 11 and leaves updateCounter at 11 + 3 = 14, or 15 in mode
  // 100. The next batch waits until a frame shows that number.
  r->updateCounter = static_cast<uint16_t>(r->updateCounter + (mode == 100 ? 1 : 0) + end - i);
  e->SetUpdateCounter(r->updateCounter);
  r->bktFrameIndex = end;
  // The next batch starts where this one ended and is cut at the total. If kEntries were 8, a
  // capture of 12 would run 0 to 8, then 8 to 12, and the second batch would report done because
  // the total is reached.
  r->bktBatchEnd = std::min<uint32_t>(m, end + sAEBracketLists::kEntries);
  if (m <= end) done();
  PostOutput(ch);
}

// Names the channels that share this one's exposure: same group, a sensor clock set, itself left
// out, at most three and only among the first five. A groupId of 0xFF stands for no group. The
// list is emptied first, so an early return names nobody.
void CAEVelmor::ProcessMatchingSlave(unsigned long ch, sAEFrameRecord const* meta) {
  sCAERec* r = recs[ch];
  sAEFilterOutput* out = r->payload;
  if (!out) return;
  out->slaveCount = 0;
  if (!meta->engine.aeCounterInUse || r->groupId == 0xFF) return;
  for (unsigned long c = 0; c < channelsN && c < 5 && out->slaveCount < 3; ++c) {
    if (c == ch || !recs[c] || !recs[c]->timing.sensorClock || recs[c]->groupId != r->groupId) continue;
    out->slaves[out->slaveCount++] = static_cast<uint8_t>(c);
    if (out->meta.base.flags) descs[c]->slavePending = 0;
  }
}

// Completes a multi-channel request after the engine has filled its entries. It reads the first
// entry as a template, so it must not run before that.
void CAEVelmor::GroupBracketEntries(unsigned long ch, unsigned requested) {
  sCAERec* r = recs[ch];
  sAEMultiChannelBrackets& multi = r->payload->meta.multi;
  unsigned const entries = std::min<unsigned>(requested, sAEMultiChannelBrackets::kBlocks);
  unsigned const frames = std::min<unsigned>(r->payload->meta.bracketCount, sAEBracketLists::kEntries);
  uint32_t mask = 0;
  for (unsigned k = 0; k < entries; ++k)
    if (multi.blocks[k].channel < 32) mask |= 1u << multi.blocks[k].channel;
  // The mask must be exactly channels 2 and 3, which is 12; a request with a further channel is
  // not treated as a pair.
  if (mask == ((1u << 2) | (1u << 3))) {
    // A colour and infrared pair: the infrared entry's frames take the
    // colour entry's low flag byte.
    r->payload->meta.rgbIrPair = 1;
    sAEChannelBrackets const* colour = nullptr;
    sAEChannelBrackets* infrared = nullptr;
    for (unsigned k = 0; k < entries; ++k) {
      if (multi.blocks[k].channel == 2) colour = &multi.blocks[k];
      if (multi.blocks[k].channel == 3) infrared = &multi.blocks[k];
    }
    // Only the low byte is shared: infrared flags 0x1234 and colour flags 0x56AB give 0x12AB. If
    // either entry is absent the loop ends at once.
    for (unsigned j = 0; colour && infrared && j < frames; ++j)
      infrared->list[j].flags = static_cast<uint16_t>((infrared->list[j].flags & 0xFF00) | (colour->list[j].flags & 0xFF));
  }
  // Nothing is added for a channel without a group, for a request without entries to copy from, or
  // when the blocks are already full; channelCount then stays as the engine left it.
  if (r->groupId == 0xFF || entries == 0 || entries >= sAEMultiChannelBrackets::kBlocks) return;
  // The other channels of the group the request leaves out take the first
  // entry's frames.
  unsigned n = entries;
  for (unsigned long c = 0; c < channelsN && c < 32 && n < sAEMultiChannelBrackets::kBlocks; ++c) {
    if (c == ch || !recs[c] || recs[c]->groupId != r->groupId || (mask & (1u << c))) continue;
    sAEChannelBrackets& b = multi.blocks[n++];
    b.channel = static_cast<uint32_t>(c);
    std::memcpy(b.list, multi.blocks[0].list, frames * sizeof b.list[0]);
  }
  multi.channelCount = n;
}

void CAEVelmor::ProcessMatchingSlaveBracketing(unsigned long ch, sAEFrameRecord const* meta, uint8_t mode) {
  if (mode == 17) ProcessMatchingMultiChBracketing(ch, meta);
  else ProcessMatchingLegacyBracketing(ch, meta);
}

namespace {

using BracketSlaves = sAEFilterOutput::BracketSlaves;

// One more paired channel on the output and on each of its first `frames`
// bracketed frames.
void AddBracketSlave(sAEFilterOutput* out, unsigned frames, uint8_t channel) {
  // The frame lists grow in step with slaveCount, so this one test also bounds each frame's own
  // count. That holds only if ClearBracketSlaves ran first and frames is at most
  // BracketSlaves::kFrames; both callers see to it.
  if (out->slaveCount >= BracketSlaves::kChannels) return;
  out->slaves[out->slaveCount++] = channel;
  for (unsigned j = 0; j < frames; ++j) {
    BracketSlaves& s = out->bracketSlaves[j];
    s.channels[s.count++] = channel;
  }
}

void ClearBracketSlaves(sAEFilterOutput* out) {
  out->slaveCount = 0;
  std::memset(out->slaves, 0, sizeof out->slaves);
  std::memset(out->bracketSlaves, 0, sizeof out->bracketSlaves);
}

}  // namespace

void CAEVelmor::ProcessMatchingLegacyBracketing(unsigned long ch, sAEFrameRecord const* meta) {
  sCAERec* r = recs[ch];
  sAEFilterOutput* out = r ? r->payload : nullptr;
  if (!out) return;
  // Cleared before the tests, so an output that is refused below names no paired channels at all.
  ClearBracketSlaves(out);
  if (!meta || !meta->engine.aeCounterInUse || !out->meta.base.flags || r->groupId == 0xFF) return;
  unsigned const frames = std::min<unsigned>(out->meta.bracketCount, BracketSlaves::kFrames);
  for (unsigned long c = 0; c < channelsN && out->slaveCount < BracketSlaves::kChannels; ++c) {
    sCAERec const* o = recs[c];
    if (c == ch || !o || !o->timing.sensorClock || o->groupId != r->groupId) continue;
    AddBracketSlave(out, frames, static_cast<uint8_t>(c));
  }
}

void CAEVelmor::ProcessMatchingMultiChBracketing(unsigned long ch, sAEFrameRecord const* meta) {
  sCAERec* r = recs[ch];
  sAEFilterOutput* out = r ? r->payload : nullptr;
  if (!out) return;
  ClearBracketSlaves(out);
  // The entries are the engine's output's: at most the blocks it holds;
  // every entry but this channel's own is a paired channel.
  unsigned const entries = std::min<unsigned>(out->meta.multi.channelCount, sAEMultiChannelBrackets::kBlocks);
  // Without paired counters, an update or a group no channel is named: a
  // count without indices would send the frames to channel 0.
  if (!meta || !meta->engine.aeCounterInUse || !out->meta.base.flags || r->groupId == 0xFF) return;
  unsigned const frames = std::min<unsigned>(out->meta.bracketCount, BracketSlaves::kFrames);
  for (unsigned k = 0; k < entries; ++k) {
    uint32_t const c = out->meta.multi.blocks[k].channel;
    // The list stores channels as single bytes, so a larger number is left out rather than cut
    // down to some other channel's number.
    if (c == ch || c > 0xFF) continue;
    AddBracketSlave(out, frames, static_cast<uint8_t>(c));
  }
}

// Meters one preflash frame, on a locked channel too. A frame the gate holds back posts nothing
// and uses up neither limit, so the limits count measured frames only.
void CAEVelmor::ProcessPreflash(unsigned long ch) {
  sCAEDesc* d = descs[ch];
  sCAERec* r = recs[ch];
  bool np = false;
  Process(ch, np, true, false, false);
  if (np) return;
  if (d->maxFramesLeft) --d->maxFramesLeft;
  if (d->minFramesLeft) --d->minFramesLeft;
  bool s = false, dk = false, br = false;
  r->engine->GetStability(s, dk, br);
  // With a minimum of 2 and a maximum of 4, a scene stable at once is done on the second measured
  // frame, and one that never settles on the fourth. The bypass ends the phase on its first
  // measured frame, without the main-flash prediction.
  bool const done = r->preflashBypass || (d->minFramesLeft == 0 && (s || dk || br || d->maxFramesLeft == 0));
  // Done: the phase's instant convergence ends (this also covers the done
  // that the phase's first frame reports on entry).
  if (done) r->engine->SetInstantConvergence(false);
  if (done && !r->preflashBypass) {
    // The preflash measured: the prediction of the main flash.
    r->engine->StoreAEParamsWithPreflash();
    r->engine->GetBrightnessDiff(d->preflashStartA, static_cast<uint16_t>(d->preflashStartB), d->preflashFirstPhase,
                                 static_cast<uint8_t>(ch), 0, d->configInfoFlag);
    r->engine->GetMainFlashBrightnessInfo(r->payload->mainFlashBrightness[0], r->payload->mainFlashBrightness[1]);
  }
  // CheckDone reads this flag to post the phase's done event, so it has to be set before the
  // action returns.
  r->payload->preflashDone = done;
  r->payload->meta.base.flags = static_cast<uint16_t>(r->payload->meta.base.flags | 1);
  PostOutput(ch);
}

// The short form of what Process does at its start, for actions that do not go through the gate.
// The exposure and statistics go in first because the estimate rests on both; no thumbnail is
// passed and no exposure is computed.
void CAEVelmor::EstimateSceneBrightness(unsigned long ch) {
  sCAEDesc* d = descs[ch];
  CAEAFE* e = recs[ch]->engine;
  sAEFrameRecord const* meta = Frame(d);
  if (!meta) return;
  e->SetCurrentEITUpdateParam(&meta->applied);
  bool const hasStats = d->heldCount >= 1 && d->held[0] && d->held[0]->Data(0);
  e->SetStats(&meta->engine, hasStats ? static_cast<_FE_3A_Stats_Wendo const*>(d->held[0]->Data(0)) : nullptr,
              hasStats ? d->held[0]->Payload(0) : 0, nullptr, 0);
  e->EstimateCurrentBrightness();
}

// The output that ends a flash sequence.
void CAEVelmor::Restore(unsigned long ch) {
  sCAEDesc* d = descs[ch];
  sCAERec* r = recs[ch];
  sAEFrameRecord const* meta = Frame(d);
  sAEFilterOutput* out = r->payload;
  if (!meta || !out) return;
  EstimateSceneBrightness(ch);
  r->engine->SetUpdateCounter(r->updateCounter);
  // A suspended channel gets back the parameters saved for it, so that a flash does not undo the
  // lock. Other channels pass null.
  r->engine->RestoreFlashOffAEParams(&meta->engine, &out->meta, HostAE(d), r->suspended ? &r->saved : nullptr);
  // Holds metering in RunProcess until a frame shows updateCounter, so that frames still exposed
  // for the flash do not steer the engine.
  d->restorePending = 1;
  // If a main flash was sent, the old exposure has to be requested under a new counter, for
  // example 11 to 12. Otherwise nothing was changed, or the flash output already carried its own
  // restore records, so this output requests nothing and repeats the counter.
  if (d->mainFlashMatched) {
    r->updateCounter = static_cast<uint16_t>(r->updateCounter + 1);
    out->meta.base.flags = static_cast<uint16_t>(out->meta.base.flags | 0x5E);
    d->mainFlashMatched = 0;
  } else {
    out->meta.base.flags = 0;
    out->meta.base.evMinusRatio = 256;
  }
  out->meta.base.flickerFreq = d->flickerFreqUsed;
  out->counter = r->updateCounter;
  r->engine->SetUpdateCounter(r->updateCounter);
  // Comes after the flags are settled, because it reads them to decide whether the paired
  // channels' pending marks are cleared.
  ProcessMatchingSlave(ch, meta);
  PostOutput(ch);
}
