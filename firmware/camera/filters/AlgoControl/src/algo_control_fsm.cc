// The channel state machine of the algorithm control and its actions: the
// start, obtaining a processing request, the processing of a frame, a pass
// or a step, the output that builds the processed entry and chains the next
// pass, step or frame, the reprocessing hold, and the stop that gives back
// every request, entry and buffer of the channel; with the bookkeeping of
// multi-pass and multi-step frames.
#include <cstring>
#include <initializer_list>

#include "algo_control_log.h"
#include "camera/algo_control.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/fsm.h"
#include "yomble/rtxc/pipe.h"

// The actions reach the filter through the descriptor.
struct CAlgoControlMachine {
  // The context pointer given to the machine has to be the channel's descriptor, as this cast
  // checks nothing.
  static sAlgoControlChDescr* D(void* c) { return static_cast<sAlgoControlChDescr*>(c); }
  static int Start(void* c) {
    D(c)->pOwner->FSMChStart(D(c));
    return 0;
  }
  static int GetResource(void* c) {
    D(c)->pOwner->GetResource(static_cast<unsigned long>(D(c)->channel));
    return 0;
  }
  static int StartOfPass(void* c) {
    D(c)->pOwner->FSMChStartOfPass(D(c));
    return 0;
  }
  static int StartOfStep(void* c) {
    D(c)->pOwner->FSMChStartOfStep(D(c));
    return 0;
  }
  // This one fills the function slot of the ChProcessing state itself, not of a transition, so a
  // new frame, a pass, a step and a retry after waiting all come through it.
  static int Process(void* c, int) {
    D(c)->pOwner->FSMChProcess(D(c));
    return 0;
  }
  static int Output(void* c) {
    D(c)->pOwner->FSMChOutput(D(c));
    return 0;
  }
  static int Stop(void* c) {
    D(c)->pOwner->FSMChStop(D(c));
    return 0;
  }
};

using M = CAlgoControlMachine;

// A transition row belongs to the nearest state row above it. A frame goes from ChIdle to
// ChProcessing and back, with Output run on the way back; a further pass or step makes the same
// round through its own event. ChWaitingRelease is left by EV_CH_RELEASE, which runs the same
// Output as EV_CH_DONE, and ChWaitingResource by EV_CH_RESOURCE, which calls GetResource again.
// Both waiting states can also be stopped.
sCFSMElem const channelFSMDefinition[] = {
    FSMBegin("channelFSMDefinition"),
    FSMState(ChStopped, "ChStopped", nullptr, nullptr),
    FSMTransition(EV_CH_START, "EV_CH_START", ChIdle, "ChIdle", M::Start),
    FSMState(ChIdle, "ChIdle", nullptr, nullptr),
    FSMTransition(EV_CH_FRAME, "EV_CH_FRAME", ChProcessing, "ChProcessing", M::GetResource),
    FSMTransition(EV_CH_NEXT_PASS, "EV_CH_NEXT_PASS", ChProcessing, "ChProcessing", M::StartOfPass),
    FSMTransition(EV_CH_NEXT_STEP, "EV_CH_NEXT_STEP", ChProcessing, "ChProcessing", M::StartOfStep),
    FSMTransition(EV_CH_STOP, "EV_CH_STOP", ChStopped, "ChStopped", M::Stop),
    FSMState(ChProcessing, "ChProcessing", M::Process, nullptr),
    FSMTransition(EV_CH_DONE, "EV_CH_DONE", ChIdle, "ChIdle", M::Output),
    FSMTransition(EV_CH_NO_RESOURCE, "EV_CH_NO_RESOURCE", ChWaitingResource, "ChWaitingResource", nullptr),
    FSMTransition(EV_CH_HOLD, "EV_CH_HOLD", ChWaitingRelease, "ChWaitingRelease", nullptr),
    FSMState(ChWaitingRelease, "ChWaitingRelease", nullptr, nullptr),
    FSMTransition(EV_CH_RELEASE, "EV_CH_RELEASE", ChIdle, "ChIdle", M::Output),
    FSMTransition(EV_CH_STOP, "EV_CH_STOP", ChStopped, "ChStopped", M::Stop),
    FSMState(ChWaitingResource, "ChWaitingResource", nullptr, nullptr),
    FSMTransition(EV_CH_RESOURCE, "EV_CH_RESOURCE", ChProcessing, "ChProcessing", M::GetResource),
    FSMTransition(EV_CH_STOP, "EV_CH_STOP", ChStopped, "ChStopped", M::Stop),
    FSMEnd(),
};

namespace {

// A frame without metadata counts as not reprocessed, so it is never held for a release.
bool IsReprocess(sAlgoFrameMeta const* m) { return m && (m->kind == 5 || m->kind == 6); }

// Steps count from 0: with a step count of 3, step 2 is the last, since 2 + 1 >= 3. A mode outside
// the table uses the entry of mode 0, which keeps the index in range.
bool LastStepOf(uint32_t mode, uint32_t step) {
  return step + 1 >= CAlgoControl::kStepCount[mode < kMultiStepModes ? mode : 0];
}
// The same test for passes. Processing and output both ask it, so they agree on when a frame is
// final.
bool LastPassOf(uint32_t mode, uint32_t pass) {
  return pass + 1 >= CAlgoControl::kPassCount[mode < kMultiPassModes ? mode : 0];
}

}  // namespace

// The order request is latched here. FinalOutput looks at orderSync and not at the request flag,
// so setting the flag alone does not change the output order of a running channel.
void CAlgoControl::FSMChStart(sAlgoControlChDescr* d) {
  unsigned long const ch = static_cast<unsigned long>(d->channel);
  d->orderSync = d->orderSyncRequest ? 1 : 0;
  ChannelInit(ch);
}

// Resumes a held frame for its next pass. A held still goes before a held video frame, and with
// neither held the channel takes the still side. Steps are switched off here;
// ChannelMultiPassProcessInit switches them on again if this is the pass that carries them.
void CAlgoControl::FSMChStartOfPass(sAlgoControlChDescr* d) {
  unsigned long const ch = static_cast<unsigned long>(d->channel);
  // The held frame goes on (a still, or a preview in several passes).
  d->isStill = d->pStillCont || !d->pVideoCont;
  d->sclFlag0 = 0;
  d->sclFlag1 = 1;
  d->mpOn = d->mp.mpMode != 0;
  d->msOn = 0;
  TraceLevelsUpdate(d);
  GetResource(ch);
  if (sAlgoFrameMeta* m = Meta(d->pStillCont)) TuningParamsUpdate(ch, m);
}

// Resumes a held frame for its next step. Steps may run inside a pass, so mpOn stays set while a
// multi-pass frame is going; without it FSMChOutput would take the last step for the end of the
// frame. Step mode 1 selects the still side whichever frame is held.
void CAlgoControl::FSMChStartOfStep(sAlgoControlChDescr* d) {
  d->msOn = 1;
  d->mpOn = d->mp.going && d->mp.mpMode != 0;
  d->isStill = d->pStillCont || !d->pVideoCont || d->ms.msMode == 1;
  TraceLevelsUpdate(d);
  GetResource(static_cast<unsigned long>(d->channel));
}

// Runs one frame, pass or step, and posts one event on each path out: no resource, hold or done.
// The machine leaves ChProcessing only through such an event, so a new return path here needs one
// too.
void CAlgoControl::FSMChProcess(sAlgoControlChDescr* d) {
  unsigned long const ch = static_cast<unsigned long>(d->channel);
  if (!d->resourceHeld) {
    PostEvent(d, EV_CH_NO_RESOURCE);
    return;
  }
  CMsgQueue* q = d->isStill ? d->stillQueue : d->inQueue;
  bool last = true;
  if (!d->mpOn && !d->msOn) {
    d->pCurEntry = q->Get(nullptr);
    if (!d->pCurEntry) {
      // Nothing to process (the frame went with a flush): the output gives
      // the request back.
      PostEvent(d, EV_CH_DONE);
      return;
    }
    sAlgoFrameMeta* meta = Meta(d->pCurEntry);
    d->curFrame = meta ? meta->tm.frame : kNone;
    d->curReprocess = IsReprocess(meta);
    ChannelProcessInit(ch, d->pCurEntry);
    ChannelProcess(ch, d->pCurEntry);
  } else {
    // A reference to the descriptor's field, so an entry taken from the queue is stored there at
    // once and stays held over the coming passes and steps. FinalOutput clears the field when the
    // frame ends.
    sAlgoEntry*& held = d->isStill ? d->pStillCont : d->pVideoCont;
    if (!held) held = q->Get(nullptr);
    if (!held) {
      PostEvent(d, EV_CH_DONE);
      return;
    }
    d->pCurEntry = held;
    sAlgoFrameMeta* meta = Meta(held);
    d->curFrame = meta ? meta->tm.frame : kNone;
    d->curReprocess = IsReprocess(meta);
    ChannelMultiPassProcessInit(ch, held);
    ChannelMultiPassProcess(ch, held);
    // Worked out after ChannelMultiPassProcessInit, because that call can start a step sequence in
    // this very pass. Tested earlier, the pass would look finished before its remaining steps had
    // run.
    bool const lastStep = !d->msOn || !d->ms.going || LastStepOf(d->ms.msMode, d->ms.stepId);
    last = lastStep && (!d->mpOn || LastPassOf(d->mp.mpMode, d->mp.passId));
  }
  // A reprocessed frame stops after its last pass and step until it is released. A release that
  // came earlier is remembered in releaseRequested and used up here, so the frame goes straight to
  // its output.
  if (last && d->curReprocess) {
    if (!d->releaseRequested) {
      PostEvent(d, EV_CH_HOLD);
      return;
    }
    d->releaseRequested = 0;
  }
  PostEvent(d, EV_CH_DONE);
}

// Prepares a pass before it runs: starts the step sequence if the pass carries one, and sets which
// data the next pass has to wait for.
void CAlgoControl::ChannelMultiPassProcessInit(unsigned long ch, sAlgoEntry* entry) {
  sAlgoControlChDescr& d = mChDescr[ch];
  d.outputMarks = 0;
  sAlgoFrameMeta* meta = Meta(entry);
  GroupFrameInit(ch, meta);
  DecimationRunInit(ch, meta);
  if (!d.mpOn || !meta) return;
  uint32_t const mode = d.mp.mpMode, pass = d.mp.passId;
  uint32_t const msMode = AlgoMetaStepMode(meta->stepWord);
  if (msMode && !d.ms.going) {
    // The pass that carries the steps depends on the mode: pass 1 in modes 1 and 3, pass 3 in mode
    // 2, pass 2 in mode 4. ChannelMultiPassProcess uses the same condition for its geometry pass,
    // so the two must change together.
    bool const here = ((mode == 1 || mode == 3) && pass == 1) || (mode == 2 && pass == 3) || (mode == 4 && pass == 2);
    bool const early = mode == 4 && msMode == 2 && pass == 1;
    if (here || early) {
      d.msOn = 1;
      d.ms.msMode = msMode;
      // Step modes 3 and 5 begin at step 1, as MultiStepInfoInit does without hue.
      d.ms.stepId = early ? 0 : (msMode == 3 || msMode == 5) ? 1 : 0;
      d.ms.frame = d.mp.frame;
      d.ms.going = d.ms.frame != kNone;
    }
  }
  bool const lastPass = LastPassOf(mode, pass);
  bool const stepsDone = !d.msOn || !d.ms.going || LastStepOf(d.ms.msMode, d.ms.stepId);
  // The expectation moves on to the next pass only when the steps of this one are over. Clearing
  // dataAct starts a new count of arrivals. In mode 2 after pass 1, with the tone curve carried by
  // the LTM, next is 3 and dataExp becomes mDataDep[2][3], which MultiPassInfoInit set to 1;
  // otherwise next is 2.
  if (!lastPass && stepsDone) {
    uint32_t next = pass + 1;
    if (mode == 2 && pass == 1) next = d.ltmCarriesToneCurve ? 3 : 2;
    d.mp.dataExp = next < 4 ? mDataDep[mode < kMultiPassModes ? mode : 0][next] : 0;
    d.mp.dataAct = 0;
  }
  // The white balance data are already there, so the pass after pass 0 need not wait for them.
  if (mode == 2 && pass == 0 && d.mp.awbCopied) d.mp.dataExp = 0;
}

// Writes the pass and step numbers into the frame's metadata and then runs the step or the pass.
// The pass number goes into bits 4 to 7 of multiPassInfo: pass 2 gives 0x20, with the other bits
// kept.
void CAlgoControl::ChannelMultiPassProcess(unsigned long ch, sAlgoEntry* entry) {
  sAlgoControlChDescr& d = mChDescr[ch];
  sAlgoFrameMeta* meta = Meta(entry);
  if (!meta) return;
  d.gdcOn = d.gdcEnable[d.isStill ? 1 : 0];
  meta->tm.multiPassInfo = (meta->tm.multiPassInfo & ~0xF0u) | (d.mp.passId & 15u) << 4;
  if (d.msOn && d.ms.going) {
    meta->tm.multiPassInfo &= ~0xF00u;
    meta->stepWord = (meta->stepWord & ~0xF0u) | (d.ms.stepId & 15u) << 4;
    ChannelMultiStepProcess(ch, entry);
    return;
  }
  uint32_t const mode = d.mp.mpMode, pass = d.mp.passId;
  if (d.mpOn && mode >= 1 && mode <= 4) {
    // Bit 8 marks pass 0 and is cleared in the later passes, as the same metadata serves the whole
    // frame.
    meta->tm.multiPassInfo = (meta->tm.multiPassInfo & ~0x100u) | (pass == 0 ? 0x100u : 0u);
    bool const geometry = ((mode == 1 || mode == 3) && pass == 1) || (mode == 2 && pass == 3) || (mode == 4 && pass == 2);
    // Geometric correction is allowed in one pass of the mode; in the others the enable taken from
    // gdcEnable above is overridden.
    if (!geometry) d.gdcOn = 0;
    // ProcessedEntryFill copies this bit 3 to bit 17 of the record, so clearing it here also
    // changes what the flow is told about this pass.
    if (mode == 3 && pass == 2)
      if (sFrameExtraInfo* x = FrameExtra(entry)) x->flags &= static_cast<uint8_t>(~8u);
  }
  ChannelProcess(ch, entry);
}

// Ends one pass or step: hands the request to a flow, sends the processed entry, then either frees
// the frame or chooses what runs next. At most one follow-up event is posted.
void CAlgoControl::FSMChOutput(sAlgoControlChDescr* d) {
  unsigned long const ch = static_cast<unsigned long>(d->channel);
  sAlgoEntry* entry = d->pCurEntry;
  // Reached when processing found no frame. The request is still held and has to go back, or it
  // would stay taken without a frame to use it.
  if (!entry) {
    if (d->resourceHeld) ReturnIspClientReq(ch, d->ispReqId);
    d->resourceHeld = 0;
    d->ispReqId = kNone;
    if (d->inQueue->Count()) Signal();
    return;
  }
  sAlgoFrameMeta* meta = Meta(entry);
  sFrameExtraInfo* x = FrameExtra(entry);
  // These answers are taken before anything changes, since the calls below reset the pass and step
  // records they are read from.
  bool const sequenceSteps = d->msOn && d->ms.going;
  bool const lastStep = !sequenceSteps || LastStepOf(d->ms.msMode, d->ms.stepId);
  bool const final = lastStep && (!d->mpOn || LastPassOf(d->mp.mpMode, d->mp.passId));
  // The bracketing tuning's count (its first byte) ends with the last
  // frame of the capture it counts.
  uint8_t& bracketCount = d->manual.bracketingTuning[0];
  // Decided now because FinalOutput frees the entry the metadata belong to. With a count of 3, the
  // frame with bracketNumber 2 is the last, as 2 + 1 == 3, and the count is cleared further down.
  bool const bracketDone = final && meta && bracketCount && meta->tm.bracketNumber + 1u == bracketCount;
  uint8_t const flowType = x ? x->flowType : 0;
  bool const hasStill = OutputPipe(ch * kAlgoOutPins + CALGOCONTROL_OUTPUT_FLOW_STILL) != nullptr;
  // A still frame on a channel without a still output pipe goes to the other flow instead.
  bool const handed = flowType == kAlgoFlowStill && hasStill ? SendReqToStillFlow(ch, entry) : SendReqToFlow(ch, entry);
  // The processed entry: the frame's buffers (retained) and the two
  // statistics-header copies.
  auto* p = handed ? static_cast<sAlgoEntry*>(mEntryPool->Get()) : nullptr;
  if (!p) {
    if (handed)
      ALGO_ERR("ch=%lu frame=%u: no entry for the processed frame, dropped", ch, d->curFrame);
    else
      ALGO_ERR("ch=%lu frame=%u: the flow refused the request, frame dropped", ch, d->curFrame);
    // No processed entry will carry the request, so it is given back here. When the dropped output
    // was the final one, the deferred reprocessing command is still acknowledged and the still
    // still counted as done.
    d->handoffDropped++;
    if (d->resourceHeld) ReturnIspClientReq(ch, d->ispReqId);
    if (final && d->curReprocess) AcknowledgeDeferred(kAlgoCmdReProcessingGo, ch);
    if (final && flowType == kAlgoFlowStill) StillDone(*d);
  } else {
    ProcessedEntryFill(d, entry, meta, x, p, sequenceSteps);
  }
  if (final) {
    FinalOutput(d, entry, meta, flowType, p);
  } else {
    if (p) OutputBufferToFlow(ch, p);
    // The pass number advances only after the last step of the pass. The choice after pass 1 of
    // mode 2 has to match the one in ChannelMultiPassProcessInit, which has already set the data
    // to wait for.
    if (lastStep && d->mpOn) {
      uint32_t next = d->mp.passId + 1u;
      if (d->mp.mpMode == 2 && d->mp.passId == 1) next = d->ltmCarriesToneCurve ? 3 : 2;
      d->mp.passId = static_cast<uint16_t>(next);
      if (meta) meta->tm.multiPassInfo = (meta->tm.multiPassInfo & ~0xF0u) | (next & 15u) << 4;
    }
  }
  bool stepsRemain = false;
  if (sequenceSteps) {
    // In this case the sequence ends after step 0 although more steps are defined. The pass number
    // was not advanced above, because lastStep is false, so the next pass event runs the same pass
    // number again.
    bool const endEarly = d->mp.going && d->mp.mpMode == 4 && d->ms.msMode == 2 && d->ms.stepId == 0;
    if (!lastStep && !endEarly) {
      d->ms.stepId++;
      stepsRemain = true;
    } else {
      if (final) {
        if (d->pStillCont == entry) d->pStillCont = nullptr;
        if (d->pVideoCont == entry) d->pVideoCont = nullptr;
      }
      d->msOn = 0;
      // Guarded by final because FinalOutput has already given up the frame and its metadata by
      // then.
      if (meta && !final) meta->stepWord &= ~0xF00u;
      MultiStepInfoInit(d, 0, kNone, false);
    }
  }
  // The request now belongs to the processed entry, which carries its number, or was given back
  // above. Dropping it here keeps FSMChStop from returning it a second time.
  d->pCurEntry = nullptr;
  d->resourceHeld = 0;
  d->ispReqId = kNone;
  d->wasStill = d->isStill;
  if (bracketDone) bracketCount = 0;
  if (stepsRemain) {
    if (!d->hostSteps) {
      PostEvent(d, EV_CH_NEXT_STEP);
      return;
    }
    // With steps driven by the host, autoStepsLeft lets that many go on without a command. At 0
    // nothing is posted and the held frame waits.
    if (d->autoStepsLeft) {
      d->autoStepsLeft--;
      PostEvent(d, EV_CH_NEXT_STEP);
      return;
    }
    // The host's step command posts the next step.
  } else if (d->mpOn && !final) {
    uint32_t const mode = d->mp.mpMode < kMultiPassModes ? d->mp.mpMode : 0;
    uint32_t const pass = d->mp.passId < 4 ? d->mp.passId : 3;
    // The next pass goes at once if it needs no data or if what it needs has arrived. With dataExp
    // 8 and dataAct 0 nothing is posted here.
    if (mDataDep[mode][pass] == 0 || d->mp.dataExp == d->mp.dataAct) {
      PostEvent(d, EV_CH_NEXT_PASS);
      return;
    }
    // The pass-data inputs post the next pass when its data arrive.
  } else if (!sequenceSteps && !d->mpOn && d->mp.going && (d->pStillCont || d->pVideoCont) &&
             d->mp.dataExp == d->mp.dataAct) {
    // A plain frame ran between the passes of a held frame whose data came
    // meanwhile: its next pass goes now.
    PostEvent(d, EV_CH_NEXT_PASS);
    return;
  }
  if (d->inQueue->Count() || d->stillQueue->Count()) Signal();
}

// The processed entry of the frame: its buffers (retained), the two
// statistics-header copies and the processed-frame record.
void CAlgoControl::ProcessedEntryFill(sAlgoControlChDescr* d, sAlgoEntry* entry, sAlgoFrameMeta* meta,
                                      sFrameExtraInfo const* x, sAlgoEntry* p, bool sequenceSteps) {
  unsigned long const ch = static_cast<unsigned long>(d->channel);
  uint8_t const flowType = x ? x->flowType : 0;
  std::memset(p, 0, sizeof *p);
  p->type = eCListMsgBuffRef;
  p->id = ch;
  // Two slots are kept for the header copies. With 8 slots, at most 6 frame buffers would be taken
  // and the headers would sit at 6 and 7.
  unsigned long const n = entry->ref.count < CMsgQueue::kBuffers - 2 ? entry->ref.count : CMsgQueue::kBuffers - 2;
  for (unsigned long i = 0; i < n; ++i) {
    p->ref.buffers[i] = entry->ref.buffers[i];
    // The entry gets its own references, since the frame may be freed while the processed entry is
    // still in the flow.
    Retain(p->ref.buffers[i]);
  }
  for (unsigned s = 0; s < 2; ++s) {
    CBuffer* h = nullptr;
    if (d->stat[s].statActive && mStatHeaderPool) {
      h = mStatHeaderPool->Get(0);
      if (h && h->Data(0) && h->Size(0) >= kStatHeaderSize) std::memcpy(h->Data(0), d->stat[s].header, kStatHeaderSize);
    }
    // The slot is filled even when no header was obtained, so the headers are the last two buffers
    // and a missing one is null.
    p->ref.buffers[n + s] = h;
  }
  p->ref.count = n + 2;
  p->ref.extraSize = sizeof(sAlgoControlProcessedFrame);
  sAlgoControlProcessedFrame proc{};
  proc.requestId = static_cast<uint16_t>(d->ispReqId);
  proc.frame = x ? x->frame : d->curFrame;
  proc.second = x ? x->second : 0;
  uint32_t flags = 0;
  // Bits 0 to 3 hold the mode and 4 to 7 the pass: mode 2, pass 3 gives 0x32. The step mode and
  // step follow in bits 8 to 15 in the same way.
  if (d->mpOn) flags |= (d->mp.mpMode & 15) | (d->mp.passId & 15u) << 4;
  if (sequenceSteps) flags |= (d->ms.msMode & 15) << 8 | (d->ms.stepId & 15) << 12;
  if (x) {
    flags |= static_cast<uint32_t>(x->flags & 1) << 16;
    flags |= static_cast<uint32_t>(x->flags >> 3 & 1) << 17;
    // Bit 2 goes out inverted. Extra flags of 9 have bits 0 and 3 set and bit 2 clear, which sets
    // bits 16, 17 and 18.
    flags |= static_cast<uint32_t>(!(x->flags >> 2 & 1)) << 18;
  }
  flags |= static_cast<uint32_t>(flowType & 7) << 19;
  static constexpr unsigned kDecimBit[6] = {0, 1, 2, 3, 4, 5};
  for (unsigned i = 0; i < 6; ++i) flags |= static_cast<uint32_t>(d->decimRun[kDecimBit[i]] & 1) << (24 + i);
  proc.flags = flags;
  if (meta) meta->ltmGain = 65536;
  FillHITHInfo(ch, &proc);
  std::memcpy(p->ref.extra, &proc, sizeof proc);
}

// The frame's last pass and step: its processed entry (if any) to the flow
// in the group's order, the group still's done mark, and the frame freed.
void CAlgoControl::FinalOutput(sAlgoControlChDescr* d, sAlgoEntry* entry, sAlgoFrameMeta const* meta, uint8_t flowType,
                               sAlgoEntry* p) {
  unsigned long const ch = static_cast<unsigned long>(d->channel);
  if (p) {
    unsigned const k = flowType == kAlgoFlowStill ? 1 : 0;
    // The key is only peeked at: it leaves the FIFO when the channel it names delivers. Stills and
    // other frames keep separate FIFOs, and a frame with a skip depth goes out unordered.
    void* key = d->orderSync && meta && !meta->skipDepth ? mOrderFifo[k]->PeekByIndex(0) : nullptr;
    if (!key) {
      // Unordered, or no key waits (an empty FIFO is not a reason to hold).
      OutputBufferToFlow(ch, p);
    } else if ((static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key)) >> 24 & 0xFF) == meta->tm.channelId) {
      // The top byte of the key named this channel. Its key is taken before the send, and then one
      // parked output, if there is one, follows and uses up the next key. Key 0x01000000, for
      // example, is the turn of channel 1.
      mOrderFifo[k]->Get();
      OutputBufferToFlow(ch, p);
      if (mPendingOut[k]->Count()) {
        mOrderFifo[k]->Get();
        sAlgoEntry* q = mPendingOut[k]->Get(nullptr);
        OutputBufferToFlow(static_cast<unsigned long>(q->id), q);
      }
    } else if (mPendingOut[k]->Put(p) != 0) {
      // With no room to park the output, it is sent out of turn so that its request and buffers
      // are not lost.
      OutputBufferToFlow(ch, p);
    }
  }
  // A still of a synchronised group of three or more marks its channel
  // done; the group is complete once every expected channel is.
  if (flowType == kAlgoFlowStill && meta && (meta->tm.syncTag >> 24 & 15) >= 3 && (meta->groupByte & 0xE)) {
    // One bit for each channel: with an expected mask of 7, the group completes when channels 0, 1
    // and 2 have all marked themselves, in whatever order.
    mDualSync.doneMask |= 1u << ch;
    if (mDualSync.doneMask == mDualSync.expectedMask) {
      mDualSync.doneMask = 0;
      mDualSync.lastStill = 255;
    }
  }
  // The held pointers are cleared along with the free; left set, they would make the next pass or
  // a stop use a freed entry.
  if (d->pStillCont == entry) d->pStillCont = nullptr;
  if (d->pVideoCont == entry) d->pVideoCont = nullptr;
  BuffRefFree(entry);
  if (d->mpOn) MultiPassInfoInit(d, 0, kNone, false, false, kNone);
}

// Stops the flows first, then empties the queues, and frees the held frames last. The flags and
// pointers are cleared on the way, so a second stop finds nothing to free again.
void CAlgoControl::FSMChStop(sAlgoControlChDescr* d) {
  unsigned long const ch = static_cast<unsigned long>(d->channel);
  if (d->hVideoFlow) d->hVideoFlow->StopCTF(ch, false);
  if (d->videoFlowUp && d->hVideoFlow) {
    d->hVideoFlow->StopFlow(ch);
    d->hVideoFlow->ExitFlow(ch);
  }
  d->videoFlowUp = 0;
  if (d->stillFlowUp && d->hStillFlow) {
    d->hStillFlow->StopFlow(ch);
    d->hStillFlow->ExitFlow(ch);
  }
  d->stillFlowUp = 0;
  auto held = [](sAlgoEntry const* e, sAlgoControlChDescr const* dd) {
    return e == dd->pStillCont || e == dd->pVideoCont || e == dd->pCurEntry;
  };
  for (CMsgQueue* q : {d->inQueue, d->stillQueue})
    while (sAlgoEntry* e = q->Get(nullptr))
      if (!held(e, d)) BuffRefFree(e);
  // Pending outputs of this channel (the queues are shared) and its frames
  // in flight give their requests back.
  for (unsigned k = 0; k < 2; ++k)
    for (unsigned long i = 0, n = mPendingOut[k]->Count(); i < n; ++i) {
      // The loop runs for the count taken at its start. Entries of other channels are put back, so
      // without that fixed count it would keep meeting them.
      sAlgoEntry* e = mPendingOut[k]->Get(nullptr);
      if (e->id != ch) {
        mPendingOut[k]->Put(e);
        continue;
      }
      if (sAlgoControlProcessedFrame* proc = Processed(e)) ReturnIspClientReq(ch, proc->requestId);
      BuffRefFree(e);
    }
  FlushSentQueue(ch);
  for (CBuffer** b : {&d->heldAux, &d->heldLTM, &d->heldLTMPrev, &d->heldAux2, &d->heldToneCurve, &d->heldDPC,
                      &d->heldMpLTM})
    Release(*b);
  if (d->resourceHeld) ReturnIspClientReq(ch, d->ispReqId);
  d->resourceHeld = 0;
  d->ispReqId = kNone;
  // The current entry is often also the held still or video frame, so equal pointers are freed
  // once. The queue drain above passed over these three for the same reason.
  sAlgoEntry* entries[3] = {d->pStillCont, d->pVideoCont, d->pCurEntry};
  for (unsigned i = 0; i < 3; ++i) {
    bool seen = false;
    for (unsigned j = 0; j < i; ++j) seen = seen || entries[j] == entries[i];
    if (entries[i] && !seen) BuffRefFree(entries[i]);
  }
  d->pStillCont = d->pVideoCont = d->pCurEntry = nullptr;
  Release(d->mp.held);
  // The still flow's algorithm data still waiting on port 0 (the video
  // flow's went with the sent frames).
  AlgDataDrain(ch, CALGOCONTROL_INPUT_SFLOW_ALG_DATA);
  d->msOn = d->mpOn = 0;
  // The channel's stills in flight or queued will not come back.
  mStillOutstanding = mStillOutstanding >= d->stillsOut ? mStillOutstanding - d->stillsOut : 0;
  // Cleared after it was taken off the shared count, so it cannot be subtracted twice.
  d->stillsOut = 0;
  StreamStopParamReset(ch);
}

// Starts a multi-pass frame, or with frame kNone puts the record back to idle. Buffers kept for
// the previous frame are released in both cases.
void CAlgoControl::MultiPassInfoInit(sAlgoControlChDescr* d, uint32_t mode, uint32_t frame, bool runPass0,
                                     bool reflow, uint32_t tag) {
  d->mp.going = frame != kNone;
  d->mp.mpMode = mode < kMultiPassModes ? mode : 0;
  d->mp.frame = frame;
  d->mp.syncTag = tag;
  d->mp.dataAct = 0;
  d->mp.reserved = kNone;
  d->mp.awbCopied = 0;
  Release(d->mp.held);
  Release(d->heldMpLTM);
  sAlgoAWBRecordHead saved;
  std::memcpy(&saved, d->savedAWB, sizeof saved);
  switch (d->mp.mpMode) {
    case 2: {
      d->mp.passId = runPass0 ? 0 : 1;
      // The saved white balance fits if it comes from the same frame or from the same valid sync
      // tag. When pass 0 is skipped, its bit is set in dataAct as though it had just arrived.
      if (frame != kNone && (saved.frame == frame || (tag != kNone && saved.syncTag == tag))) {
        if (!runPass0) d->mp.dataAct |= 2;
        d->mp.awbCopied = 1;
      }
      // The dependency table is adjusted at run time and is not part of the descriptor, so it has
      // to be set before dataExp is read from it below.
      mDataDep[2][3] = d->ltmCarriesToneCurve ? 1 : 8;
      break;
    }
    case 3:
      d->mp.passId = runPass0 ? 0 : 1;
      break;
    case 4:
      d->mp.passId = runPass0 ? 0 : 1;
      // With reflow, pass 1 waits for white balance data if none are saved or the saved ones are
      // older than this frame. Saved data of this frame or a newer one are used at once, the newer
      // with a warning.
      if (!reflow) {
        mDataDep[4][1] = 0;
      } else if (saved.frame == kNone || FrameDiff(saved.frame, frame) < 0) {
        mDataDep[4][1] = 2;
      } else {
        if (saved.frame != frame)
          ALGO_WRN("Reflow: ch %zu is using awb from frame %u instead this frame %u awb\n",
                   static_cast<size_t>(d->channel), saved.frame, frame);
        mDataDep[4][1] = 0;
      }
      break;
    default:
      d->mp.passId = 0;
      break;
  }
  d->mp.dataExp = mDataDep[d->mp.mpMode][d->mp.passId < 4 ? d->mp.passId : 0];
}

// Step modes 3 and 5 skip step 0 unless hue is asked for. The function leaves msOn alone, so
// callers set or clear it themselves.
void CAlgoControl::MultiStepInfoInit(sAlgoControlChDescr* d, uint32_t mode, uint32_t frame, bool hue) {
  d->ms.msMode = mode < kMultiStepModes ? mode : 0;
  d->ms.stepId = (d->ms.msMode == 3 || d->ms.msMode == 5) && !hue ? 1 : 0;
  d->ms.frame = frame;
  d->ms.going = frame != kNone;
}

// Takes data that arrive for a waiting pass. One LTM buffer is kept in two places, each with its
// own reference, because they are released separately.
void CAlgoControl::MultiPassUpdateData(sAlgoControlChDescr* d, unsigned long pin, CBuffer* buffer) {
  if (d->mp.mpMode == 2 && pin == CALGOCONTROL_INPUT_LTM && buffer) {
    // The pass keeps the LTM it was waiting for (two references: the
    // record's and the channel's second LTM).
    Release(d->mp.held);
    Release(d->heldMpLTM);
    Retain(buffer);
    d->mp.held = buffer;
    Retain(buffer);
    d->heldMpLTM = buffer;
  }
  if (pin == CALGOCONTROL_INPUT_AWB_META) d->mp.awbCopied = 1;
}

// Frames sent but not yet returned give back their request and their buffers here, followed by the
// algorithm data that belong to them.
void CAlgoControl::FlushSentQueue(unsigned long ch) {
  if (ch >= mChannelCount) return;
  sAlgoControlChDescr* d = &mChDescr[ch];
  while (sAlgoEntry* e = d->sentQueue->Get(nullptr)) {
    if (sAlgoControlProcessedFrame* proc = Processed(e)) ReturnIspClientReq(ch, proc->requestId);
    BuffRefFree(e);
  }
  // The video flow's algorithm data of those frames still waiting.
  AlgDataDrain(ch, CALGOCONTROL_INPUT_VFLOW_ALG_DATA);
}

void CAlgoControl::AlgDataDrain(unsigned long ch, unsigned long pin) {
  CPipe* pipe = InputPipe(InputIndexGet(ch, 0, pin));
  yombleMsg msg;
  // Reads until the pipe has nothing more to give. Malformed messages and those of another class
  // are consumed without a release, as their buffer list cannot be used.
  while (pipe && pipe->Pend(&msg, 0) == 0) {
    unsigned long n = 0;
    if (!CPipe::WellFormed(&msg, &n) || msg.Class() != eYombleMsgBufferRef) continue;
    StatsBuffFree(n, msg.ref.buffers);
    ReleaseAll(n, msg.ref.buffers);
  }
}
