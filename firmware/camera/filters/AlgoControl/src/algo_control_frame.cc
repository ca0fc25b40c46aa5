// The algorithm control's frame path: the inputs of both ports, the intake
// of a frame into its channel's queue, the decision whether a queued frame
// may start, the per-frame set-up, the hand-off of processed frames to the
// video and still flows, and the return of the flows' algorithm data that
// closes a frame and frees its processing request.
#include <cstring>

#include "algo_control_log.h"
#include "camera/algo_control.h"
#include "camera/shared_services.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/fsm.h"
#include "yomble/rtxc/pipe.h"

namespace {

bool IsReprocess(sAlgoFrameMeta const* m) { return m && (m->kind == 5 || m->kind == 6); }

// A buffer's first plane, when it holds at least `size` bytes.
void* DataOf(CBuffer* b, unsigned long size) {
  return b && b->Data(0) && b->Size(0) >= size ? b->Data(0) : nullptr;
}

// An order key in a FIFO of pointer-sized values (bit 32 keeps a key of 0
// apart from "empty").
void const* KeyValue(uint32_t key) { return reinterpret_cast<void const*>(uintptr_t{key} | (uintptr_t{1} << 32)); }

}  // namespace

// --- Inputs --------------------------------------------------------------------

void CAlgoControl::BufferProcessor(unsigned long index, unsigned long count, CBuffer** buffers,
                                   unsigned long extraLength, void* extra) {
  unsigned long const ch = InputChannelGet(index), port = InputPortGet(index), pin = index % kAlgoPinsPerPort;
  mMessagesIn++;
  if (count > yombleMsg::kBuffers) count = yombleMsg::kBuffers;
  if (ch >= mChannelCount || port >= kAlgoInPorts) {
    ReleaseAll(count, buffers);
    return;
  }
  sAlgoControlChDescr& d = mChDescr[ch];
  int const state = ChannelState(ch);
  bool const idle = state == ChIdle;
  CBuffer* b0 = count ? buffers[0] : nullptr;
  if (port == 0) {
    if (pin == CALGOCONTROL_INPUT_VFLOW_ALG_DATA || pin == CALGOCONTROL_INPUT_SFLOW_ALG_DATA)
      ProcInputStat(ch, pin, count, buffers, extraLength, extra);
    ReleaseAll(count, buffers);
    return;
  }
  switch (pin) {
    case CALGOCONTROL_INPUT_FRAME:
      if (ProcInputFrame(ch, count, buffers, extraLength, extra) == 0) return;  // the entry holds the buffers
      break;
    case CALGOCONTROL_INPUT_LTM:
      LTMInput(ch, b0, buffers, idle);
      break;
    case CALGOCONTROL_INPUT_AWB_META:
      AWBMetaInput(ch, b0);
      break;
    case CALGOCONTROL_INPUT_AUX2:
      if (b0) KeepFirst(d.heldAux2, buffers);
      break;
    case CALGOCONTROL_INPUT_DPC_SETTINGS:
      if (b0 && d.started) KeepFirst(d.heldDPC, buffers);
      break;
    case CALGOCONTROL_INPUT_TONE_CURVE:
      ToneCurveInput(ch, b0, buffers, extraLength, extra, idle);
      break;
    case CALGOCONTROL_INPUT_PARAM:
      if (void const* p = DataOf(b0, kAlgoParamRecordSize)) {
        std::memcpy(d.param, p, kAlgoParamRecordSize);
        d.paramValid = 1;
      } else {
        ALGO_ERR("ch=%lu: parameter message without its %lu-byte record released", ch, kAlgoParamRecordSize);
      }
      break;
    case CALGOCONTROL_INPUT_KEY:
      if (auto const* k = static_cast<sAlgoKeyRecord const*>(DataOf(b0, sizeof(sAlgoKeyRecord)))) {
        d.keypoint[0] = static_cast<uint16_t>(k->word);
        for (unsigned i = 0; i < 50; ++i) d.keypoint[1 + i] = k->values[i];
        for (unsigned i = 0; i < 4; ++i) d.keypoint[51 + i] = k->tail[i];
      }
      break;
    case CALGOCONTROL_INPUT_TRIGGER:
      if (auto* m = MetaDataStage<sAlgoFrameMeta>(b0)) {
        m->triggerMark = 1;
        if (d.inQueue->Count()) Signal();
      } else {
        ALGO_ERR("ch=%lu: trigger without the frame's metadata released", ch);
      }
      break;
    case CALGOCONTROL_INPUT_FD:
      ProcInputFD(ch, count, buffers, extraLength, extra);
      break;
    default:
      break;
  }
  ReleaseAll(count, buffers);
}

// Keeps a message's first buffer in `slot` (releasing what it held).
void CAlgoControl::KeepFirst(CBuffer*& slot, CBuffer** buffers) {
  Release(slot);
  slot = buffers[0];
  buffers[0] = nullptr;
}

// The LTM filter's record: the data a pass waits for, or the channel's
// newest LTM data (kept with its buffer).
void CAlgoControl::LTMInput(unsigned long ch, CBuffer* b0, CBuffer** buffers, bool idle) {
  sAlgoControlChDescr& d = mChDescr[ch];
  auto const* rec = static_cast<sAlgoLTMRecord const*>(DataOf(b0, sizeof(sAlgoLTMRecord)));
  if (!rec) {
    ALGO_ERR("ch=%lu: LTM message without its record released", ch);
    return;
  }
  bool matched = false;
  if ((d.mp.dataExp & 1) && rec->valid) {
    if (FrameDiff(rec->frame, d.mp.frame) > 20) {
      ALGO_ERR("expected LTM data for frame=%d (%d) is missed!!", static_cast<int>(d.mp.frame),
               static_cast<int>(rec->frame));
      matched = true;
    } else if (rec->frame == d.mp.frame) {
      matched = true;
    }
  }
  if (matched) {
    d.mp.dataAct |= 1;
    if (rec->toneCurveIncluded && d.ltmCarriesToneCurve) {
      d.toneCurvePresent = 1;
      d.toneCurveFrame = rec->frame;
      Release(d.heldToneCurve);
    }
    MultiPassUpdateData(&d, CALGOCONTROL_INPUT_LTM, b0);
    if (idle && d.mp.dataExp == d.mp.dataAct) PassDataComplete(&d);
  } else if (!(d.ltmFlags & 8)) {
    Release(d.heldLTMPrev);
    d.heldLTMPrev = d.heldLTM;
    d.heldLTM = nullptr;
    Release(d.heldMpLTM);
    d.ltmNew = 1;
    if (rec->toneCurveIncluded) {
      d.toneCurvePresent = 1;
      d.toneCurveFrame = rec->frame;
      Release(d.heldToneCurve);
    }
    KeepFirst(d.heldLTM, buffers);
    LTMDataReceived(ch, d.heldLTM);
  }
}

// The white-balance record: kept, and the pass of the channel (and of the
// pair's master, as a slave copy) waiting for it completed.
void CAlgoControl::AWBMetaInput(unsigned long ch, CBuffer* b0) {
  sAlgoControlChDescr& d = mChDescr[ch];
  auto const* rec = static_cast<uint8_t const*>(DataOf(b0, kAlgoAWBRecordSize));
  if (!rec) {
    ALGO_ERR("ch=%lu: white-balance message without its %lu-byte record released", ch, kAlgoAWBRecordSize);
    return;
  }
  std::memcpy(d.savedAWB, rec, kAlgoAWBRecordSize);
  d.savedAWBSlave = 0;
  sAlgoAWBRecordHead head;
  std::memcpy(&head, rec, sizeof head);
  // The record completes a pass waiting for it on the channel (its own
  // frame) and, as a slave copy, on the pair's master (the paired frame).
  auto complete = [&](sAlgoControlChDescr& t, uint32_t frame) {
    if (!(t.mp.dataExp & 2) || !(frame == t.mp.frame || (head.tagMatchDisable == 0 && frame == t.mp.syncTag)))
      return;
    t.mp.dataAct |= 2;
    MultiPassUpdateData(&t, CALGOCONTROL_INPUT_AWB_META, b0);
    if (ChannelState(static_cast<unsigned long>(t.channel)) == ChIdle && t.mp.dataExp == t.mp.dataAct)
      PassDataComplete(&t);
  };
  complete(d, head.frame);
  if (head.applyToSlave && mDualSync.masterKnown && mDualSync.masterChannel != ch) {
    if (mDualSync.masterChannel >= mChannelCount) {
      ALGO_ERR("ch=%lu: white balance for master channel %u, which does not exist, not copied", ch,
               mDualSync.masterChannel);
    } else {
      sAlgoControlChDescr& master = mChDescr[mDualSync.masterChannel];
      std::memcpy(master.savedAWB, rec, kAlgoAWBRecordSize);
      master.savedAWBSlave = 1;
      complete(master, head.pairedFrame);
    }
  }
}

// The tone curve with its extra record: kept, and the pass waiting for it
// completed.
void CAlgoControl::ToneCurveInput(unsigned long ch, CBuffer* b0, CBuffer** buffers, unsigned long extraLength,
                                  void* extra, bool idle) {
  sAlgoControlChDescr& d = mChDescr[ch];
  sAlgoToneCurveExtra x{};
  if (!extra || extraLength < sizeof x) {
    ALGO_ERR("ch=%lu: tone curve with %lu bytes of extra data released", ch, extraLength);
    return;
  }
  std::memcpy(&x, extra, sizeof x);
  d.toneCurveId = x.id & 0xFFFF;
  if (d.ignoreToneCurve) return;
  if (b0) KeepFirst(d.heldToneCurve, buffers);
  d.toneCurvePresent = 1;
  d.toneCurveWords[0] = x.word1;
  d.toneCurveWords[1] = x.word2;
  d.toneCurveFrame = x.frame;
  if ((d.mp.dataExp & 8) && x.frame == d.mp.frame) {
    d.mp.dataAct |= 8;
    if (!b0) ALGO_ERR("ch=%ld,No ToneCurve updated for frame=%d", static_cast<long>(ch), static_cast<int>(x.frame));
    if (idle && d.mp.dataExp == d.mp.dataAct) PassDataComplete(&d);
  }
}

void CAlgoControl::DataProcessor(unsigned long index, unsigned long length, void* data) {
  unsigned long const ch = InputChannelGet(index);
  if (ch >= mChannelCount) return;
  if (!data || length < 9) {
    ALGO_ERR("ch=%lu: object-detection data of %lu bytes dropped", ch, length);
    return;
  }
  FODDataProcess(ch, length, data);
}

unsigned long CAlgoControl::SignalProcessor(long signal) {
  if (signal != mSignalSema) return 0;
  DeferredCheck();
  for (unsigned long ch = 0; ch < mChannelCount; ++ch) {
    sAlgoControlChDescr& d = mChDescr[ch];
    if (d.started && ChannelState(ch) == ChIdle && d.inQueue->Count() &&
        StartOfFrameInit(ch, d.inQueue->PeekByIndex(0), false))
      PostEvent(&d, EV_CH_FRAME);
  }
  return 0;
}

void CAlgoControl::PassDataComplete(sAlgoControlChDescr* d) {
  if (d->pStillCont || d->pVideoCont) {
    PostEvent(d, EV_CH_NEXT_PASS);
    return;
  }
  // The first pass waited for its data: the frame at the head of its queue
  // starts (a plain frame may have run since its start was decided).
  sAlgoFrameMeta const* head = Meta(d->stillQueue->PeekByIndex(0));
  d->isStill = head && head->tm.frame == d->mp.frame;
  d->mpOn = d->mp.mpMode != 0;
  d->msOn = 0;
  PostEvent(d, EV_CH_FRAME);
}

// --- Frame intake ------------------------------------------------------------

unsigned CAlgoControl::ProcInputFrame(unsigned long ch, unsigned long count, CBuffer** buffers,
                                      unsigned long extraLength, void* extra) {
  sAlgoControlChDescr& d = mChDescr[ch];
  sAlgoFrameMeta* meta = count >= 2 ? MetaDataStage<sAlgoFrameMeta>(buffers[1]) : nullptr;
  if (!meta || !extra || extraLength < sizeof(sFrameExtraInfo) || count > CMsgQueue::kBuffers - 2) {
    ALGO_ERR("ch=%lu: malformed frame (%lu buffers, %lu bytes of extra data) released", ch, count, extraLength);
    return 1;
  }
  int const state = ChannelState(ch);
  sFrameExtraInfo x;
  std::memcpy(&x, extra, sizeof x);
  d.bufRecvd++;
  meta->arrivalTime = IspTimeCodeGet();
  if (meta->kind == 5) x.flowType = mReprocessAsStill ? kAlgoFlowStill : kAlgoFlowPreview;
  bool const still = x.flowType == kAlgoFlowStill;
  CMsgQueue* q = still ? d.stillQueue : d.inQueue;
  if (still && (mTraceMask & 1))
    CLogger::Print("Algo: ch=%ld,frame=%d,StatMS=%d,prevMS=%d,syncTag=%d,flash=%d,hrOn=%d,state=%d,mpOnGoing=%d,msOnGoing=%d\n",
                   static_cast<long>(ch), static_cast<int>(meta->tm.frame), meta->statsMaster, meta->tm.prevMS,
                   static_cast<int>(meta->tm.syncTag & 0xFFFFFF), meta->tm.flash, meta->tm.hrOn, state, d.mp.going,
                   d.ms.going);
  // High resolution needs the SIFR configuration and both buffers.
  if (meta->tm.sifrEnabled) {
    if (meta->tm.hrOn && !(count > 7 && buffers[3] && buffers[7] && d.hrAllowed[still])) meta->tm.hrOn = 0;
    AdjustAWBForHR(ch, buffers[1]);
  } else if (meta->tm.hrOn) {
    ALGO_ERR("ch %zu HR cannot be on for non SIFR config!!", static_cast<size_t>(ch));
    meta->tm.hrOn = 0;
  }
  if (q->Count() >= mQueueDepth || mEntryPool->Count() == 0) {
    ALGO_ERR("Input queue full,ch=%ld,frame=%d,still=%d\n", static_cast<long>(ch), static_cast<int>(meta->tm.frame),
             still);
    return 1;
  }
  uint8_t const kindMode = d.kindMode[still ? 1 : 0];
  x.flags = static_cast<uint8_t>((x.flags & ~8u) | (kindMode == 1 ? 8u : 0u));
  meta->stepWord = 0;
  meta->hueWord = 0;
  uint32_t msMode = 0;
  bool const gdcBoth = d.gdcEnable[still] && d.gdcEnable2[still];
  if (meta->tm.hrOn) {
    msMode = gdcBoth ? 5 : 2;
    meta->hueWord = 1;
  } else {
    msMode = meta->triggered ? 4 : gdcBoth ? 5 : 0;
  }
  // Back-end outputs switched on for a frame (the output-stream switch with
  // a parameter) turn on once that frame arrives.
  for (unsigned o = 0; o < kAlgoBESOutputs; ++o) {
    sAlgoBESSettings& b = d.bes;
    if (!b.outEnablePending[o] || FrameDiff(meta->tm.frame, b.outEnableParam[o]) < 0) continue;
    b.outEnablePending[o] = 0;
    b.outEnable[o] = 1;
    b.outBothEnabled = b.outEnable[0] && b.outEnable[1];
    b.configChanged = 1;
  }
  // The pyramid's run answer of the preview master (slot 23 of the
  // decimation service; a frame of a channel in no camera group is its own
  // preview's master), and the pyramid the frame then makes on a channel
  // whose auxiliary-scaler pyramid is on.
  bool const previewMaster = meta->tm.prevMS || !d.groupMember;
  if (CPipelineDecimationService* decimation = CPipelineDecimationService::instance) {
    float interval = 0;
    int slot = -1, pipeline = -1;
    bool const run = !still && previewMaster &&
                     decimation->IsSlotReadyToRun(23, 0, meta->tm.frame, interval, slot, 1.0f, pipeline);
    meta->pyramid = static_cast<uint8_t>((meta->pyramid & ~2u) | (run ? 2u : 0u));
  }
  if (!still && d.bes.auxPyrEnable && previewMaster) {
    meta->pyramid = OkToGeneratePyramid(&d, meta) ? meta->pyramid : 0;
    if (meta->pyramid && IsPyramidStepNeeded(&d, meta)) msMode = 3;
  } else {
    meta->pyramid = 0;  // no pyramid whatever the answers
  }
  uint32_t mpMode = AlgoMetaPassMode(meta->tm.multiPassInfo);
  if (mpMode >= kMultiPassModes) {
    ALGO_ERR("ch=%lu frame=%u: multi-pass mode %u unknown, single pass", ch, meta->tm.frame, mpMode);
    mpMode = 0;
  }
  meta->tm.multiPassInfo = (meta->tm.multiPassInfo & ~0xF00Fu) | mpMode << 12 | kPassCount[mpMode];
  if (d.msForbidden) msMode = 0;
  meta->stepWord = msMode << 8 | kStepCount[msMode];
  ISPPowerControl();
  if (q->Put(ch, count, buffers, sizeof x, &x) != 0) {
    ALGO_ERR("Input queue full,ch=%ld,frame=%d,still=%d\n", static_cast<long>(ch), static_cast<int>(meta->tm.frame),
             still);
    return 1;
  }
  // Only a queued frame is counted and keyed for the ordered output (a key
  // without its frame would hold the other channels' outputs for ever).
  if (d.orderSync && !meta->skipDepth) {
    uint32_t slot = meta->tm.channelId;
    if (ch == 1 || (ch == 0 && !meta->tm.prevMS)) slot = meta->tm.channelId == 1 ? 0 : 1;
    if (mOrderFifo[still]->Put(KeyValue((meta->tm.syncTag & 0xFFFFFF) | slot << 24)) != 0)
      ALGO_ERR("ch=%lu: order queue full, frame=%u goes out unordered", ch, meta->tm.frame);
  }
  if (still) {
    d.stillReq++;
    d.stillsOut++;
    mStillOutstanding++;
    mDualSync.expectedMask = x.channelMask;
  }
  if (state == ChIdle && (!still || (!d.mp.going && !d.ms.going)) && StartOfFrameInit(ch, q->PeekByIndex(0), still))
    PostEvent(&d, EV_CH_FRAME);
  return 0;
}

bool CAlgoControl::OkToGeneratePyramid(sAlgoControlChDescr* d, sAlgoFrameMeta* meta) {
  // Bits of the pyramid answers: 0 slot 22, 1 slot 23, 2 slot 25.
  return meta && ((meta->pyramid & 6) || ((meta->pyramid & 1) && d && d->pyramid22Allowed));
}

bool CAlgoControl::StartOfFrameInit(unsigned long ch, sAlgoEntry* head, bool still) {
  sAlgoControlChDescr& d = mChDescr[ch];
  sAlgoFrameMeta* meta = Meta(head);
  if (!meta) return false;
  bool const dual = mDualSync.active && (meta->tm.syncTag >> 25 & 7);
  // A still of channel 1 waiting in the ordered output for a frame of
  // channel 0 that channel 0's stills have long passed (more than 10 sync
  // tags) goes out now as channel 1's.
  if (ch == 1 && still && mPendingOut[1]->Count() && mChannelCount > 1 && mChDescr[0].lastStillSyncTag != kNone) {
    sAlgoEntry* p = mPendingOut[1]->PeekByIndex(0);
    sAlgoFrameMeta const* pm = Meta(p);
    uint32_t const tag0 = mChDescr[0].lastStillSyncTag;
    uint32_t const tag = pm ? pm->tm.syncTag & 0xFFFFFF : 0;
    if (pm && tag + 10 < tag0) {
      ALGO_ERR("Flush outgoing Q: ch=%d, frame=%d, tag=%d,%d", 1, static_cast<int>(pm->tm.frame),
               static_cast<int>(tag), static_cast<int>(tag0));
      mPendingOut[1]->Get(nullptr);
      OutputBufferToFlow(1, p);
    }
  }
  bool start;
  if (dual)
    start = DualStartAllowed(ch, meta, still);
  else if (!meta->triggered)
    start = ch != 1 || PendingHeadOfAnother(meta, still);
  else
    start = meta->triggerMark || d.inQueue->Count() > 3;
  if (!start) return false;
  uint32_t const mpMode = AlgoMetaPassMode(meta->tm.multiPassInfo);
  uint32_t const msMode = AlgoMetaStepMode(meta->stepWord);
  // The channel keeps one multi-pass and one multi-step record: while a
  // sequence is going only plain frames may start between its passes and
  // steps.
  if ((d.mp.going || d.ms.going) && (mpMode || msMode)) return false;
  if (dual && !still) mDualSync.lastPreview = static_cast<uint8_t>(ch);
  if (dual && still && mpMode != 2 && mpMode != 4) mDualSync.lastStill = static_cast<uint8_t>(ch);
  d.msOn = 0;
  d.isStill = still;
  d.mpOn = mpMode != 0;
  d.sclFlag0 = still ? 0 : d.sclFlag0;
  d.genPyramid = meta->pyramid != 0;
  d.gdcOn = d.gdcEnable[still];
  d.gdcOn2 = d.gdcEnable2[still];
  d.flash = meta->tm.flash;
  TraceLevelsUpdate(&d);
  if (still && (mTraceMask & 1)) {
    // This metadata carries no night-mode bit: logged as 0.
    CLogger::Print("Algo: frame=%d,ch=%ld,mp=%d,ms=%d,still=%d,prevMS=%d,statMS=%d,syncTag=%d,chInSync=%d,gdc=%d,skipDepth=%d\n",
                   static_cast<int>(meta->tm.frame), static_cast<long>(ch), static_cast<int>(mpMode),
                   static_cast<int>(msMode), still ? 1 : 0, meta->tm.prevMS, meta->statsMaster,
                   static_cast<int>(meta->tm.syncTag & 0xFFFFFF), d.orderSync, d.gdcOn, meta->skipDepth);
    CLogger::Print("Algo: frame=%d,ch=%ld,flash=%d,%d,hrOn=%d,brM=%d,PB=%d,BC=%d,SIFR=%d,genHue=%d,bNightMode=%d,bGenPyramid=%d\n",
                   static_cast<int>(meta->tm.frame), static_cast<long>(ch), meta->tm.flash, d.flash, meta->tm.hrOn,
                   static_cast<int>(meta->tm.brM), meta->tm.PB, meta->tm.BC, meta->tm.sifrEnabled,
                   static_cast<int>(meta->hueWord), 0, d.genPyramid);
  }
  if (d.mpOn) {
    bool const paired = (ch == 1 || ch == 4) && mpMode == 2 && (meta->tm.syncTag >> 31);
    MultiPassInfoInit(&d, mpMode, meta->tm.frame, meta->tm.multiPassInfo >> 16 & 1, meta->reflow != 0,
                      paired ? (meta->tm.syncTag & 0xFFFFFF) : kNone);
    TuningParamsUpdate(ch, meta);
    return d.mp.dataExp == d.mp.dataAct;
  }
  if (msMode) {
    MultiStepInfoInit(&d, msMode, meta->tm.frame, meta->hueWord != 0);
    d.msOn = 1;
  }
  TuningParamsUpdate(ch, meta);
  return true;
}

bool CAlgoControl::DualStartAllowed(unsigned long ch, sAlgoFrameMeta const* meta, bool still) {
  sAlgoControlChDescr& d = mChDescr[ch];
  uint32_t const group = meta->tm.syncTag >> 24 & 15;
  bool const member = meta->groupByte & 0xE;
  uint32_t const bit = 1u << ch;
  bool const masterHere = mDualSync.masterKnown && mDualSync.masterChannel == ch;
  bool start;
  if (!still) {
    start = mDualSync.lastPreview != ch || (meta->tm.prevMS && !masterHere);
    if (!start && d.inQueue->Count() >= 6) {
      ALGO_WRN("more than 5 frames are accumulated");
      start = true;
    }
  } else if (!meta->tm.prevMS) {
    if (group >= 3)
      start = member ? (mDualSync.masterKnown && (mDualSync.doneMask >> mDualSync.masterChannel & 1) &&
                        !(mDualSync.doneMask & bit))
                     : mDualSync.lastStill != ch;
    else
      start = mDualSync.masterKnown && mDualSync.lastStill == mDualSync.masterChannel;
  } else {
    start = mDualSync.lastStill != ch && !(group >= 3 && member && (mDualSync.doneMask & bit));
  }
  return start && PendingHeadOfAnother(meta, still);
}

bool CAlgoControl::PendingHeadOfAnother(sAlgoFrameMeta const* meta, bool still) {
  if (!mPendingOut[still]->Count()) return true;
  sAlgoFrameMeta const* pm = Meta(mPendingOut[still]->PeekByIndex(0));
  return !pm || pm->tm.channelId != meta->tm.channelId;
}

bool CAlgoControl::TryStart(unsigned long ch) {
  sAlgoControlChDescr& d = mChDescr[ch];
  if (!d.started || ChannelState(ch) != ChIdle) return false;
  bool const sequence = d.mp.going || d.ms.going;
  bool ok = false;
  if (!sequence && d.stillQueue->Count())
    ok = StartOfFrameInit(ch, d.stillQueue->PeekByIndex(0), true);
  else if (d.inQueue->Count())
    ok = StartOfFrameInit(ch, d.inQueue->PeekByIndex(0), false);
  if (ok) PostEvent(&d, EV_CH_FRAME);
  return ok;
}

void CAlgoControl::ChannelProcessInit(unsigned long ch, sAlgoEntry* entry) {
  sAlgoControlChDescr& d = mChDescr[ch];
  d.outputMarks = 0;
  sAlgoFrameMeta* meta = Meta(entry);
  sFrameExtraInfo* x = FrameExtra(entry);
  // An output of the same metadata channel that waits at the head of the
  // pending queue of the frame's kind goes now. It gives up the turn it
  // waited for: the head key goes with it, as with every ordered output
  // (left, the key would hold each later output of the order for good and
  // the keys would pile up past the queue).
  unsigned const k = x && x->flowType == kAlgoFlowStill ? 1 : 0;
  if (meta && mPendingOut[k]->Count()) {
    sAlgoEntry* p = mPendingOut[k]->PeekByIndex(0);
    sAlgoFrameMeta* pm = Meta(p);
    if (pm && pm->tm.channelId == meta->tm.channelId) {
      mPendingOut[k]->Get(nullptr);
      mOrderFifo[k]->Get();
      OutputBufferToFlow(static_cast<unsigned long>(p->id), p);
    }
  }
  GroupFrameInit(ch, meta);
  DecimationRunInit(ch, meta);
}

// Whether the decimated statistics slots run on the frame: all of them
// unless the decimation service's patterns skip it (frame 0 and
// reprocessing frames run everything; the slave copy of slot 11 runs only
// where slot 11 is asked for). A group member that is not the statistics
// master leaves slot 7 to the master. Slot 18 would need the sensor tuning
// to accept the frame's tuning id, which this metadata does not carry: it
// always runs.
void CAlgoControl::DecimationRunInit(unsigned long ch, sAlgoFrameMeta const* meta) {
  sAlgoControlChDescr& d = mChDescr[ch];
  for (uint8_t& r : d.decimRun) r = 1;
  d.decimRun[5] = 0;  // the slave copy of slot 11
  CPipelineDecimationService* decimation = CPipelineDecimationService::instance;
  if (meta && decimation && CTuningParamService::instance && !IsReprocess(meta)) {
    auto run = [&](uint32_t id, uint32_t variant) {
      float interval = 0;
      int slot = -1, pipeline = -1;
      return static_cast<uint8_t>(decimation->IsSlotReadyToRun(id, variant, meta->tm.frame, interval, slot, 1.0f,
                                                               pipeline));
    };
    if (meta->tm.frame != 0) {
      static constexpr uint32_t kSlots[4] = {5, 7, 6, 20};
      for (unsigned i = 0; i < 4; ++i) d.decimRun[i] = run(kSlots[i], 0);
    }
    if (meta->tm.prevMS || !d.groupMember) {
      d.decimRun[4] = run(11, 0);
      d.decimRun[5] = run(11, 1);
    }
    if (d.groupMember && !meta->statsMaster) d.decimRun[1] = 0;
  }
  d.decimSummary = d.decimRun[0] | d.decimRun[1] | d.decimRun[2] | d.decimRun[3];
}

void CAlgoControl::GroupFrameInit(unsigned long ch, sAlgoFrameMeta const* meta) {
  if (!meta) return;
  sAlgoControlChDescr& d = mChDescr[ch];
  bool const member = meta->groupByte & 0xE;
  d.groupMember = member ? 1 : 0;
  if (mDualSync.active && member) {
    if (meta->tm.prevMS) {
      mDualSync.masterChannel = meta->tm.channelId;
      mDualSync.masterKnown = 1;
    }
    if (meta->statsMaster) mDualSync.slaveChannel = meta->tm.channelId;
  }
  // The preview master's switch: the face result of the pair ramps from the
  // switch on.
  if (meta->tm.frame == 0) {
    d.previewMaster = meta->tm.prevMS;
  } else if (meta->tm.prevMS != d.previewMaster) {
    d.previewMaster = meta->tm.prevMS;
    d.switchFrame = meta->tm.frame;
    d.switchPending = 1;
  }
  if (member) {
    uint32_t const span = FrameDiff(meta->tm.frame, d.switchFrame) >= 0 ? meta->tm.frame - d.switchFrame + 1 : 0;
    uint64_t const ramp = uint64_t{span} * d.rampStep;
    d.ramp = static_cast<uint16_t>(ramp < 1024 ? ramp : 1024);
  } else {
    d.ramp = 1024;
  }
}

// --- Hand-off -------------------------------------------------------------------

void CAlgoControl::OutputBufferToFlow(unsigned long ch, sAlgoEntry* p) {
  if (ch >= mChannelCount || !p) return;
  sAlgoControlChDescr& d = mChDescr[ch];
  sAlgoControlProcessedFrame* proc = Processed(p);
  bool const still = proc && AlgoProcFlowType(proc->flags) == kAlgoFlowStill &&
                     OutputPipe(ch * kAlgoOutPins + CALGOCONTROL_OUTPUT_FLOW_STILL);
  bool const sent = proc && (still ? SendFrameBufferToStillFlow(ch, p) : SendFrameBufferToFlow(ch, p));
  if (sent && d.sentQueue->Put(p) == 0) {
    if (still)
      d.sentStill++;
    else
      d.sentVideo++;
    return;
  }
  // The flow never got the frame, or its statistics could never be matched:
  // its request goes back and the entry is freed, so nothing stays out.
  if (sent) ALGO_ERR("queue is full, size %zu", static_cast<size_t>(d.sentQueue->Count()));
  d.handoffDropped++;
  if (proc) ReturnIspClientReq(ch, proc->requestId);
  if (proc && AlgoProcFlowType(proc->flags) == kAlgoFlowStill && IsLastJob(proc->flags)) StillDone(d);
  sAlgoFrameMeta* meta = Meta(p);
  BuffRefFree(p);
  if (IsReprocess(meta)) AcknowledgeDeferred(kAlgoCmdReProcessingGo, ch);
}

bool CAlgoControl::SendFrameBufferToFlow(unsigned long ch, sAlgoEntry* p) {
  sAlgoControlChDescr& d = mChDescr[ch];
  sAlgoControlProcessedFrame* proc = Processed(p);
  sAlgoFrameMeta* meta = Meta(p);
  if (!proc || !meta) return false;
  unsigned long const n = p->ref.count >= 2 ? p->ref.count - 2 : 0;  // the frame's own buffers
  auto at = [&](unsigned long i) { return i < n ? p->ref.buffers[i] : nullptr; };
  uint32_t const msMode = AlgoProcStepMode(proc->flags), step = AlgoProcStep(proc->flags);
  yombleMsg msg{};
  msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength + sizeof(sFrameExtraInfo));
  msg.ref.count = 6;
  msg.ref.buffers[0] = msMode == 4 && step == 1 && at(8) ? at(8) : at(0);
  msg.ref.buffers[1] = at(1);
  msg.ref.buffers[2] = at(2);
  msg.ref.buffers[3] = IsReprocess(meta) ? at(5) : nullptr;
  msg.ref.buffers[4] = meta->tm.hrOn ? at(3) : nullptr;
  msg.ref.buffers[5] = meta->tm.hrOn ? at(7) : nullptr;
  sFrameExtraInfo x{};
  x.frame = proc->frame;
  x.second = proc->second;
  x.pass = static_cast<uint8_t>((step & 15) << 4);
  x.groupCount = meta->skipDepth ? 1 : meta->groupByte & 15;
  x.flowType = static_cast<uint8_t>(AlgoProcFlowType(proc->flags));
  bool const finalImage = (msMode == 2 && step == 1) || (msMode == 3 && step == 2) || (msMode == 5 && step == 0);
  x.flags = static_cast<uint8_t>((proc->flags >> 16 & 1) | (proc->flags >> 17 & 1) << 3 | (finalImage ? 16 : 0));
  std::memcpy(msg.ref.extra, &x, sizeof x);
  if (OutputPost(ch * kAlgoOutPins + CALGOCONTROL_OUTPUT_FLOW, &msg, 0) != 0) {
    ALGO_ERR("%s CAlgoControl to CFLow pipe full\n", Name());
    return false;
  }
  bool const lastAll = IsLastJob(proc->flags);
  if (lastAll && (meta->tm.syncTag >> 25 & 7)) d.lastPreviewSyncTag = meta->tm.syncTag & 0xFFFFFF;
  return true;
}

bool CAlgoControl::SendFrameBufferToStillFlow(unsigned long ch, sAlgoEntry* p) {
  sAlgoControlChDescr& d = mChDescr[ch];
  sAlgoControlProcessedFrame* proc = Processed(p);
  sAlgoFrameMeta* meta = Meta(p);
  if (!proc || !meta) return false;
  unsigned long const n = p->ref.count >= 2 ? p->ref.count - 2 : 0;
  auto at = [&](unsigned long i) { return i < n ? p->ref.buffers[i] : nullptr; };
  uint32_t const step = AlgoProcStep(proc->flags), pass = AlgoProcPass(proc->flags);
  yombleMsg msg{};
  msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength + sizeof(sFrameExtraInfo));
  msg.ref.count = 7;
  msg.ref.buffers[0] = at(0);
  msg.ref.buffers[1] = at(1);
  msg.ref.buffers[2] = at(2);
  msg.ref.buffers[3] = IsReprocess(meta) ? at(5) : nullptr;
  msg.ref.buffers[4] = meta->tm.hrOn ? at(3) : nullptr;
  msg.ref.buffers[5] = meta->tm.hrOn ? at(7) : nullptr;
  msg.ref.buffers[6] = at(6);
  sFrameExtraInfo x{};
  x.frame = proc->frame;
  x.second = proc->second;
  x.pass = static_cast<uint8_t>((pass & 15) | (step & 15) << 4);
  x.groupCount = 1;
  x.flowType = kAlgoFlowStill;
  x.flags = static_cast<uint8_t>((proc->flags >> 16 & 1) | (meta->tm.hrOn ? 16 : 0));
  std::memcpy(msg.ref.extra, &x, sizeof x);
  bool const ok = OutputPost(ch * kAlgoOutPins + CALGOCONTROL_OUTPUT_FLOW_STILL, &msg, 0) == 0;
  // The still flow has its own reference of the image once posted; the
  // entry's goes in either case.
  if (n > 0) Release(p->ref.buffers[0]);
  if (!ok) {
    ALGO_ERR("%s CAlgoControl to CFLow pipe full\n", Name());
    return false;
  }
  bool const lastAll = IsLastJob(proc->flags);
  if (lastAll && (meta->tm.syncTag >> 25 & 7)) d.lastStillSyncTag = meta->tm.syncTag & 0xFFFFFF;
  return true;
}

// --- Statistics return ---------------------------------------------------------

void CAlgoControl::ProcInputStat(unsigned long ch, unsigned long pin, unsigned long count, CBuffer** buffers,
                                 unsigned long extraLength, void* extra) {
  sAlgoControlChDescr& d = mChDescr[ch];
  bool const waiting = ChannelState(ch) == ChWaitingResource;
  if (!extra || extraLength < sizeof(sAlgoStatReturn)) {
    ALGO_ERR("ch=%lu: algorithm data with %lu bytes of extra data released", ch, extraLength);
    StatsBuffFree(count, buffers);
    return;
  }
  sAlgoStatReturn x;
  std::memcpy(&x, extra, sizeof x);
  sAlgoEntry* match = nullptr;
  for (unsigned long i = 0, n = d.sentQueue->Count(); i < n; ++i) {
    sAlgoEntry* e = d.sentQueue->Get(nullptr);
    sAlgoControlProcessedFrame* proc = Processed(e);
    if (!match && proc && proc->requestId == (x.requestId & 0xFFFF))
      match = e;
    else
      d.sentQueue->Put(e);
  }
  d.frameDropped += x.dropped;
  bool const dropped = (x.dropped & 0xFF) != 0;
  if (!match) {
    // Nothing of this channel waits for these statistics (its entry was
    // flushed, or the request is not one of ours): no request goes back.
    ALGO_ERR("ch=%lu: algorithm data of request %u match no frame, released", ch, x.requestId);
    StatsBuffFree(count, buffers);
    return;
  }
  sAlgoControlProcessedFrame const proc = *Processed(match);
  sAlgoFrameMeta const* meta = Meta(match);
  bool const last = IsLastJob(proc.flags);
  if (pin == CALGOCONTROL_INPUT_VFLOW_ALG_DATA) {
    // A still of a channel without a still flow went through the video flow:
    // it is no longer outstanding either.
    if (last && AlgoProcFlowType(proc.flags) == kAlgoFlowStill) StillDone(d);
    if (!dropped) ChannelStatProcess(ch, buffers, match, &x);
  } else {
    if (last) {
      StillDone(d);
      ISPPowerControl();
    }
    if (!dropped) ChannelStatStillProcess(ch, buffers, match, &x);
  }
  if (!dropped && last && match->ref.count > 2 && match->ref.buffers[2]) CompressedSizeProcess(ch, match);
  if (d.ackPending && FrameDiff(proc.frame, d.ackFrame) >= 0) {
    d.ackPending = 0;
    d.ackFrame = kNone;
    if (IsDeferring()) CmdAcknowledge();
  }
  if (last && IsReprocess(meta) && deferredCode == kAlgoCmdReProcessingGo && deferredChannel == ch) {
    KS_delay(0, kReprocessAckTicks);
    AcknowledgeDeferred(kAlgoCmdReProcessingGo, ch);
  }
  BuffRefFree(match);
  ReturnIspClientReq(ch, proc.requestId);
  StatsBuffFree(count, buffers);
  if (last && !d.isStill && !d.mp.going && !d.ms.going)
    for (int& level : mTraceLevel) level = dbgLevel;
  // A request is free again: every channel parked for one tries again (the
  // pool is shared, so a channel with nothing in flight would otherwise
  // wait for ever), then a waiting frame may start.
  if (waiting) PostEvent(&d, EV_CH_RESOURCE);
  for (unsigned long c = 0; c < mChannelCount; ++c)
    if (c != ch && ChannelState(c) == ChWaitingResource) PostEvent(&mChDescr[c], EV_CH_RESOURCE);
  if (!waiting) {
    bool started = false;
    for (unsigned long c = 0; c < mChannelCount && !started; ++c)
      if (c != ch) started = TryStart(c);
    if (!started) TryStart(ch);
  }
  if (mStillOutstanding && d.hStillFlow) d.hStillFlow->PrepareSignal();
}

bool CAlgoControl::IsLastJob(uint32_t flags) {
  uint32_t const mpMode = AlgoProcPassMode(flags), msMode = AlgoProcStepMode(flags);
  return AlgoProcPass(flags) + 1 >= kPassCount[mpMode < kMultiPassModes ? mpMode : 0] &&
         AlgoProcStep(flags) + 1 >= kStepCount[msMode < kMultiStepModes ? msMode : 0];
}

void CAlgoControl::StillDone(sAlgoControlChDescr& d) {
  if (!d.stillsOut) return;
  d.stillsOut--;
  if (mStillOutstanding) mStillOutstanding--;
}

// --- Stream stop ---------------------------------------------------------------

void CAlgoControl::StreamStopParamReset(unsigned long ch) {
  if (ch >= mChannelCount) return;
  sAlgoControlChDescr& d = mChDescr[ch];
  WorkReset(d);
  d.bufRecvd = d.stillReq = d.frameDropped = 0;
  d.ackPending = 0;
  d.ackFrame = kNone;
  d.paramValid = 0;
  d.lastPreviewSyncTag = d.lastStillSyncTag = kNone;
  mDualSync.lastPreview = mDualSync.lastStill = 255;
  mDualSync.doneMask = 0;
  d.ramp = 1024;
  d.previewMaster = 1;
  d.switchPending = 0;
  // A bracket capture the stop cut short ends with it: the next stream
  // starts with no bracket count.
  d.manual.bracketingTuning[0] = 0;
  if (d.orderSync) {
    for (unsigned k = 0; k < 2; ++k) mOrderFifo[k]->Flush();
    for (unsigned long c = 0; c < mChannelCount; ++c) mChDescr[c].orderSync = 0;
  }
  sAlgoAWBRecordHead head;
  std::memcpy(&head, d.savedAWB, sizeof head);
  head.frame = kNone;
  std::memcpy(d.savedAWB, &head, sizeof head);
  for (uint32_t t = 0; t < 3; ++t) ResetDMAEnableState(ch, t);
}

void CAlgoControl::ResetDMAEnableState(unsigned long, uint32_t) {}
