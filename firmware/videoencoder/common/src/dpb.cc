/*
 * Keeps the H.264 reference list of each pass and turns a frame's request into buffer addresses,
 * reordering commands and marking operations. ProvideReferenceFrames loads a pass, SelectPass
 * makes it current, and ManageDPBBuffer or ManageRequested then runs once per frame in coding
 * order. A list has one entry more than the reference count, the last being the buffer to
 * reconstruct into. Entries stay ordered as short-term from newest to oldest, then long-term, then
 * invalid, and the searches rely on that order. SetRefPointers finally writes the chosen addresses
 * into the hardware's record.
 */
#include "videoencoder/dpb.h"

#include <cstring>

#include "videoencoder/frame_type.h"

namespace davev_dpb {
namespace {

uint32_t RoundUp(uint64_t v, uint32_t to) { return uint32_t((v + to - 1) / to * to); }

// The standard's MaxDpbMbs limits, with the level written as ten times its number (level 4.1 is
// 41). An unlisted level gives 0, which MaxDpbFrames turns into two frames.
uint32_t MaxDpbMbs(uint32_t level) {
  switch (level) {
    case 10: return 396;
    case 11: return 900;
    case 12: case 13: case 20: return 2376;
    case 21: return 4752;
    case 22: case 30: return 8100;
    case 31: return 18000;
    case 32: return 20480;
    case 40: case 41: return 32768;
    case 42: return 34816;
    case 50: return 110400;
    case 51: case 52: return 184320;
    default: return 0;
  }
}

bool IsBType(uint32_t t) { return t == davev_rc::kFrameB || t == davev_rc::kFrameRefB; }

}  // namespace

uint32_t MaxDpbFrames(uint32_t width, uint32_t height, uint32_t level) {
  const uint32_t limit = MaxDpbMbs(level);
  if (limit == 0) return 2;
  const uint32_t frame = (width >> 4) * (height >> 4);
  // The comparison caps the answer at 16 and also keeps a frame of zero macroblocks out of the
  // division. At level 40, 1920x1088 has 8160 macroblocks, so 32768 / 8160 gives 4 frames.
  return frame > limit / 16 ? limit / frame : 16;
}

H264VideoEncoderDPB::H264VideoEncoderDPB(uint32_t width, uint32_t height, uint32_t profile, uint32_t level,
                                         uint32_t ignored, uint32_t clientId, bool twoSets, bool compressed,
                                         uint32_t bitDepth)
    : maxDpb_(MaxDpbFrames(width, height, level)),
      width_(width),
      height_(height),
      clientId_(clientId),
      profile_(profile),
      level_(level),
      twoSets_(twoSets) {
  (void)ignored;
  std::memset(passes_, 0, sizeof passes_);
  current_ = &passes_[0];
  if (!compressed) {
    // A macroblock takes 256 bytes in the MSB plane and 64 in the LSB plane, where each row is
    // padded to 128 bytes first. For 1920x1080 that is 120 x 68 macroblocks: 2088960 and 522240
    // bytes. SetRefPointers adds these sizes to a luma address to reach chroma.
    const uint64_t w = (width + 15) / 16, h = (height + 15) / 16;
    msbLuma_ = RoundUp(w * h * 256, 512);
    lsbLuma_ = RoundUp(uint64_t(RoundUp(w * 64, 128)) * h, 256);
  } else {
    const uint64_t bits = (uint64_t(width >> 4) * ((height >> 3) + 1) * bitDepth) % (uint64_t(1) << 25);
    msbLuma_ = RoundUp(bits * 16, 512);
    lsbLuma_ = RoundUp(uint64_t((((height + 8) >> 3) + 7) >> 3) * RoundUp(uint64_t(width >> 4) * 32, 128), 512);
  }
}

void H264VideoEncoderDPB::SetLog2MaxFrameNum(uint32_t log2) {
  // H.264 allows 4 to 16 bits for frame_num. The clamp also keeps the shifts that derive
  // MaxFrameNum within 32 bits.
  log2MaxFrameNum_ = log2 < 4 ? 4 : log2 > 16 ? 16 : log2;
}

// An out-of-range pass selects pass 0. Loading a pass does not select it, so callers that switch
// passes must call this before managing a frame.
void H264VideoEncoderDPB::SelectPass(uint32_t pass) { current_ = &passes_[pass < kPasses ? pass : 0]; }

// Loads a pass and restarts its list; returns 0 on success. All checks come before the first
// write, so a refused call leaves the earlier list of that pass intact.
uint32_t H264VideoEncoderDPB::ProvideReferenceFrames(uint32_t numRefFrames, const PassBuffers* buffers,
                                                     uint32_t pass) {
  if (!buffers) {
    Fail("H264 DPB ERROR: pInVideoParams == NULL.\n");
    return kLoadError;
  }
  if (numRefFrames > kMaxDpbSize) {
    Fail("H264 DPB ERROR: num_ref_frame (%d )> KODOVIDEOENCODER_MaxDpbSize (%d)\n", int32_t(numRefFrames),
         int32_t(kMaxDpbSize));
    return kLoadError;
  }
  if (numRefFrames > maxDpb_) {
    Fail("H264 DPB ERROR (%d): num_ref_frame (%d) > m_MaxDpbSizeForThisProfileAndLevel (%d).(P %d L %d) fail.\n",
         int32_t(clientId_), int32_t(numRefFrames), int32_t(maxDpb_), int32_t(profile_), int32_t(level_));
    return kLoadError;
  }
  if (pass >= kPasses) {
    Fail("H264 DPB ERROR: lookAheadPassIndex (%d )> KODOVIDEOENCODER_LOOKAHEAD_MAX_PASSES (%d)\n", int32_t(pass),
         int32_t(kPasses));
    return kLoadError;
  }
  PassBlock& p = passes_[pass];
  std::memset(&p, 0, sizeof p);
  // The bound is inclusive because n references need n + 1 buffers: the extra one receives the
  // frame being coded while all the references are still readable.
  for (uint32_t k = 0; k <= numRefFrames; ++k) {
    p.buffers.msb[k] = buffers->msb[k];
    p.buffers.lsb[k] = buffers->lsb[k];
    p.buffers.word[k] = buffers->word[k];
    p.buffers.colocated[k] = buffers->colocated[k];
  }
  std::memcpy(p.buffers.sets[0], buffers->sets[0], sizeof p.buffers.sets[0]);
  // Without two sets the second stays zero from the memset. It is not selected either, since
  // setSelector starts at 0 and is toggled only when twoSets_ is true.
  if (twoSets_) std::memcpy(p.buffers.sets[1], buffers->sets[1], sizeof p.buffers.sets[1]);
  std::memcpy(p.buffers.further, buffers->further, sizeof p.buffers.further);
  p.numRefFrames = numRefFrames;
  Rebuild(&p);
  return 0;
}

// Returns the list to array order with every entry invalid and its addresses reloaded from
// p->buffers. setSelector is left alone, so the alternation of the sets carries on across key
// frames.
void H264VideoEncoderDPB::Rebuild(PassBlock* p) {
  const uint32_t n = p->numRefFrames + 1;
  for (uint32_t k = 0; k < n; ++k) {
    FrameEntry& e = p->entries[k];
    std::memset(&e, 0, sizeof e);
    e.index = k;
    e.referenceType = kRefInvalid;
    e.frameType = davev_rc::kFrameNone;
    e.msb = p->buffers.msb[k];
    e.lsb = p->buffers.lsb[k];
    e.word = p->buffers.word[k];
    e.next = k + 1 < n ? &p->entries[k + 1] : nullptr;
    e.previous = k > 0 ? &p->entries[k - 1] : nullptr;
  }
  p->head = &p->entries[0];
  p->framesSinceIdr = p->longTermCount = p->shortTermCount = 0;
  p->frameNum = 0;
}

// Returns null when the list ends before `steps`; callers must check.
FrameEntry* H264VideoEncoderDPB::Walk(uint32_t steps) const {
  FrameEntry* e = current_->head;
  for (uint32_t i = 0; e && i < steps; ++i) e = e->next;
  return e;
}

FrameEntry* H264VideoEncoderDPB::Tail() const {
  FrameEntry* e = current_->head;
  while (e && e->next) e = e->next;
  return e;
}

uint32_t H264VideoEncoderDPB::ValidCount() const {
  uint32_t n = 0;
  for (FrameEntry* e = current_->head; e; e = e->next) n += e->referenceType != kRefInvalid;
  return n;
}

// Finds the oldest short-term frame. The walk may stop at the first entry of another type because
// new short-term frames are inserted at the head, before any long-term or invalid entry.
FrameEntry* H264VideoEncoderDPB::LastShortTerm() const {
  FrameEntry* last = nullptr;
  for (FrameEntry* e = current_->head; e && e->referenceType == kRefShortTerm; e = e->next) last = e;
  return last;
}

// Clears the entry's own links, so a caller that still needs its neighbour must read it first. The
// entry has to be inserted again, or the list falls short of the n + 1 entries that
// ManageRequested requires.
void H264VideoEncoderDPB::Unlink(FrameEntry* e) {
  if (e->previous) e->previous->next = e->next;
  else current_->head = e->next;
  if (e->next) e->next->previous = e->previous;
  e->next = e->previous = nullptr;
}

void H264VideoEncoderDPB::InsertBefore(FrameEntry* e, FrameEntry* at) {
  // A null position appends at the tail, which also covers an empty list.
  if (!at) {
    FrameEntry* tail = Tail();
    e->previous = tail;
    e->next = nullptr;
    if (tail) tail->next = e;
    else current_->head = e;
    return;
  }
  e->next = at;
  e->previous = at->previous;
  if (at->previous) at->previous->next = e;
  else current_->head = e;
  at->previous = e;
}

// The entry keeps its buffer addresses as it moves to the tail, so the buffer of a dropped
// reference becomes available for a later reconstruction.
void H264VideoEncoderDPB::RemoveAsInvalid(FrameEntry* e) {
  Unlink(e);
  e->referenceType = kRefInvalid;
  e->frameType = davev_rc::kFrameNone;
  InsertBefore(e, nullptr);
}

// picNum differences as the decoder derives them: frame_num wraps at
// MaxFrameNum, so an older frame_num above the current one lies a wrap back.
uint32_t H264VideoEncoderDPB::PicNumDiffMinus1(uint32_t frameNum) const {
  // With 4 bits the modulus is 16: current frame_num 1 and an older 15 give (1 + 16 - 15) % 16 - 1
  // = 1, two frames back.
  const uint32_t max = 1u << log2MaxFrameNum_;
  return (current_->frameNum + max - frameNum) % max - 1;
}

// The error is printed with its values and its text kept for the caller.
uint32_t H264VideoEncoderDPB::Fail(char const* format, ...) {
  // Only the pointer to the unexpanded format is stored, so the format must outlive this object;
  // the callers here pass string literals.
  lastError_ = format;
  if (log_) {
    va_list args;
    va_start(args, format);
    log_(format, args);
    va_end(args);
  }
  return kInvalid;
}

// The entry `steps` from the head; a list that ends before it says so.
FrameEntry* H264VideoEncoderDPB::Requested(uint32_t steps) const {
  FrameEntry* e = Walk(steps);
  if (!e) Print("DPBGetFrameRequested ERROR: temp == NULL and i < IndexReferenceFrameToBeUsed -> cannot be\n");
  return e;
}

void H264VideoEncoderDPB::Print(char const* format, ...) const {
  if (!log_) return;
  va_list args;
  va_start(args, format);
  log_(format, args);
  va_end(args);
}

void H264VideoEncoderDPB::Warn(uint32_t bit, uint32_t frame, char const* format, ...) {
  // The bit is recorded even when no log is set, so warnings_ still shows which settings were
  // changed.
  warnings_ |= bit;
  if (!log_) return;
  Print("DPBBuffer (%u) ####### WARNING (frame %u) #######: ", clientId_, frame);
  va_list args;
  va_start(args, format);
  log_(format, args);
  va_end(args);
  Print("\n\n");
}

// Corrects the caller's settings in place, with a warning for most changes, and returns false only
// when the list is shorter than its count. Non-reference is handled first because it cancels the
// long-term settings that the later checks would examine.
bool H264VideoEncoderDPB::DPBSanityCheck(bool* nonReference, bool* longTerm, uint32_t* indexL0a, uint32_t* indexL0b,
                                         uint32_t* longTermToReplace, const DpbFrame& frame) {
  (void)indexL0b;
  const PassBlock& p = *current_;
  const uint32_t n = p.numRefFrames;
  const bool key = davev_rc::IsKey(frame.frameType);
  const uint32_t f = frame.frameNumber;
  if (*nonReference) {
    if (*longTermToReplace != kInvalid) {
      Warn(kWarnNonRefDropsReplacement, f,
           "selected IsThisFrameNonReference -> default IndexLongTermReferenceFrameToBeReplaced (was %d) to invalid",
           int32_t(*longTermToReplace));
      *longTermToReplace = kInvalid;
    }
    if (*longTerm) {
      *longTerm = false;
      Warn(kWarnNonRefDropsLongTerm, f, "selected IsThisFrameNonReference -> default IsALongTermFrame (was true) to false");
    }
    // An intra frame stays a reference, yet the long-term settings cleared just above are not
    // restored: it continues as a short-term frame.
    if (davev_rc::IsIntra(frame.frameType)) {
      *nonReference = false;
      Warn(kWarnIntraStaysReference, f,
           "selected IsThisFrameNonReference but current frame is intra frame. will not honor it");
    }
  }
  // An index must lie below both the reference count and the number of frames since the IDR. The
  // subtraction is signed so that a count of 0 gives -1 and not a huge limit. With three frames
  // since the IDR, index 2 passes and index 3 falls back to 0.
  if (*indexL0a >= n || int64_t(*indexL0a) > int64_t(p.framesSinceIdr) - 1) {
    if (*indexL0a != 0)
      Warn(kWarnIndexOutOfBound, f,
           "frame index out of bound (IndexReferenceFrameToBeUsedL0a %d FrameNumberFromIDR %d num_ref_frame %d) -> "
           "default to 0.",
           int32_t(*indexL0a), int32_t(p.framesSinceIdr), int32_t(n));
    *indexL0a = 0;
  }
  if (*longTermToReplace != kInvalid) {
    if (!*longTerm) {
      Warn(kWarnReplaceNotLongTerm, f,
           "selected long term (%d) to be replaced but the frame passed is not long term -> default to short term",
           int32_t(*longTermToReplace));
      *longTermToReplace = kInvalid;
    } else if (*longTermToReplace >= n) {
      Warn(kWarnReplaceOutOfBound, f,
           "IndexLongTermReferenceFrameToBeReplaced >= m_num_ref_frame (%d >= %d) -> out of bound -> default to no "
           "replacement",
           int32_t(*longTermToReplace), int32_t(n));
      *longTermToReplace = kInvalid;
    } else {
      FrameEntry* e = Requested(*longTermToReplace);
      if (!e) {
        Fail("DPBSanityCheck ERROR: temp == NULL 2\n");
        return false;
      }
      // Replacing an existing long-term frame takes no additional entry, so this return skips the
      // space check below.
      if (e->referenceType == kRefLongTerm) return true;
      Warn(kWarnReplaceTargetNotLongTerm, f,
           "IndexLongTermReferenceFrameToBeReplaced selected (%d) is not long term -> default to no replacement",
           int32_t(*longTermToReplace));
      *longTermToReplace = kInvalid;
    }
  }
  // A key frame restarts the list; any other frame (an I frame too) must
  // leave room for a short-term reference.
  if (*longTerm && !key && n <= p.longTermCount + 1) {
    *longTerm = false;
    *longTermToReplace = kInvalid;
    // With two references and one long-term frame held, 2 <= 1 + 1 refuses another; with three
    // references it is accepted and one entry remains for short-term use.
    Warn(kWarnNoLongTermSpace, f, "no more space for long term frames (m_ctx->num_ref_frame %d long %d); default this to short term",
         int32_t(n), int32_t(p.longTermCount));
  }
  return true;
}

// Collects the reference choice from rate control and hands it to ManageRequested. Without rate
// control a frame uses entry 0, and a B frame uses entry 0 for list 1 as well.
uint32_t H264VideoEncoderDPB::ManageDPBBuffer(uint32_t clientIndex, davev_rc::CRateControl* rateControl,
                                              const DpbFrame* frame, ReferenceFrameInfoData* out, int idrPeriod) {
  (void)clientIndex;
  DpbRequest request{false, 0, kInvalid, kInvalid};
  if (frame) {
    request.l1 = IsBType(frame->frameType) ? 0 : kInvalid;
    if (rateControl) {
      davev_rc::RCFrameInfo info{};
      info.frameNumber = frame->frameNumber;
      info.frameType = davev_rc::ToRcFrameType(frame->frameType);
      info.pts = frame->pts;
      info.timeScale = frame->timeScale;
      info.droppableP = frame->droppableP;
      // With a period of 30 this marks frames 1, 31 and 61. A period of 1 marks none, since the
      // remainder is then 0; the test for a positive period prevents a division by zero.
      info.firstOfIdrPeriod = idrPeriod > 0 && frame->frameNumber % uint32_t(idrPeriod) == 1;
      info.rcContext = uint32_t(current_ - passes_);  // the selected pass is rate control's client
      rateControl->calcFPSinstantaneous(info);
      int droppable = 0;
      request.nonReference = rateControl->getIsThisFrameMarkedAsNonReference(&info, &droppable) != 0;
      // Stored before the index queries so that they see the non-reference decision in info.
      info.nonReference = request.nonReference;
      request.a = rateControl->getFrameIndexReferenceFrameL00(info);
      request.b = rateControl->getFrameIndexReferenceFrameL01(info);
      request.l1 = rateControl->getFrameIndexReferenceFrameL10(info);
      // Rate control receives info before DPBSanityCheck has run, so it holds the values as
      // requested, not as corrected.
      rateControl->setRateControlFrameInfo(info);
    }
  }
  return ManageRequested(frame, request, out, idrPeriod);
}

// Validates the request, fills `out`, then updates the list for the next frame. Returns the list 0
// index used. A key frame returns kInvalid because it uses no reference; a failure returns the
// same value, but leaves lastError_ set.
uint32_t H264VideoEncoderDPB::ManageRequested(const DpbFrame* frame, const DpbRequest& request,
                                              ReferenceFrameInfoData* out, int idrPeriod) {
  warnings_ = 0;
  lastError_ = nullptr;
  PassBlock& p = *current_;
  uint32_t result = kInvalid;
  // Every frame counts, also one that fails.
  struct CountFrame {
    PassBlock& p;
    // Runs on every return. On a key frame it acts after Rebuild has zeroed the count, so the next
    // frame sees 1 and may use index 0.
    ~CountFrame() { p.framesSinceIdr += 1; }
  } counted{p};
  if (!frame) return Fail("DPBBuffer ERROR: CurrentFrameSettings == NULL\n");
  if (!out) return Fail("DPBBuffer ERROR: out == NULL\n");
  std::memset(out, 0, sizeof *out);
  const uint32_t type = frame->frameType;
  const uint32_t n = p.numRefFrames;
  bool nonReference = request.nonReference;
  uint32_t a = request.a, b = request.b, l1 = request.l1;
  // Intra frames drop the other references but keep entry 0, because the path for frames that are
  // not key still requires a valid first reference.
  if (davev_rc::IsIntra(type)) {
    a = 0;
    b = l1 = kInvalid;
  }
  bool longTerm = frame->longTerm != 0;
  uint32_t replace = frame->longTermToReplace;
  // With an idrPeriod of 1 the check is skipped and the request is used uncorrected.
  if (idrPeriod != 1 && !DPBSanityCheck(&nonReference, &longTerm, &a, &b, &replace, *frame))
    return Fail("DPBBuffer ERROR: ok == false\n");

  if (davev_rc::IsKey(type)) {
    Rebuild(&p);
    FrameEntry* rec = p.head;
    // The second entry supplies addresses for slot 0 even though it is invalid at this point; with
    // zero references there is none and the slot stays zero.
    if (FrameEntry* ref = rec->next) {
      out->msb[0] = ref->msb;
      out->lsb[0] = ref->lsb;
      out->word[0] = ref->word;
    }
    out->recMsb = rec->msb;
    out->recLsb = rec->lsb;
    out->recWord = rec->word;
    rec->frameNum = 0;
    rec->streamFrameNumber = frame->frameNumber;
    rec->frameType = type;
    if (longTerm) {
      rec->referenceType = kRefLongTerm;
      out->long_term_reference_flag = 1;
      p.longTermCount = 1;
    } else {
      rec->referenceType = kRefShortTerm;
      p.shortTermCount = 1;
    }
    out->nonReference = 0;  // an IDR picture is always a reference
    out->currentFrameNum = 0;
    // The IDR itself has frame_num 0, so the next frame starts from 1.
    p.frameNum = 1;
    std::memcpy(out->sets, p.buffers.sets[p.setSelector], sizeof out->sets);
    return kInvalid;
  }

  // The list must hold n + 1 entries both ways.
  if (!Walk(n)) return Fail("DPBBuffer ERROR: next cannot be NULL.\n");
  {
    FrameEntry* e = Tail();
    for (uint32_t i = 0; i < n; ++i) {
      if (!e->previous) return Fail("DPBBuffer ERROR: previous cannot be NULL.\n");
      e = e->previous;
    }
  }
  std::memcpy(out->sets, p.buffers.sets[p.setSelector], sizeof out->sets);
  // The toggle comes before the reference checks, so a frame that fails below still switches the
  // set for the next one.
  if (twoSets_) p.setSelector ^= 1;

  FrameEntry* refA = Requested(a);
  if (!refA || refA->referenceType == kRefInvalid) return Fail("DPBBuffer ERROR: ref == NULL 2\n");
  out->msb[0] = refA->msb;
  out->lsb[0] = refA->lsb;
  out->word[0] = refA->word;
  out->frameNumL0a = refA->frameNum;
  FrameEntry* refB = nullptr;
  if (b != kInvalid) {
    refB = Walk(b);
    if (!refB || refB->referenceType == kRefInvalid) return Fail("DPBBuffer ERROR: m_refL1 == NULL 2\n");
    out->msb[1] = refB->msb;
    out->lsb[1] = refB->lsb;
    out->word[1] = refB->word;
    out->frameNumL0b = refB->frameNum;
  }
  if (l1 != kInvalid) {
    FrameEntry* refL1 = Walk(l1);
    if (!refL1 || refL1->referenceType == kRefInvalid) return Fail("DPBBuffer ERROR: m_refL1 == NULL 3\n");
    // Slots 0 to 3 belong to list 0 and slots 4 to 7 to list 1, the layout SetRefPointers expects.
    out->msb[4] = refL1->msb;
    out->lsb[4] = refL1->lsb;
    out->word[4] = refL1->word;
    out->frameNumL1 = refL1->frameNum;
  }

  // A second reference of index 0 or 1 needs no command. From 2 up it must be moved forward, which
  // is supported only while the first reference stays at index 0.
  const bool bSecond = b != kInvalid && b > 1;
  if (a != 0 && bSecond)
    return Fail("DPBBuffer ERROR: IndexReferenceFrameToBeUsed %d && IndexReferenceFrameToBeUsedL1 %d -> not yet "
                "supported...\n",
                int32_t(a), int32_t(b));
  // Commands are filled in when a frame other than B wants a first reference that is not entry 0,
  // or when the second reference must move. For a long-term entry frameNum holds its long-term
  // index, so it is passed on unchanged.
  if ((!IsBType(type) && a != 0) || bSecond) {
    out->reorderTypeA = refA->referenceType;
    if (refA->referenceType == kRefShortTerm)
      out->reorderValueA = PicNumDiffMinus1(refA->frameNum);
    else if (refA->referenceType == kRefLongTerm)
      out->reorderValueA = refA->frameNum;
    else
      return Fail("DPBBuffer ERROR: L0a PictureTypeToReorder Invalid (%x)-> cannot be\n", refA->referenceType);
    if (bSecond) {
      if (refB->referenceType != kRefShortTerm)
        return Fail("DPBBuffer ERROR: L0b PictureTypeToReorder Invalid (%x)-> cannot be\n", refB->referenceType);
      const uint32_t max = 1u << log2MaxFrameNum_;
      out->reorderTypeB = kRefShortTerm;
      // The second command counts from the picture named by the first one, not from the current
      // frame. With MaxFrameNum 16, refA 7 and refB 5 give (7 + 16 - 5) % 16 - 1 = 1.
      out->reorderValueB = (refA->frameNum + max - refB->frameNum) % max - 1;
    }
  }

  // The entry after the n references is the reconstruction target. It must be last and invalid, or
  // coding this frame would overwrite a picture still used as a reference.
  FrameEntry* rec = Walk(n);
  if (!rec) return Fail("DPBBuffer ERROR: m_rec == NULL\n");
  if (rec->next) return Fail("DPBBuffer ERROR: m_rec->next != NULL\n");
  if (rec->referenceType != kRefInvalid) return Fail("DPBBuffer ERROR: m_rec->reference_type != Invalid\n");
  out->recMsb = rec->msb;
  out->recLsb = rec->lsb;
  out->recWord = rec->word;
  out->currentFrameNum = p.frameNum;
  result = a;

  // Returning here leaves the list and frame_num untouched, so the next frame reconstructs into
  // the same buffer and reuses the number; only a reference picture advances frame_num.
  if (nonReference) {
    out->nonReference = 1;
    return result;
  }
  // Counted before rec becomes valid, so it tells whether the new reference would exceed n.
  const bool full = ValidCount() >= n;
  FrameEntry* lastShort = LastShortTerm();
  rec->streamFrameNumber = frame->frameNumber;
  rec->frameType = type;
  if (!longTerm) {
    // Sliding window: a full buffer drops its oldest short-term frame, as
    // the decoder does without marking operations.
    if (full && lastShort) RemoveAsInvalid(lastShort);
    // Moving rec to the head makes it index 0 for the next frame. A frame dropped just above now
    // sits at the tail and serves as the next reconstruction buffer.
    Unlink(rec);
    InsertBefore(rec, current_->head);
    rec->frameNum = p.frameNum;
    rec->referenceType = kRefShortTerm;
  } else {
    FrameEntry* target = replace != kInvalid ? Walk(replace) : nullptr;
    uint32_t ops = 0;
    if (target) {
      const uint32_t idx = target->frameNum;
      // rec is unlinked before target->next is read, so `after` cannot be rec itself. `after` must
      // in turn be read before the target is unlinked, which clears its links. The new frame thus
      // takes over the target's place and its long-term index.
      Unlink(rec);
      FrameEntry* after = target->next;
      Unlink(target);
      InsertBefore(rec, after);
      target->referenceType = kRefInvalid;
      target->frameType = davev_rc::kFrameNone;
      InsertBefore(target, nullptr);
      out->mmco[ops++] = 2;
      out->long_term_pic_num = idx;
      out->long_term_frame_idx = idx;
      out->max_long_term_frame_idx_plus1 = p.longTermCount + 1;
      rec->frameNum = idx;
    } else {
      // Explicit marking switches off the decoder's sliding window, so dropping the oldest
      // short-term frame has to be signalled with operation 1.
      if (full && lastShort) {
        out->mmco[ops++] = 1;
        out->difference_of_pic_nums_minus1 = PicNumDiffMinus1(lastShort->frameNum);
        RemoveAsInvalid(lastShort);
      }
      Unlink(rec);
      // Inserting before the first invalid entry puts the frame behind all the valid ones, so
      // short-term frames still come first. Its long-term index is the old count: with one held,
      // the new one gets 1.
      FrameEntry* firstInvalid = current_->head;
      while (firstInvalid && firstInvalid->referenceType != kRefInvalid) firstInvalid = firstInvalid->next;
      InsertBefore(rec, firstInvalid);
      out->long_term_frame_idx = p.longTermCount;
      out->long_term_pic_num = p.longTermCount;
      out->max_long_term_frame_idx_plus1 = p.longTermCount + 1;
      rec->frameNum = p.longTermCount;
      p.longTermCount += 1;
    }
    // Operation 4 sets the highest allowed long-term index and must precede operation 6, which
    // assigns an index to the current picture. The order of mmco is the order in which the decoder
    // applies them.
    out->mmco[ops++] = 4;
    out->mmco[ops++] = 6;
    out->adaptive_ref_pic_marking_mode_flag = 1;
    rec->referenceType = kRefLongTerm;
  }
  p.shortTermCount = 0;
  for (FrameEntry* e = current_->head; e; e = e->next) p.shortTermCount += e->referenceType == kRefShortTerm;
  p.frameNum = (p.frameNum + 1) % (1u << log2MaxFrameNum_);
  return result;
}

bool SetRefPointers(uint8_t* record, uint32_t size, const ReferenceFrameInfoData& info, const PassBuffers& buf,
                    uint32_t msbLuma, uint32_t lsbLuma) {
  // End of the last word written: the eighth set address starts at 2208 + 28 = 2236. Checking it
  // up front means a short record is refused untouched.
  constexpr uint32_t kLast = 2236 + 4;
  if (!record || size < kLast) return false;
  // Only the low 32 bits of an address are stored.
  auto put = [&](uint32_t offset, uint64_t v) {
    const uint32_t w = uint32_t(v);
    std::memcpy(record + offset, &w, 4);
  };
  // A null luma address stays null, so an unused slot does not turn into a bare plane offset.
  auto chroma = [](uint64_t luma, uint32_t plane) -> uint64_t { return luma ? luma + plane : 0; };
  for (uint32_t list = 0; list < 2; ++list) {
    // Each list takes five groups of four words, 80 bytes, which is why list 1 begins at 1828 + 80
    // = 1908.
    const uint32_t base = list == 0 ? 1828 : 1908;
    for (uint32_t i = 0; i < 4; ++i) {
      const uint32_t k = list * 4 + i;
      put(base + 4 * i, info.msb[k]);
      put(base + 16 + 4 * i, info.lsb[k]);
      put(base + 32 + 4 * i, chroma(info.msb[k], msbLuma));
      put(base + 48 + 4 * i, chroma(info.lsb[k], lsbLuma));
      put(base + 64 + 4 * i, info.word[k]);
    }
  }
  // Finds the colocated buffer through the matching MSB address. With a zero address or no match
  // nothing is written and the record keeps its previous word.
  auto colocated = [&](uint32_t offset, uint64_t msb) {
    for (uint32_t k = 0; k < kBuffers; ++k)
      if (msb != 0 && buf.msb[k] == msb) return put(offset, buf.colocated[k]);
  };
  colocated(1988, info.msb[4]);
  put(2036, info.recMsb);
  put(2040, info.recLsb);
  put(2044, chroma(info.recMsb, msbLuma));
  put(2048, chroma(info.recLsb, lsbLuma));
  colocated(2052, info.recMsb);
  for (uint32_t i = 0; i < kFurtherAddresses; ++i) put(2140 + 4 * i, buf.further[i]);
  put(2204, info.recWord);
  for (uint32_t i = 0; i < 8; ++i) put(2208 + 4 * i, info.sets[i]);
  return true;
}

bool H264VideoEncoderDPB::setRefPointers(uint8_t* record, uint32_t size, const ReferenceFrameInfoData& info) const {
  return SetRefPointers(record, size, info, current_->buffers, msbLuma_, lsbLuma_);
}

}  // namespace davev_dpb
