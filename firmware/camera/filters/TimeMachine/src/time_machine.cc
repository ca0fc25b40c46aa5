// The frame history: routing of the six inputs, the history of each
// channel (a delay line, or the best of two frames at depth 1), preview
// outputs, snapshots and the choice of frames for stills.
#include "camera/time_machine.h"

#include <cstring>

#include "camera/tm_host_meta.h"
#include "yomble/dbg_level.h"
#include "yomble/logger.h"

using namespace timemachine;

CTimeMachine::CTimeMachine(char const* name_, unsigned long channels_, unsigned long maxDepth_, ITMFramework* fw_)
    : name(name_),
      channels(channels_ > kChannels ? kChannels : channels_),
      maxDepth(static_cast<uint32_t>(maxDepth_ > kMaxDepth ? kMaxDepth : maxDepth_)),
      fw(fw_) {
  // All kChannels descriptors get their number and defaults, including those past a smaller
  // `channels`, so no descriptor is left unset.
  for (unsigned long ch = 0; ch < kChannels; ++ch) {
    descr[ch].channel = ch;
    ParamReset(ch);
  }
}

CTimeMachine::~CTimeMachine() {
  for (unsigned long ch = 0; ch < channels; ++ch) {
    // ResetCaptureParams and ReleaseInternalBuffers both drop the retained pair. Release nulls the
    // pointer it is given, so the second call finds nothing to do.
    FlushTimeMachine(descr[ch]);
    ResetCaptureParams(descr[ch]);
    ReleaseInternalBuffers(descr[ch]);
    ClearCachedSetting(descr[ch]);
    if (descr[ch].multiPassFrame) ReleaseOneFrame(descr[ch].multiPassFrame);
  }
}

sTMFrameMeta* CTimeMachine::Meta(CBuffer* b) {
  return MetaDataStage<sTMFrameMeta>(Record(b));
}

sMetaData* CTimeMachine::Record(CBuffer* b) {
  if (!b) return nullptr;
  uint64_t size = 0;
  uint8_t* p = fw->Plane(b, 0, &size);
  // A plane smaller than sMetaData reads as no record, so a caller that gets a pointer can read
  // every field inside the plane.
  return p && size >= sizeof(sMetaData) ? reinterpret_cast<sMetaData*>(p) : nullptr;
}

void CTimeMachine::Retain(CBuffer* b) {
  if (b) fw->Retain(b);
}

// Takes the pointer by reference and nulls it, so releasing the same variable twice gives back
// only one reference.
void CTimeMachine::Release(CBuffer*& b) {
  if (b) fw->Release(b);
  b = nullptr;
}

unsigned CTimeMachine::EntriesFree() const {
  unsigned n = 0;
  for (auto const& e : entries) n += !e.inUse;
  return n;
}

unsigned CTimeMachine::ActiveSessions() const {
  unsigned n = 0;
  for (auto const& s : sessions) n += s.active != 0;
  return n;
}

// Hands out a free entry of the fixed array, or null when all are in use. The entry is not in any
// history yet: the caller must push it, pass it on or give it to ReleaseOneFrame, or it stays
// taken.
CTimeMachine::sFrameDescriptor* CTimeMachine::EntryTake() {
  for (auto& e : entries)
    if (!e.inUse) {
      // Clears what the last user left, such as the age and the slots that PutFrameInTimeMachine
      // does not fill.
      e = sFrameDescriptor{};
      e.inUse = true;
      e.type = 1;
      return &e;
    }
  return nullptr;
}

// Gives back the entry's buffer references and frees it for EntryTake. It must already be out of
// the history, which would otherwise point at an entry that can be reused; DropEntry does both
// steps in that order.
void CTimeMachine::ReleaseOneFrame(sFrameDescriptor* e) {
  if (!e) return;
  for (auto& s : e->slots) Release(s);
  e->inUse = false;
}

void CTimeMachine::DropEntry(Descr_t& d, sFrameDescriptor* e) {
  for (unsigned i = 0; i < d.history.Size(); ++i)
    if (d.history.At(i) == e) {
      d.history.RemoveAt(i);
      break;
    }
  ReleaseOneFrame(e);
}

void CTimeMachine::FlushTimeMachine(Descr_t& d) {
  sFrameDescriptor* e = nullptr;
  while (d.history.Pop(&e)) ReleaseOneFrame(e);
}

// Ends a snapshot's hold on the channel. With `retain` back at 0, the next still trigger in
// FrameProcess empties the history again.
void CTimeMachine::ResetCaptureParams(Descr_t& d) {
  Release(d.retainedLTM);
  Release(d.retainedMeta);
  d.bktag = 0;
  d.retain = 0;
  d.bracketIndex = 0;
}

void CTimeMachine::ReleaseInternalBuffers(Descr_t& d) {
  Release(d.retainedLTM);
  Release(d.retainedMeta);
  Release(d.hueMapBuffer);
}

void CTimeMachine::RetainedSet(Descr_t& d, sFrameDescriptor* e) {
  // Releasing first is harmless even if the entry carries the same buffers, because its slots hold
  // references of their own.
  Release(d.retainedLTM);
  Release(d.retainedMeta);
  d.retainedLTM = e->slots[kSlotLtm];
  d.retainedMeta = e->slots[kSlotMeta];
  Retain(d.retainedLTM);
  Retain(d.retainedMeta);
}

void CTimeMachine::ParamReset(unsigned long ch) {
  if (ch >= kChannels) return;
  Descr_t& d = descr[ch];
  d.registerBank = 1;
  d.bankOpMode = 0;
  d.delayedOutput = 0;
  d.settingId = 0;
  d.captureMode = d.captureModeRequested = 0;
  d.multiPassWait = d.multiPassWaitLatched = 0;
  d.passCount = 1;
  d.passIndex = 0;
  d.passAbort = 0;
  d.prop0xD03 = 0;
  d.masterPassFlag = ch == 3 ? 0 : 1;
  d.fstype = 0;
  d.queueSuspended = d.queueSuspendHeld = 0;
  d.historyEnable = 0;
  // 255 stands for no listed request; SnapShot sets the listed index while it works and puts 255
  // back afterwards.
  d.requestIndex = 255;
  d.syncCount = 1;
  d.slaveCamProcMode = 0;
  d.pdeEnable = 0;
  d.bracketingTuning = sCIspBracketingTuningInfo{};
}

void CTimeMachine::ChannelStarted(unsigned long ch) {
  if (ch >= channels) return;
  Descr_t& d = descr[ch];
  d.droppedInWindow = d.frameDropped = 0;
  // Holds until frame 0 passes through OutputPreviewFrame, which replaces it with the upper part
  // of that frame's rate word.
  d.dropGraceFrames = 30;
  if (ch == 2 || ch == 3) {
    int const s = fw->BoardSwitch(ITMFramework::kSwitchSlavesFirst);
    // A switch reading of zero or below counts as off.
    d.slavesFirst = s > 0 ? 1 : 0;
  }
}

void CTimeMachine::ChannelStopped(unsigned long ch) {
  if (ch >= channels) return;
  Descr_t& d = descr[ch];
  // A multi-pass output waiting for its next frame runs its remaining passes.
  if (d.multiPassState == 1) {
    // Must be set before the event, and the event must come before the releases below, so that the
    // remaining passes run while the channel still has its buffers.
    d.passAbort = 1;
    MultiPassEvent(d, 1);
  }
  ResetCaptureParams(d);
  Release(d.hueMapBuffer);
  FlushTimeMachine(d);
  // With depth 0 FrameProcess sends ordinary frames straight to the preview until a depth is set
  // again.
  d.depth = 0;
  d.lockLTM = 0;
  d.slaveCamProcMode = 0;
}

void CTimeMachine::Stopped() {
  for (unsigned long ch = 0; ch < channels; ++ch) ClearCachedSetting(descr[ch]);
}

// --- Routing ---------------------------------------------------------------------------

void CTimeMachine::BufferProcessor(uint64_t in, unsigned long count, CBuffer* const* buffers, uint64_t extraLength,
                                   void const* extra) {
  if (count > kMsgBuffers) count = kMsgBuffers;
  // Slots past the message's count read as empty.
  CBuffer* b[kMsgBuffers] = {};
  for (unsigned long i = 0; i < count; ++i) b[i] = buffers ? buffers[i] : nullptr;
  // A null `extra` must not keep a length, or the copy below would read from null and FrameProcess
  // would accept a record that is not there.
  if (!extra) extraLength = 0;
  // Inputs are numbered channel by channel: `in` is channel x kInPins + pin, so the quotient gives
  // the channel and the remainder the pin.
  unsigned long const ch = static_cast<unsigned long>(in / kInPins);
  unsigned const pin = static_cast<unsigned>(in % kInPins);
  if (ch >= channels) {
    YOMBLE_ERR(dbgLevel, "%s: input %llu past the channels, buffers released\n", name,
               static_cast<unsigned long long>(in));
  } else {
    Descr_t& d = descr[ch];
    uint8_t x[kExtraMax] = {};
    uint64_t const xl = extraLength > kExtraMax ? kExtraMax : extraLength;
    if (xl) std::memcpy(x, extra, xl);
    switch (pin) {
      case kInGeneralProcess:
        GeneralProcessing(d, b);
        break;
      case kInLtm:
      case kInToneCurve: {
        unsigned const side = pin == kInLtm ? 1 : 2, out = pin == kInLtm ? kOutLtm : kOutToneCurve;
        // While lockLTM is set, the stored LTM buffer stays as it is, though the new one is still
        // forwarded below. Tone curves are replaced regardless of the lock.
        if (!(pin == kInLtm && d.lockLTM) && b[0]) {
          Release(d.sideBuffer[side]);
          d.sideBuffer[side] = b[0];
          Retain(b[0]);
        }
        if (fw->OutputBound(ch, out)) fw->Post(ch, out, 1, b, xl > kMsgExtra ? kMsgExtra : xl, x);
        break;
      }
      case kInVision: {
        // The capture's record says whether face detection asked for the
        // frame (its vision request).
        sTMFrameMeta* m = Meta(b[1]);
        // Must run before the test below, which reads the pdeFrame and visionRequest values it
        // takes from the capture record.
        if (m) DepthValuesTake(d, *Record(b[1]), *m);
        if (m && fw->OutputBound(ch, kOutVisionResize) && !m->pdeFrame && m->visionRequest == 1) {
          // The extra record travels whole (40 bytes, zero past what came).
          if (!fw->Post(ch, kOutVisionResize, 4, b, sizeof(sFrameExtraInfo), x))
            YOMBLE_ERR(dbgLevel, "%s: TM2FDDcn full, frame ([%d:%d]) dropped!\n", name, static_cast<int>(m->counter),
                       static_cast<int>(m->BC));
        }
        // Sends message slots 2 and 3, whether or not the frame had readable metadata or went to
        // face detection.
        if (fw->OutputBound(ch, kOutSink)) fw->Post(ch, kOutSink, 2, b + 2, 0, nullptr);
        break;
      }
      case kInPde: {
        sTMFrameMeta* m = Meta(b[1]);
        if (m) DepthValuesTake(d, *Record(b[1]), *m);
        if (m && m->pdeFrame && fw->OutputBound(ch, kOutPde)) {
          CBuffer* o[4] = {b[0], b[1], b[2], nullptr};
          fw->Post(ch, kOutPde, 4, o, 0, nullptr);
        }
        break;
      }
      default:
        FrameProcess(ch, in, count, b, extraLength, extra);
        // Gets the caller's own record and length, not the zero-padded copy, because FrameProcess
        // refuses a frame whose record is too short.
        break;
    }
  }
  // The message's references end here on every path, so code that keeps a buffer must have
  // retained it. OutputPreviewFrame may already have released slot 8; it is null then and skipped.
  for (auto& buffer : b) Release(buffer);
}

// A depth frame is one a dot pattern lit (the capture's mark) on a channel
// whose depth output is on; its picture goes to the depth filter rather
// than to face detection.
void CTimeMachine::DepthValuesTake(Descr_t const& d, sMetaData const& r, sTMFrameMeta& m) {
  CaptureValuesTake(r, m);
  sICFrameMeta const& c = r.capture;
  // Without a valid capture record, pdeFrame keeps the value it had.
  if (c.valid && c.guard == sICFrameMeta::kGuard) m.pdeFrame = d.pdeEnable && c.pdeFrame ? 1 : 0;
}

// Derives the prescale fields from pdeFrame, so it must follow DepthValuesTake.
void CTimeMachine::PrescaleAsk(sTMFrameMeta& m) {
  bool const depth = m.pdeFrame != 0;
  m.rsclPrescaleMode = depth ? 1 : 0;
  m.rsclPrescaleForce = depth ? 1 : 0;
  m.rsclPrescaleRequest = -1;
  m.rsclPrescaleEnable = depth ? 1 : 0;
}

void CTimeMachine::CaptureValuesTake(sMetaData const& r, sTMFrameMeta& m) {
  sICFrameMeta const& c = r.capture;
  // An unmarked record or a wrong guard word leaves all of the frame's metadata untouched.
  if (!c.valid || c.guard != sICFrameMeta::kGuard) return;
  m.frame = c.frameNumber;
  m.timestamp = c.startOfFrame;
  m.exposureTime = c.exposureUs;
  m.channelId = static_cast<uint8_t>(c.channel);
  m.visionRequest = c.visionRequest;
  m.prevMS = c.previewMaster;
  // The camera pair's sync word the capture put in the frame (counter bits
  // 0-23, the pair's code 24-27, bit 31 while the pair runs synchronised;
  // 0 for a camera outside a pair).
  m.syncTag = c.ae.syncCounter;
  // The frame the main flash lit last is a still trigger: the flash still.
  m.flash = c.flashStill;
  // A frame the exposure decision made for a bracketed capture is a still
  // trigger; the capture marks the bracket's last.
  m.bracketCapture = c.ae.bracketingMode != 0 ? 1 : 0;
  m.bracketLast = c.ae.bracketingCaptureLast;
}

void CTimeMachine::FrameProcess(unsigned long ch, uint64_t in, unsigned long n, CBuffer** b, uint64_t extraLength,
                                void const* extra) {
  Descr_t& d = descr[ch];
  sTMFrameMeta* m = Meta(b[1]);
  if (extraLength < sizeof(sFrameExtraInfo) || !m) {
    YOMBLE_ERR(dbgLevel, "%s: ch=%lu: frame without %s released\n", name, ch,
               m ? "its extra record" : "its metadata");
    return;
  }
  DepthValuesTake(d, *Record(b[1]), *m);
  PrescaleAsk(*m);
  if (extraLength > kExtraMax) extraLength = kExtraMax;
  // 1. The host metadata came filled: the report fields go in now.
  if (m->hostMetaFilled == 1 && b[2]) {
    uint64_t size = 0;
    uint8_t* p = fw->Plane(b[2], 0, &size);
    FillHostMetaData(*m, CTMHostBlock(p, size));
  }
  // Compared before the id is overwritten on the next line, so CacheSetting runs only when the
  // setting changes.
  if (d.settingId != m->settingIdMeta) CacheSetting(d, m->frame);
  d.settingId = m->settingIdMeta;
  // 2. The frame's HueMap buffer.
  HueMapRenew(d, *m, b);
  // 3. Frames that do not enter the history. A bracket's frame that a
  // snapshot waits for (bracket tag bit 16) is captured without a depth.
  bool const awaited = m->bracketCapture && (d.bktag & kBracketToCome) && b[5];
  // A still request overrides the bypass if its host metadata is filled or the channel has a
  // depth. Example: at depth 0 with icStillRequest set, hostMetaFilled 1 goes on to the capture
  // path, while hostMetaFilled 0 is bypassed unless the frame is awaited.
  bool const bypass = (m->frameOrigin == 5 || !b[5] || d.depth == 0) &&
                      !(m->icStillRequest && (m->hostMetaFilled == 1 || d.depth != 0)) && !awaited;
  if (bypass) {
    // Frames stored before the depth dropped to 0 are let go here, as nothing on this path would
    // push them out.
    if (d.depth == 0 && !d.history.Empty()) FlushTimeMachine(d);
    OutputPreviewFrame(d, n, b, extraLength, extra, nullptr, nullptr, ch);
    return;
  }
  // 4. A still trigger empties the history unless it is kept.
  bool const capture = m->flash || m->bracketCapture || m->PB || m->icStillRequest;
  if (capture) {
    if (!d.retain) FlushTimeMachine(d);
    // A still trigger also lifts a queue suspension, unless the suspension is held.
    if (d.queueSuspended && !d.queueSuspendHeld) d.queueSuspended = 0;
  }
  // 5. Storing.
  CBuffer* evictedImage = nullptr;
  CBuffer* evictedHostMeta = nullptr;
  sFrameDescriptor* entry = nullptr;
  // A still trigger passes enqueue as false: it gets an entry that never joins the history and
  // goes straight to CaptureProcess. Other frames are stored only with the history enabled or
  // prevMS set.
  if (d.historyEnable || m->prevMS || capture)
    PutFrameInTimeMachine(d, in, n, b, extraLength, extra, &evictedImage, &evictedHostMeta, &entry, false, !capture);
  // 6. A still, or the preview (also when no entry was left for a still).
  if (capture && entry) {
    CaptureProcess(d, entry, m->captureFrameTypeRequest, ch);
  } else {
    OutputPreviewFrame(d, n, b, extraLength, extra, evictedImage, evictedHostMeta, ch);
  }
  // PutFrameInTimeMachine retained these two for this method, so they are released once the
  // preview has been posted.
  Release(evictedImage);
  Release(evictedHostMeta);
}

void CTimeMachine::HueMapRenew(Descr_t& d, sTMFrameMeta const& m, CBuffer* const* b) {
  // The field belongs to the current frame only. An entry that stored the previous buffer holds
  // its own reference, so dropping it here does not take it from the history.
  Release(d.hueMapBuffer);
  if (m.hrOn && b[7]) {
    d.hueMapBuffer = fw->PoolGet(d.channel, kPoolHueMap);
    if (!d.hueMapBuffer) YOMBLE_ERR(dbgLevel, "HueMap buffer is not available!!!!\n");
  }
}

namespace {
// Replaces an output reference and releases the one it held, so repeated evictions into the same
// variable leak nothing and leave the last one.
void SetOut(ITMFramework* fw, CBuffer** out, CBuffer* b) {
  if (*out) fw->Release(*out);
  *out = b;
  if (b) fw->Retain(b);
}
}  // namespace

int CTimeMachine::PutFrameInTimeMachine(Descr_t& d, uint64_t in, unsigned long, CBuffer** b, uint64_t extraLength,
                                        void const* extra, CBuffer** outImage, CBuffer** outHostMeta,
                                        sFrameDescriptor** outEntry, bool noReplace, bool enqueue) {
  *outEntry = nullptr;
  sTMFrameMeta const* m = Meta(b[1]);
  sFrameDescriptor* e = m ? EntryTake() : nullptr;
  if (!e) {
    YOMBLE_ERR(dbgLevel, "%s: ch=%lu: no history entry left, frame %u not stored\n", name, d.channel,
               m ? m->frame : 0u);
    return 0;
  }
  // 1. The entry's slots.
  e->id = in;
  e->count = kFrameSlots;
  e->slots[0] = b[5];
  e->slots[1] = b[1];
  // An unfilled block is not stored as it is; step 2 puts a generated one in this slot when it
  // can.
  e->slots[2] = m->hostMetaFilled == 1 ? b[2] : nullptr;
  e->slots[3] = m->hrOn ? d.hueMapBuffer : nullptr;
  e->slots[4] = b[4];
  e->slots[6] = m->sifrEnabled ? b[8] : nullptr;
  e->slots[7] = b[7];
  e->slots[8] = d.sideBuffer[1];
  e->slots[9] = b[9];
  e->extraLength = extraLength > kExtraMax ? kExtraMax : extraLength;
  if (extra && e->extraLength) std::memcpy(e->extra, extra, e->extraLength);
  // One reference per filled slot, matched by ReleaseOneFrame. Slot 2 set later in step 2 is not
  // covered by this loop and brings its own reference.
  for (unsigned i = 0; i < kFrameSlots; ++i) Retain(e->slots[i]);
  // 2. A host metadata block of the entry's own.
  if (b[2] && m->hostMetaFilled != 1 && fw->PoolExists(d.channel, kPoolHostMeta)) {
    uint64_t ss = 0;
    uint8_t* sp = fw->Plane(b[2], 0, &ss);
    CBuffer* dst = nullptr;
    bool full = false;
    if (b[3]) {
      dst = m->PB && d.bracketingTuning.last == 1 ? b[2] : b[3];
      // The message's buffer needs an extra reference for the entry, while a buffer from PoolGet
      // below is kept on the reference it came with.
      Retain(dst);
    } else {
      dst = fw->PoolGet(d.channel, kPoolHostMeta);
      full = true;
    }
    // With no buffer left in the pool, slot 2 stays null and the frame is stored without host
    // metadata.
    if (dst) {
      uint64_t ds = 0;
      uint8_t* dp = fw->Plane(dst, 0, &ds);
      GenerateHostMetaData(*m, CTMHostBlock(dp, ds), CTMHostBlock(sp, ss), d.syncCount, full);
      e->slots[2] = dst;
    }
  }
  // 3. Not stored: the caller gets the image and host metadata.
  if (d.queueSuspended || !enqueue || d.depth == 0) {
    SetOut(fw, outImage, e->slots[0]);
    SetOut(fw, outHostMeta, e->slots[2]);
    if (!enqueue) {
      *outEntry = e;
      return 1;
    }
    ReleaseOneFrame(e);
    return 0;
  }
  // 4. Depth 1: the better of the stored and the new frame stays.
  if (d.depth == 1 && !noReplace) {
    sFrameDescriptor* old = nullptr;
    if (!d.history.Pop(&old)) {
      d.history.Push(e);
      *outEntry = e;
      return 1;
    }
    // Counts the newer frames this one has been compared with; PickBestTimeMachineFrame turns it
    // into a weight.
    ++old->age;
    // The new frame must come last, because PickBestTimeMachineFrame takes the last of the list as
    // the newest.
    sFrameDescriptor* pair[2] = {old, e};
    unsigned const w = PickBestTimeMachineFrame(d, pair, 2);
    sFrameDescriptor* loser = pair[1 - w];
    d.history.Push(pair[w]);
    SetOut(fw, outImage, loser->slots[0]);
    SetOut(fw, outHostMeta, loser->slots[2]);
    ReleaseOneFrame(loser);
    *outEntry = pair[w];
    // Returns 1 when the new frame won and 0 when the stored one stayed; outEntry names the winner
    // either way.
    return w == 1 ? 1 : 0;
  }
  // 5. A delay line of `depth` frames: the oldest leaves.
  while (d.history.Size() >= d.depth || d.history.Full()) {
    // The loop also handles a lowered depth. With 5 frames held and depth 3, three leave and the
    // push brings the size back to 3. The caller gets only the last one evicted.
    sFrameDescriptor* oldest = nullptr;
    d.history.Pop(&oldest);
    // Must come before ReleaseOneFrame, which drops the entry's own references and nulls its
    // slots.
    SetOut(fw, outImage, oldest->slots[0]);
    SetOut(fw, outHostMeta, oldest->slots[2]);
    ReleaseOneFrame(oldest);
  }
  d.history.Push(e);
  *outEntry = e;
  return 1;
}

unsigned CTimeMachine::PickBestTimeMachineFrame(Descr_t const& d, sFrameDescriptor* const* list, unsigned n) {
  if (!n) return 0;
  sTMFrameMeta const* newest = EntryMeta(list[n - 1]);
  // Below an exposure of 10,000 the newest frame wins without scoring: 9,999 >> 4 is 624, while
  // 10,000 >> 4 is 625 and goes on to the scores.
  if (!newest || (newest->exposureTime >> 4) < 625) return n - 1;
  static constexpr float kAgeWeights[4] = {1.0f, 0.95f, 0.85f, 0.75f};
  static constexpr float kPositionWeights[7] = {1.0f, 0.95f, 0.85f, 0.85f, 0.85f, 0.85f, 0.85f};
  int best = -1;
  float bestScore = 0;
  for (unsigned i = 0; i < n; ++i) {
    sTMFrameMeta const* m = EntryMeta(list[i]);
    if (!m) continue;
    // The sixteen sums come with the frame: added wide and held to 64 bits,
    // so no set of them can overflow.
    __int128 sum = 0;
    for (int64_t v : m->sharpness) sum += v;
    int64_t s = sum > INT64_MAX ? INT64_MAX : sum < INT64_MIN ? INT64_MIN : static_cast<int64_t>(sum);
    // The shifts add up. A sum of 800 with scoreScale 0 and scoreShift 1 becomes 200, then 100.
    if (!m->scoreScale) s >>= 2;
    if (m->scoreShift == 1) s >>= 1;
    if (m->scoreShift == 2) s >>= 2;
    if (s < 0) continue;
    float w = 0;
    if (d.depth < 2) {
      // Only the low 16 bits count, read as signed. With a rate of 7,680, age 2 gives 2 x 3,840 /
      // 7,680 = 1 and weight 0.95, while age 8 gives 4 and weight 0. A rate of 0 counts as age 0,
      // which avoids the division.
      int32_t const rate = static_cast<int16_t>(m->frameRateWord);
      int64_t const age = rate ? static_cast<int64_t>(list[i]->age) * 3840 / rate : 0;
      w = age >= 0 && age < 4 ? kAgeWeights[age] : 0;
    } else {
      // Distance from the newest: with n = 3, the first entry has j = 2 and weight 0.85.
      unsigned const j = n - 1 - i;
      w = j < 7 ? kPositionWeights[j] : 0;
    }
    float const score = w * static_cast<float>(s);
    // The first usable frame is taken even with score 0. After that only a higher score wins, so a
    // tie keeps the older frame.
    if (best < 0 || score > bestScore) {
      best = static_cast<int>(i);
      bestScore = score;
    }
  }
  // If no frame had metadata and a sum of at least 0, the newest is chosen.
  return best < 0 ? n - 1 : static_cast<unsigned>(best);
}

uint8_t CTimeMachine::NextRegisterBank(Descr_t& d) {
  // In mode 1 the bank flips on each call: from the reset value 1 it gives 0, 1, 0. In other modes
  // it is 0.
  d.registerBank = d.bankOpMode == 1 ? d.registerBank ^ 1u : 0u;
  return static_cast<uint8_t>(d.registerBank);
}

void CTimeMachine::OutputPreviewFrame(Descr_t& d, unsigned long n, CBuffer** b, uint64_t extraLength,
                                      void const* extra, CBuffer* evictedImage, CBuffer* evictedHostMeta,
                                      unsigned long outChannel) {
  sTMFrameMeta* m = Meta(b[1]);
  if (!m) return;
  // 1.
  if (m->chInSync < 2) m->independentProcess = 1;
  // 2. The auxiliary image.
  CBuffer* companion = nullptr;
  if (b[8] && m->auxImageOn) {
    if (fw->OutputBound(outChannel, kOutAux)) {
      CBuffer* aux[2] = {b[8], b[1]};
      fw->Post(outChannel, kOutAux, 2, aux, 0, nullptr);
    }
    companion = b[8];
  }
  // 3-4. The extra record.
  uint8_t x[kExtraMax] = {};
  uint64_t const xl = extraLength > kExtraMax ? kExtraMax : extraLength;
  if (extra && xl) std::memcpy(x, extra, xl);
  sFrameExtraInfo info;
  // Copied out, changed and copied back, so the byte array is never accessed as a struct. Bytes
  // the sender did not supply are zero.
  std::memcpy(&info, x, sizeof info);
  info.registerBank = NextRegisterBank(d);
  // Both conditions matter: the same buffer in slots 0 and 5 counts as history flow only while the
  // channel has a depth.
  bool const fromHistory = b[0] == b[5] && d.depth != 0;
  info.flowType = fromHistory ? 1 : 0;
  info.flags = static_cast<uint8_t>((info.flags & ~(kFlagRetain | kFlagRepLtm | kFlagHueMap)) |
                                    (fromHistory ? kFlagRetain : 0));
  std::memcpy(x, &info, sizeof info);
  // 5. The ten slots.
  CBuffer* o[kFrameSlots] = {b[0], b[1], b[2], d.hueMapBuffer, b[4], evictedImage, evictedHostMeta, b[7], b[8], b[9]};
  // The three tests run in rising priority, each overwriting the one before. This one also stops
  // the frame's own image from going out twice, as when a suspended queue hands it back as
  // evicted.
  if (!d.delayedOutput || evictedImage == b[0]) o[5] = o[6] = nullptr;
  if (b[0] != b[5] && d.depth == 0) {
    o[5] = b[5];
    o[6] = nullptr;
  }
  if (m->frameOrigin == 5) {
    o[5] = b[5];
    o[6] = b[6];
  }
  // 6-8. Drops and their report.
  if (m->frame == 0) d.dropGraceFrames = m->frameRateWord >> 8;
  // The record travels whole: 40 bytes, what came past them stays behind.
  if (!fw->Post(outChannel, kOutFrame, kFrameSlots, o, kMsgExtra, x)) {
    // Counts every refused post, while the window counter ignores the grace period: with 30 grace
    // frames, frame 30 is not counted there and frame 31 is.
    ++d.frameDropped;
    if (m->frame > d.dropGraceFrames) ++d.droppedInWindow;
  }
  // Reports when the low byte of the frame number is 0 and something was dropped, then starts a
  // new window.
  if ((m->frame & 0xFF) == 0 && d.droppedInWindow) {
    CLogger::Print("ch=%ld: %d frames dropped over last 256 frames\n", static_cast<long>(d.channel),
                   static_cast<int>(d.droppedInWindow));
    d.droppedInWindow = 0;
  }
  // 9. The host metadata to the sink, unless the board sends it otherwise.
  if (fw->BoardSwitch(ITMFramework::kSwitchSinkOutput) != 1 && n >= 3 && fw->OutputBound(outChannel, kOutSink)) {
    CBuffer* s[2] = {b[2], companion};
    fw->Post(outChannel, kOutSink, 2, s, 0, nullptr);
  }
  // 10. The auxiliary image's own reference goes now.
  if (companion) Release(b[8]);
}

// --- Snapshots and the choice of frames ---------------------------------------------------

int CTimeMachine::PickTimeMachineFrame(Descr_t const& d, uint64_t ts) {
  // Returns a position in the history, where 0 is the oldest frame, or -1 when it is empty or the
  // selection type is unknown.
  unsigned const size = d.history.Size();
  if (!size) return -1;
  switch (d.fstype) {
    case 0:
      return 0;
    case 2:
      return static_cast<int>(size - 1);
    case 1: {
      int previous = -1;
      uint64_t previousTs = 0;
      for (unsigned i = 0; i < size; ++i) {
        sTMFrameMeta const* m = const_cast<CTimeMachine*>(this)->EntryMeta(d.history.At(i));
        if (!m) continue;
        if (m->timestamp >= ts) {
          // Picks the nearer neighbour of `ts`, and the later one on a tie. With frames at 100 and
          // 200, ts 140 gives the first (40 < 60) and ts 150 the second. This relies on timestamps
          // rising through the history.
          if (previous >= 0 && ts - previousTs < m->timestamp - ts) return previous;
          return static_cast<int>(i);
        }
        previous = static_cast<int>(i);
        previousTs = m->timestamp;
      }
      // Every readable frame is older than `ts`, so the newest is the closest.
      return static_cast<int>(size - 1);
    }
    default:
      CLogger::Print("%s: frame selection type is not supported, %d\n", name, static_cast<int>(d.fstype));
      return -1;
  }
}

int CTimeMachine::FramesProcess(Descr_t& d, int index, int retainIndex, int count, int32_t mode, uint32_t type) {
  int const size = static_cast<int>(d.history.Size());
  if (count < 1) count = 1;
  // The window is the `count` frames ending at `index`. If it would start before 0 it is moved up
  // instead of cut: index 1 with count 4 becomes 0 to 3, then is limited to the frames held.
  int first = index - count + 1, last = index;
  if (index - count < -1) {
    first = 0;
    last = count - 1;
  }
  if (last >= size) last = size - 1;
  int failed = 0;
  auto mark = [&](sFrameDescriptor* e, bool consuming, int k) {
    sTMFrameMeta* m = EntryMeta(e);
    if (m) {
      m->brM = mode;
      m->captureFrameTypeRequest = static_cast<uint8_t>(type);
      m->captureFrameType = static_cast<uint8_t>(type);
      m->independentProcess = 1;
      if (consuming) m->chInSync = 1;
      if (mode != -1) m->bracketFrame = 1;
    }
    if (consuming) d.syncCount = 1;
    // Done before CaptureProcess gets the entry, while its slots still hold the buffers to be
    // retained.
    if (k == retainIndex && (consuming || mode != -1)) RetainedSet(d, e);
  };
  if (!d.retain) {
    // Popping from the oldest end keeps k equal to the frame's original position. Frames before
    // the window are discarded: with 4 held and only position 2 wanted, 0 and 1 are released, 2 is
    // captured and 3 stays.
    for (int k = 0; k <= last; ++k) {
      sFrameDescriptor* e = nullptr;
      if (!d.history.Pop(&e)) break;
      if (k < first) {
        ReleaseOneFrame(e);
        continue;
      }
      mark(e, true, k);
      failed += CaptureProcess(d, e, type, d.channel);
    }
  } else {
    // With `retain` set the frames are captured in place and stay in the history; the size is read
    // again on each pass.
    for (int k = first < 0 ? 0 : first; k <= last && k < static_cast<int>(d.history.Size()); ++k) {
      sFrameDescriptor* e = d.history.At(static_cast<unsigned>(k));
      mark(e, false, k);
      failed += CaptureProcess(d, e, type, d.channel);
    }
  }
  return failed;
}

// Returns 0 on success and 1 when the request was refused or a frame could not be captured.
uint32_t CTimeMachine::SnapShot(Descr_t& d, sTimeMachineSnapShot& s) {
  d.retain = s.retain ? 1 : 0;
  d.bktag = s.bktag;
  d.fstype = s.fstype;
  if (d.multiPassState != 0) {
    CLogger::Print("Previous capture in progress. Discard capture request!\n");
    return 1;
  }
  uint32_t status = 0;
  if (s.rqtype) {
    // The explicit list: at most 8 entries.
    if (s.num > 8) {
      YOMBLE_ERR(dbgLevel, "%s: ch=%lu: snapshot of %u listed frames refused (at most 8)\n", name, d.channel,
                 static_cast<unsigned>(s.num));
      status = 1;
    } else {
      int lowest = 0;
      for (unsigned i = 0; i < s.num; ++i)
        if (s.frameIdx[i] < lowest) lowest = s.frameIdx[i];
      bool const retain = d.retain;
      int removed = 0;
      for (unsigned i = 0; i < s.num; ++i) {
        // A frame listed twice in a row must survive its first capture, so it is consumed only at
        // its last mention. This needs equal indices to be neighbours.
        bool const keep = retain || (i + 1 < s.num && s.frameIdx[i + 1] == s.frameIdx[i]);
        // Listed indices refer to the history as it was at the start. For 1, 1, 3 without
        // `retain`, the second 1 consumes positions 0 and 1, so 3 becomes position 3 - 2 = 1. The
        // list has to be ascending for this to hold.
        int const position = s.frameIdx[i] - removed;
        d.retain = keep;
        d.requestIndex = static_cast<uint8_t>(s.frameIdx[i]);
        int const size = static_cast<int>(d.history.Size());
        int at = position;
        if (position < 0 || position >= size) {
          CLogger::Print("request index %d is not available in the queue, Qsize is %zu\n",
                         static_cast<int>(s.frameIdx[i]), static_cast<size_t>(size));
          if (!size) {
            // An empty history is no failure while the bracket's frames are still due.
            if (!BracketToCome(d)) status = 1;
            continue;
          }
          CLogger::Print("send latest frame in the queue, index %zu\n", static_cast<size_t>(size - 1));
          at = size - 1;
          d.requestIndex = static_cast<uint8_t>(size - 1);
        }
        if (FramesProcess(d, at, lowest, 1, s.mode, s.frameType[i])) status = 1;
        // Measured from the real change in size, since consuming one frame also discards the older
        // ones.
        removed += size - static_cast<int>(d.history.Size());
      }
      d.requestIndex = 255;
    }
  } else if (d.history.Empty()) {
    status = BracketToCome(d) ? 0 : 1;
  } else {
    int const index = PickTimeMachineFrame(d, s.ts);
    if (index < 0) {
      status = 1;
    } else {
      // A zero count, or one beyond maxDepth, falls back to a single frame.
      int count = s.num && maxDepth >= s.num ? s.num : 1;
      // Position of the oldest frame in the run, whose LTM and metadata are retained: index 3 with
      // num 2 gives 2, and index 0 with num 3 is held at 0.
      int const retainIndex = index - s.num + 1 > 0 ? index - s.num + 1 : 0;
      if (FramesProcess(d, index, retainIndex, count, s.mode, 0)) status = 1;
    }
  }
  // While bracket frames are still due, the tag must survive this call, because FrameProcess reads
  // it to let those frames through without a depth.
  if (!(d.bktag & kBracketToCome)) ResetCaptureParams(d);
  return status;
}

bool CTimeMachine::BracketToCome(Descr_t const& d) const {
  // Tests the same tag bit that FrameProcess uses, so a request accepted here on an empty history
  // is served by later bracket frames.
  if (!(d.bktag & kBracketToCome)) return false;
  CLogger::Print("TM: ch=%lu: no frame in the history yet, the bracket's frames are captured as they come\n", d.channel);
  return true;
}
