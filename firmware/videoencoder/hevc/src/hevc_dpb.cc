/*
 * Keeps the encoder's reference pictures: for each frame it chooses the references and the buffer
 * to reconstruct into, and reports their addresses. A pass's context holds its entries as a list
 * linked by index, newest reference at the head and a free spare at the tail.
 * ProvideReferenceFrames has to fill a context before frames use it, and SelectPass chooses the
 * context the other methods work on. Both Manage calls run Update, which takes list positions from
 * rate control or from the caller's POC lists, walks to them and then moves the reconstructed
 * picture to the head. Failures return kInvalid and keep their message.
 */
#include "videoencoder/hevc_dpb.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "target/arith.h"
#include "videoencoder/frame_type.h"
#include "yomble/logger.h"

namespace davev_hevc {
namespace {

using davev_dpb::kRefInvalid;
using davev_dpb::kRefShortTerm;
constexpr uint32_t kNoPicture = davev_rc::kFrameNone;

// Both types make Update empty the buffer and restart the count from the IDR.
bool IsIdrLike(uint32_t t) { return t == 3 || t == 9; }
// For these types Update drops every position but the first of list 0.
bool IsIntraType(uint32_t t) { return t == 0 || t == 3 || t == 8 || t == 9; }
// These types use the second list, positions 4 to 7 in Update.
bool IsBType(uint32_t t) { return t == 2 || t == 11; }

// Copied bytewise, so `offset` need not be aligned. The caller must make sure that four bytes are
// there.
uint32_t Word(const uint8_t* u, uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, u + offset, 4);
  return v;
}

}  // namespace

// Index 0 is a real entry, so a zeroed context would look like a list starting there; setting head
// to kNoEntry makes each pass an empty list until ProvideReferenceFrames fills it. Pass 0 starts
// selected.
H265VideoEncoderDPB::H265VideoEncoderDPB(uint32_t width, uint32_t height, uint32_t ignored, uint32_t dpbId,
                                         bool pingPong, bool packedSamples, uint32_t bitDepth, bool pocMode)
    : clientId_(dpbId), pingPong_(pingPong), pocMode_(pocMode) {
  (void)ignored;
  PlaneSizes(width, height, packedSamples, bitDepth, &msbLuma_, &lsbLuma_);
  std::memset(passes_, 0, sizeof passes_);
  std::memset(backups_, 0, sizeof backups_);
  for (HevcDpbContext& c : passes_) c.head = kNoEntry;
  ctx_ = &passes_[0];
  backup_ = &backups_[0];
}

// Sizes in bytes of the two planes of a picture, rounded up to 512. For 1920x1080 unpacked, the
// height rounds up to 1088 lines, or 68 rows of 16; each row takes 30720 bytes in the first plane
// and 7680 in the second, giving 2088960 and 522240.
void H265VideoEncoderDPB::PlaneSizes(uint32_t w, uint32_t h, bool packedSamples, uint32_t bitDepth, uint32_t* msb,
                                     uint32_t* lsb) {
  if (!packedSamples) {
    const uint32_t rows = ((h + 31) >> 4) & ~1u;
    *msb = rows * ((16 * w + 496) & ~511u);
    *lsb = (rows * ((4 * w + 124) & ~127u) + 511) & ~511u;
  } else {
    // Height in units of 8 lines, rounded up to a multiple of 4, plus one: 1080 gives 137. At
    // width 1920 and 10 bits the first plane is then 120 * 137 * 10 * 16 = 2630400, rounded up to
    // 2630656. The mask keeps the product from overflowing when multiplied by 16.
    const uint32_t u = (((h + 31) >> 3) & ~3u) + 1;
    *msb = (((((w >> 4) * u * bitDepth) & 0x1FFFFFF) * 16) + 511) & 0x3FFFFE00u;
    const uint32_t rows = (u + 7) >> 3;
    *lsb = (rows * PackedStride(w) + 511) & ~511u;
  }
}

uint32_t H265VideoEncoderDPB::ProvideReferenceFrames(uint32_t numRefFrames, const davev_dpb::PassBuffers* buffers,
                                                     uint32_t pass) {
  // Checked before anything is written, so a refused call leaves the pass's context as it was.
  if (!buffers || numRefFrames > kHevcMaxRefs || pass >= davev_dpb::kPasses) {
    Fail("H265 DPB ERROR: bad reference frame set-up\n");
    return davev_dpb::kLoadError;
  }
  HevcDpbContext& c = passes_[pass];
  std::memset(&c, 0, sizeof c);
  c.buffers = *buffers;
  c.num_ref_frame = numRefFrames;
  // Reset reads the buffer addresses and num_ref_frame, so both must be stored first.
  Reset(&c);
  c.FrameNumberFromIDR = 0;
  // The backup starts equal to the context, so a restore before the first save yields this fresh
  // state.
  backups_[pass] = c;
  return 0;
}

void H265VideoEncoderDPB::SelectPass(uint32_t pass) {
  // An unknown pass leaves the former selection in place.
  if (pass >= davev_dpb::kPasses) return;
  pass_ = pass;
  ctx_ = &passes_[pass];
  backup_ = &backups_[pass];
}

// Saves or restores the selected pass as a whole. A plain copy is enough because the list is
// linked by indexes, not pointers. rec_, idrFrameNumber_ and the messages lie outside the context
// and are not restored.
void H265VideoEncoderDPB::DPBContextBookkeeping(bool restore) {
  if (restore)
    *ctx_ = *backup_;
  else
    *backup_ = *ctx_;
}

// All entries free and linked in index order, with the buffers' addresses.
void H265VideoEncoderDPB::Reset(HevcDpbContext* c) {
  c->headIndex = 0;
  c->longTermCount = 0;
  c->shortTermSerial = 0;
  // One entry more than the references, so that a frame can be written while all of them are still
  // held. With 4 references, entries 0 to 4 are linked and the others stay outside the list.
  const uint32_t n = c->num_ref_frame + 1;
  for (uint32_t i = 0; i < kHevcBuffers; ++i) {
    HevcDpbEntry& e = c->entries[i];
    std::memset(&e, 0, sizeof e);
    e.index = i;
    e.poc = -1;
    e.temporalId = e.virtualTemporalId = 0xFFFF;
    e.referenceType = kRefInvalid;
    e.frameType = kNoPicture;
    e.luma = uint32_t(c->buffers.msb[i]);
    e.chroma = uint32_t(c->buffers.lsb[i]);
    e.word = c->buffers.word[i];
    e.previous = i == 0 || i >= n ? kNoEntry : uint8_t(i - 1);
    e.next = i + 1 < n ? uint8_t(i + 1) : kNoEntry;
  }
  c->head = 0;
}

// The entry `steps` links after the head, or null when the list ends sooner. Free entries count as
// steps too.
const HevcDpbEntry* H265VideoEncoderDPB::Walk(uint32_t steps) const {
  uint8_t e = ctx_->head;
  for (uint32_t i = 0; i < steps && e != kNoEntry; ++i) e = ctx_->entries[e].next;
  return e == kNoEntry ? nullptr : &ctx_->entries[e];
}

uint8_t H265VideoEncoderDPB::Tail() const {
  uint8_t e = ctx_->head;
  while (e != kNoEntry && ctx_->entries[e].next != kNoEntry) e = ctx_->entries[e].next;
  return e;
}

// Takes the entry out and clears its links. It must be inserted again, or no walk will reach it.
void H265VideoEncoderDPB::Unlink(uint8_t e) {
  HevcDpbEntry& x = ctx_->entries[e];
  if (x.previous != kNoEntry) ctx_->entries[x.previous].next = x.next;
  if (x.next != kNoEntry) ctx_->entries[x.next].previous = x.previous;
  if (ctx_->head == e) ctx_->head = x.next;
  x.next = x.previous = kNoEntry;
}

// Puts an unlinked entry before `at`, or at the end when `at` is kNoEntry, which also covers an
// empty list. The entry must not be linked any more, or its old neighbours would keep pointing at
// it.
void H265VideoEncoderDPB::InsertBefore(uint8_t e, uint8_t at) {
  HevcDpbEntry& x = ctx_->entries[e];
  if (at == kNoEntry) {
    const uint8_t tail = Tail();
    x.previous = tail;
    x.next = kNoEntry;
    if (tail == kNoEntry)
      ctx_->head = e;
    else
      ctx_->entries[tail].next = e;
    return;
  }
  HevcDpbEntry& a = ctx_->entries[at];
  x.next = at;
  x.previous = a.previous;
  if (a.previous != kNoEntry)
    ctx_->entries[a.previous].next = e;
  else
    ctx_->head = e;
  a.previous = e;
}

// The reference type is tested as well because a freed entry can keep its old POC. A missing POC
// gives num_ref_frame + 1, one past the last step, so Walk returns null for it: with 4 references
// the entries lie at steps 0 to 4 and the result is 5.
uint32_t H265VideoEncoderDPB::StepsToPoc(int32_t poc) const {
  uint32_t steps = 0;
  for (uint8_t e = ctx_->head; e != kNoEntry; e = ctx_->entries[e].next, ++steps)
    if (ctx_->entries[e].poc == poc && ctx_->entries[e].referenceType != kRefInvalid) return steps;
  return ctx_->num_ref_frame + 1;  // beyond the list
}

bool H265VideoEncoderDPB::Holds(int32_t poc) const {
  for (uint8_t e = ctx_->head; e != kNoEntry; e = ctx_->entries[e].next)
    if (ctx_->entries[e].poc == poc && ctx_->entries[e].referenceType != kRefInvalid) return true;
  return false;
}

// Every message goes to the firmware logger; the update's messages are
// also kept for the caller (Messages()).
void H265VideoEncoderDPB::Log(const char* text) {
  CLogger::Print("%s", text);
  const size_t used = std::strlen(messages_), add = std::strlen(text);
  // One byte is kept for the terminator; text that no longer fits is cut. Update empties the
  // buffer at its start, so it holds one call's messages.
  const size_t room = sizeof messages_ - 1 - used;
  std::memcpy(messages_ + used, text, add < room ? add : room);
  messages_[used + (add < room ? add : room)] = 0;
}

// Returns kInvalid so that callers can write `return Fail(...)`. Only the pointer is kept in
// lastError_, so the text must outlive the call, as the string literals passed here do.
uint32_t H265VideoEncoderDPB::Fail(const char* text) {
  lastError_ = text;
  Log(text);
  return kInvalid;
}

// The data-rate-limit windows of the frame from the update block; a window
// tighter than the bit rate lowers it.
void H265VideoEncoderDPB::RateWindows(HevcFrameSettings* f, uint8_t* u) {
  for (uint32_t k = 0; k < 2; ++k) {
    // The block holds bytes at 8 and 12 and times in 1/10000 s at 0x28 and 0x2C. A limit of
    // 1250000 bytes over 20000 becomes 10000000 bits in 2 s, or 5000000 bits per second.
    float bits = float(Word(u, 8 + 4 * k)) * 8.0f;
    float seconds = float(Word(u, 0x28 + 4 * k)) / 10000.0f;
    // The limit as the core converts it: saturated, so 2^32 bits or more
    // are no zero limit.
    if (seconds > 0.0f && target::SatCast<uint32_t>(bits) != 0) {
      // Longer windows shrink to 8 s at the same rate: 80 Mbit over 16 s becomes 40 Mbit over 8 s.
      if (seconds > 8.0f) {
        bits = bits * (8.0f / seconds);
        seconds = 8.0f;
      }
      const float rate = bits / seconds;
      // The bit rate is read again for each window, so the lower of the two limits ends up in the
      // block.
      if (rate < float(Word(u, 0))) {
        const uint32_t r = uint32_t(rate);
        std::memcpy(u, &r, 4);
      }
    }
    f->windowSeconds[k] = seconds;
    f->windowBits[k] = bits;
  }
}

// A request-check correction: the frame's "WARNING" head with the client,
// the line, then a blank line.
void H265VideoEncoderDPB::Warn(uint32_t frame, const char* format, ...) {
  char line[256];
  // The head stays below 70 characters even with the largest numbers, so the size left for the
  // message is positive; vsnprintf cuts a longer one.
  const int head =
      std::snprintf(line, sizeof line, "DPBBuffer (%u) ####### WARNING (frame %u) #######: ", clientId_, frame);
  va_list args;
  va_start(args, format);
  std::vsnprintf(line + head, sizeof line - head, format, args);
  va_end(args);
  Log(line);
  Log("\n\n");
}

// Corrects the request in place instead of refusing it, and returns true in each case. Only the
// first list-0 position is checked; Update finds out about the others when it walks the list.
bool H265VideoEncoderDPB::SanityCheck(bool* nonReference, uint32_t* positions, const HevcFrameSettings& f) {
  if (*nonReference && davev_rc::IsIntra(f.frameType)) {
    *nonReference = false;
    Warn(f.frameNumber, "selected IsThisFrameNonReference but current frame is intra frame. will not honor it");
  }
  // The position must be below both num_ref_frame and the number of frames since the IDR: with
  // FrameNumberFromIDR 2, position 2 is replaced by 0. The 64-bit compare lets a count of 0 give
  // -1 instead of wrapping.
  uint32_t& first = positions[0];
  if (first != kInvalid &&
      (first >= ctx_->num_ref_frame || int64_t(first) > int64_t(ctx_->FrameNumberFromIDR) - 1)) {
    if (first != 0)
      Warn(f.frameNumber,
           "frame index out of bound (IndexReferenceFrameToBeUsedL0a %d FrameNumberFromIDR %d num_ref_frame %d) -> "
           "default to 0.",
           int32_t(first), int32_t(ctx_->FrameNumberFromIDR), int32_t(ctx_->num_ref_frame));
    first = 0;
  }
  return true;
}

// The null `found` tells Update that this is the ordinary buffer.
uint32_t H265VideoEncoderDPB::ManageDPBBuffer(H265ManageDPBBufferParams* p, bool lowResMeEnable, bool* ignoredFlags) {
  (void)ignoredFlags;
  return Update(p, lowResMeEnable, nullptr);
}

// `found` must point to two flags; it is also what makes Update treat the call as one for the
// low-resolution stage.
uint32_t H265VideoEncoderDPB::ManageLrmeDPBBuffer(H265ManageDPBBufferParams* p, bool* found) {
  return Update(p, false, found);
}

// Replaces the word of the entry the last frame was written to. rec_ is an index into the selected
// pass, so call this before SelectPass moves on. A frame that failed its reference checks leaves
// rec_ at kNoEntry and nothing is stored.
void H265VideoEncoderDPB::SetRecWord(uint32_t word) {
  if (rec_ != kNoEntry) ctx_->entries[rec_].word = word;
}

// The nearest earlier and later pictures by frame number for the
// low-resolution stage, from every linked entry whatever it holds.
void H265VideoEncoderDPB::NearestPictures(uint32_t n, uint32_t t, HevcReferenceInfo* out, bool* found) const {
  out->common.word[0] = out->common.word[4] = 0;
  const bool search = t == 1 || t == 2 || t == 11;
  if (search) {
    uint32_t best = 0;
    const HevcDpbEntry* earlier = nullptr;
    for (uint8_t i = ctx_->head; i != kNoEntry; i = ctx_->entries[i].next) {
      const HevcDpbEntry& e = ctx_->entries[i];
      const bool candidate = e.frameType == 1 || e.frameType == 3 || (t == 2 && e.frameType == 11);
      // `<=` lets a picture numbered 0 match the starting value of `best`. For frame 10 with
      // pictures 4, 7 and 12 in the list, 7 is the earlier one and 12 the later one.
      if (candidate && best <= e.frameNumber && e.frameNumber < n) {
        best = e.frameNumber;
        earlier = &e;
      }
    }
    if (earlier) out->common.word[0] = earlier->word;
    if (t == 2 || t == 11) {
      uint64_t bound = n + 100ull;  // counted wide: no wrap for a tag near the top
      const HevcDpbEntry* later = nullptr;
      for (uint8_t i = ctx_->head; i != kNoEntry; i = ctx_->entries[i].next) {
        const HevcDpbEntry& e = ctx_->entries[i];
        const bool candidate = e.frameType == 1 || e.frameType == 3 || (t == 2 && e.frameType == 11);
        // Each hit lowers `bound`, so the nearest later picture wins; one 100 or more frames ahead
        // is not taken.
        if (candidate && n < e.frameNumber && e.frameNumber < bound) {
          bound = e.frameNumber;
          later = &e;
        }
      }
      if (later) out->common.word[4] = later->word;
    }
  }
  if (found) {
    // A picture whose word is 0 counts as not found.
    found[0] = search && out->common.word[0] != 0;
    found[1] = search && out->common.word[4] != 0;
  }
}

uint32_t H265VideoEncoderDPB::Update(H265ManageDPBBufferParams* p, bool lowResMeEnable, bool* found) {
  const bool lrme = found != nullptr;
  lastError_ = nullptr;
  messages_[0] = 0;
  HevcDpbContext& c = *ctx_;
  if (lrme && p && p->referenceInfo) {
    // The stage's frame from the picture-management record (+2240 tag,
    // +2244 type), else from the frame information.
    uint32_t n = 0, t = 13;
    // Both fields must lie within the record, hence 2248, the end of the second. With neither
    // source, type 13 makes the search find nothing.
    if (p->picMgmt && p->picMgmtSize >= 2248) {
      std::memcpy(&n, p->picMgmt + 2240, 4);
      std::memcpy(&t, p->picMgmt + 2244, 4);
    } else if (p->CurrentFrameSettings) {
      n = p->CurrentFrameSettings->frameNumber;
      t = p->CurrentFrameSettings->frameType;
    }
    std::memset(p->referenceInfo, 0, sizeof *p->referenceInfo);
    NearestPictures(n, t, p->referenceInfo, found);
  } else if (lrme) {
    found[0] = found[1] = false;
  }
  // 1 and 13: a low-resolution call does not count a frame; every other
  // call does, also one that fails.
  if (lowResMeEnable && c.FrameNumberFromIDR != 0) c.FrameNumberFromIDR -= 1;
  // The destructor counts the frame on each way out, the early failures included. After an IDR has
  // set the number to 0, the next frame sees 1.
  struct CountFrame {
    HevcDpbContext& c;
    ~CountFrame() { c.FrameNumberFromIDR += 1; }
  } counted{c};
  if (!p || !p->CurrentFrameSettings) return Fail("DPBBuffer ERROR: CurrentFrameSettings == NULL\n");
  if (!p->referenceInfo) return Fail("DPBBuffer ERROR: ReferenceFrameInfoData == NULL\n");
  rec_ = kNoEntry;
  HevcFrameSettings& f = *p->CurrentFrameSettings;
  HevcReferenceInfo& out = *p->referenceInfo;
  // The low-resolution call cleared the record before NearestPictures filled it; clearing it again
  // would lose the words found.
  if (!lrme) std::memset(&out, 0, sizeof out);
  // Must come before the record is filled: it may lower the bit rate in the block, which
  // requestedBitRate then picks up.
  if (p->rcUpdate) RateWindows(&f, p->rcUpdate);

  davev_rc::RCFrameInfo record{};
  record.frameNumber = f.frameNumber;
  record.frameType = davev_rc::ToRcFrameType(f.frameType);
  record.pts = f.timeStamp;
  record.timeScale = f.timeScale;
  if (p->rcUpdate) {
    record.forcedType = Word(p->rcUpdate, 0x48);
    record.droppableP = p->rcUpdate[0x4C];
    record.requestedBitRate = Word(p->rcUpdate, 0);
    record.qualityReset = p->rcUpdate[0x6F8];
    record.updateByte = p->rcUpdate[0x6F9];
  }
  // Frames count from 1 here. A period of 30 marks frames 1, 31 and 61; a period of 0 marks only
  // frame 1.
  record.firstOfIdrPeriod = p->idrPeriod == 0 ? f.frameNumber == 1 : f.frameNumber % p->idrPeriod == 1;
  record.pictureRequest = p->rcWord;
  record.temporalId = f.temporalId;
  record.rcContext = p->rcContext;

  uint32_t pos[8];
  // Positions 0 to 3 belong to list 0 and 4 to 7 to list 1; kInvalid means unused.
  for (uint32_t& v : pos) v = kInvalid;
  bool nonReference = false;
  davev_rc::CRateControl* rc = p->rateControl;
  const uint32_t type = f.frameType;
  if (p->idrPeriod != 1) {
    if (rc) {
      rc->calcFPSinstantaneous(record);
      nonReference = rc->getIsThisFrameMarkedAsNonReference(&record, p->droppable) != 0;
    }
    record.nonReference = nonReference;
    out.common.nonReference = nonReference;
    if (type == 3) idrFrameNumber_ = f.frameNumber;
    if (!pocMode_) {
      // Positions are steps from the head, so without rate control the 0 names the newest
      // reference.
      pos[0] = rc ? rc->getFrameIndexReferenceFrameL00(record) : 0;
      pos[4] = rc ? rc->getFrameIndexReferenceFrameL10(record) : IsBType(type) ? 0 : kInvalid;
      if (!lowResMeEnable && !lrme && rc) {
        pos[1] = rc->getFrameIndexReferenceFrameL01(record);
        pos[2] = rc->getFrameIndexReferenceFrameL02(record);
        pos[3] = rc->getFrameIndexReferenceFrameL03(record);
        pos[5] = rc->getFrameIndexReferenceFrameL11(record);
        pos[6] = rc->getFrameIndexReferenceFrameL12(record);
        pos[7] = rc->getFrameIndexReferenceFrameL13(record);
      }
    } else if (!lrme && (type == 0 || type == 1 || IsBType(type))) {
      // Marking: the buffer keeps what the keep list and the reference
      // lists name, of the pictures it holds.
      bool held[kHevcBuffers] = {};
      for (uint8_t e = c.head; e != kNoEntry; e = c.entries[e].next) {
        // What was held is noted before the marks are cleared, since the lookups and the undo
        // below depend on it.
        held[e] = c.entries[e].referenceType != kRefInvalid;
        c.entries[e].referenceType = kRefInvalid;
      }
      auto find = [&](int32_t poc) {
        for (uint8_t e = c.head; e != kNoEntry; e = c.entries[e].next)
          if (held[e] && c.entries[e].poc == poc) return e;
        return kNoEntry;
      };
      auto report = [&](int32_t v) {
        char line[96] = "DPBFindEntryFromPOC ERROR: finding entry for poc = ";
        char digits[16];
        // Widened before negating, so the smallest int32_t has a magnitude too. The digits come
        // out last first and are copied back in reverse.
        uint32_t n = 0, mag = v < 0 ? uint32_t(-int64_t(v)) : uint32_t(v);
        do digits[n++] = char('0' + mag % 10); while ((mag /= 10) != 0 && n < 15);
        size_t at = std::strlen(line);
        if (v < 0) line[at++] = '-';
        while (n) line[at++] = digits[--n];
        line[at] = 0;
        std::strcat(line, " temp == NULL\n");
        Log(line);
      };
      // A reference the buffer does not hold fails the frame before the
      // marking changes anything: referring to a freed buffer would code
      // against whatever it holds.
      for (uint32_t list = 0; list < (IsBType(type) ? 2u : 1u); ++list) {
        const int32_t* pocs = list == 0 ? p->pocL0 : p->pocL1;
        for (uint32_t k = 0; k < 4 && pocs[k] != -1; ++k)
          if (type != 0 && find(pocs[k]) == kNoEntry) {
            // Puts the marks back as they were, so that the failed frame frees no picture.
            for (uint8_t e = c.head; e != kNoEntry; e = c.entries[e].next)
              c.entries[e].referenceType = held[e] ? kRefShortTerm : kRefInvalid;
            report(pocs[k]);
            return Fail(list == 0 ? "DPBBuffer ERROR: ref == NULL 2\n" : "DPBBuffer ERROR: ref == NULL 3\n");
          }
      }
      auto mark = [&](const int32_t* list) {
        for (uint32_t k = 0; k < 4 && list[k] != -1; ++k) {
          const uint8_t found = find(list[k]);
          // Only a keep-list picture can be missing here for a P or B frame, as the reference
          // lists were checked above. It is reported and the frame goes on.
          if (found == kNoEntry) {
            report(list[k]);
            continue;
          }
          c.entries[found].referenceType = kRefShortTerm;
        }
      };
      mark(p->pocKeep);
      mark(p->pocL0);
      if (IsBType(type)) mark(p->pocL1);
      uint8_t first[kHevcBuffers];
      uint32_t count = 0;
      // Noted before relinking, because moving entries changes the walk. The spare at the end is
      // not among them.
      for (uint8_t e = c.head; e != kNoEntry && count < c.num_ref_frame; e = c.entries[e].next) first[count++] = e;
      for (uint32_t i = 0; i < count; ++i)
        if (c.entries[first[i]].referenceType == kRefInvalid) {
          Unlink(first[i]);
          InsertBefore(first[i], kNoEntry);
        }
      if (type == 1 || IsBType(type)) {
        // The steps are counted after the relinking above. The first position is filled even for a
        // POC of -1; that gives num_ref_frame + 1, which SanityCheck turns into 0 for list 0,
        // while in list 1 it fails the walk.
        for (uint32_t k = 0; k < 4; ++k)
          if (k == 0 || (p->pocL0[k] != -1 && !lowResMeEnable)) pos[k] = StepsToPoc(p->pocL0[k]);
        if (IsBType(type))
          for (uint32_t k = 0; k < 4; ++k)
            if (k == 0 || p->pocL1[k] != -1) pos[4 + k] = StepsToPoc(p->pocL1[k]);
      }
    }
  }
  // The frame's data-rate-limit windows (seconds, bits) from its update block.
  const davev_rc::RcWindow windows[2] = {{f.windowSeconds[0], f.windowBits[0]}, {f.windowSeconds[1], f.windowBits[1]}};
  // Called for each frame that gets this far, also with an IDR period of 1. The windows are passed
  // only when there is an update block.
  if (rc) rc->setRateControlFrameInfo(record, p->rcUpdate ? windows : nullptr);
  if (IsIntraType(type))
    for (uint32_t k = 0; k < 8; ++k) pos[k] = k == 0 ? 0 : kInvalid;
  auto outputs = [&] {
    if (p->frameNumberOut) *p->frameNumberOut = f.frameNumber;
    for (uint32_t k = 0; k < 8; ++k)
      if (p->refNumber[k]) *p->refNumber[k] = 0;
  };
  // The low-resolution buffer writes them after the check: a refused
  // request leaves them as they were.
  if (!lrme) outputs();
  if (p->idrPeriod != 1 && !SanityCheck(&nonReference, pos, f)) return Fail("DPBBuffer ERROR: ok == false\n");
  if (lrme) outputs();
  if (lrme && type != 0) {
    // Only the first position of each list; the search's words stay.
    for (uint32_t k = 0; k < 8; ++k)
      if (k != 0 && k != 4) pos[k] = kInvalid;
  }
  out.common.nonReference = nonReference;

  if (IsIdrLike(type)) {
    c.FrameNumberFromIDR = 0;
    // All references go and the list is in index order again, so entry 0 is the head and receives
    // this picture. The entries' words return to those of the buffers.
    Reset(&c);
    rec_ = 0;
    HevcDpbEntry& e = c.entries[0];
    out.common.recMsb = e.luma;
    out.common.recLsb = e.chroma;
    out.common.recWord = e.word;
    e.poc = int32_t(p->poc);
    e.temporalId = f.temporalId;
    e.virtualTemporalId = f.virtualTemporalId;
    e.frameType = type;
    e.referenceType = kRefShortTerm;
    e.frameNumber = f.frameNumber;
    out.common.nonReference = 0;
    out.longTermFlag = 0;
    // The IDR picture itself has serial 0, left by Reset.
    c.shortTermSerial = 1;
  } else {
    std::memcpy(out.common.sets, c.buffers.sets[c.pingPongIndex], sizeof out.common.sets);
    // With ping-pong on, frames other than IDRs alternate between the two buffer sets.
    if (pingPong_) c.pingPongIndex ^= 1;
    for (uint32_t k = 0; k < 8; ++k) {
      if (pos[k] == kInvalid) continue;
      const HevcDpbEntry* e = Walk(pos[k]);
      if (!e) {
        Log("DPBGetFrameRequested ERROR: temp == NULL and i < IndexReferenceFrameToBeUsed -> cannot be\n");
        if (k < 4) return Fail("DPBBuffer ERROR: ref == NULL 2\n");
        return Fail("DPBBuffer ERROR: ref == NULL 3\n");
      }
      // A position on a free entry (rate control counts frames, and
      // non-reference frames leave fewer pictures than it counts) names no
      // picture: the first list-0 position falls back to the most recent
      // reference, any other is left out.
      if (e->referenceType != kRefShortTerm) {
        if (k != 0) {
          pos[k] = kInvalid;
          continue;
        }
        pos[0] = 0;
        e = Walk(0);
      }
      if (p->refNumber[k]) *p->refNumber[k] = e->serial;
      out.identity[k] = pocMode_ ? uint32_t(e->poc) : e->frameNumber;
      out.common.msb[k] = e->luma;
      out.common.lsb[k] = e->chroma;
      // The low-resolution call takes the word only for type 0, because for other types positions
      // 0 and 4 already carry the search's result.
      if (lrme ? type == 0 : (!lowResMeEnable || type == 0)) out.common.word[k] = e->word;
      // In POC mode this is the reference's POC, otherwise its distance from the last IDR:
      // reference 34 after an IDR at 31 gives 3.
      if (k == 0 && p->firstReferenceDistance)
        *p->firstReferenceDistance = pocMode_ ? e->poc : int32_t(e->frameNumber - idrFrameNumber_);
    }
    // The spare is the last of num_ref_frame + 1 entries. The three checks make sure the list has
    // that length and its end is free, or a held reference would be overwritten.
    const HevcDpbEntry* spare = Walk(c.num_ref_frame);
    if (!spare) return Fail("DPBBuffer ERROR: m_rec == NULL\n");
    if (spare->next != kNoEntry) return Fail("DPBBuffer ERROR: m_rec->next != NULL\n");
    if (spare->referenceType != kRefInvalid) return Fail("DPBBuffer ERROR: m_rec->reference_type != Invalid\n");
    rec_ = uint8_t(spare->index);
    HevcDpbEntry& r = c.entries[rec_];
    out.common.recMsb = r.luma;
    out.common.recLsb = r.chroma;
    out.common.recWord = r.word;
    r.poc = int32_t(p->poc);
    r.temporalId = f.temporalId;
    r.virtualTemporalId = f.virtualTemporalId;
    r.frameType = type;
    // A non-reference picture stays free at the tail, so the next frame may be written over it.
    if (nonReference && type != 0) {
      out.common.nonReference = 1;
      r.frameNumber = f.frameNumber;
    } else {
      r.filedFrameNumberFromIdr = c.FrameNumberFromIDR;
      r.serial = c.shortTermSerial;
      // With 4 references, the frames numbered 1 to 3 after the IDR fill the list; the frame
      // numbered 4 is the first to push one out, the IDR picture. Worked out before the entry
      // moves.
      const bool full = !(c.shortTermSerial == 0 || c.FrameNumberFromIDR < c.num_ref_frame);
      Unlink(rec_);
      // The newest reference becomes position 0, and the entry before the old tail becomes the new
      // one.
      InsertBefore(rec_, c.head);
      if (full) {
        // Sliding window: the oldest reference leaves.
        HevcDpbEntry& t = c.entries[Tail()];
        t.poc = -1;
        t.referenceType = kRefInvalid;
        t.frameType = kNoPicture;
      }
      r.referenceType = kRefShortTerm;
      r.frameNumber = f.frameNumber;
      out.common.nonReference = 0;
      out.longTermFlag = 0;
      c.shortTermSerial += 1;
    }
  }
  // Done last, when all addresses are known; a failed frame returns earlier and does not get here.
  if (p->picMgmt)
    davev_dpb::SetRefPointers(p->picMgmt, p->picMgmtSize, out.common, c.buffers, msbLuma_, lsbLuma_);
  // Can be kInvalid on success too, when the frame has no list-0 position; lastError_ is null
  // then.
  return pos[0];
}

// The first match from the head wins, so the newest reference of type 0, 1 or 3 is preferred.
// Without a match the result is kNoPoc and outTemporalId is left alone.
uint32_t H265VideoEncoderDPB::getValidRefPocForP(uint32_t call, uint32_t currentPoc, uint32_t maxTemporalId,
                                                 uint32_t* outTemporalId, uint32_t firstDelta, uint32_t minPoc) const {
  for (uint8_t i = ctx_->head; i != kNoEntry; i = ctx_->entries[i].next) {
    const HevcDpbEntry& e = ctx_->entries[i];
    const uint32_t poc = uint32_t(e.poc);
    if (e.referenceType != kRefShortTerm) continue;
    if (e.frameType != 0 && e.frameType != 1 && e.frameType != 3) continue;
    if (poc >= currentPoc || e.temporalId > maxTemporalId || poc < minPoc) continue;
    // Later calls pass over the picture the first one chose; firstDelta is its distance minus 1.
    // For POC 10 and firstDelta 1, POC 8 is skipped.
    if (call != 0 && poc == currentPoc - firstDelta - 1) continue;
    if (outTemporalId) *outTemporalId = e.temporalId;
    return poc;
  }
  return kNoPoc;
}

// Direction 0 looks for a picture before currentPoc, any other value for one after it. It takes
// the first match from the head, which need not be the nearest in POC.
uint32_t H265VideoEncoderDPB::getValidRefPoc(uint32_t call, uint32_t direction, uint32_t currentPoc,
                                             uint32_t virtualTidLimit, uint32_t* outVirtualTid,
                                             uint32_t temporalIdLimit, uint32_t* outTemporalId,
                                             uint32_t firstDelta) const {
  for (uint8_t i = ctx_->head; i != kNoEntry; i = ctx_->entries[i].next) {
    const HevcDpbEntry& e = ctx_->entries[i];
    const uint32_t poc = uint32_t(e.poc);
    if (e.referenceType != kRefShortTerm) continue;
    if (direction == 0 ? poc >= currentPoc : poc <= currentPoc) continue;
    // Both limits are exclusive, unlike maxTemporalId in getValidRefPocForP: a limit of 1 admits
    // only id 0.
    if (e.virtualTemporalId >= virtualTidLimit || e.temporalId >= temporalIdLimit) continue;
    // For POC 8 and firstDelta 3 this skips 4 when looking back and 12 when looking ahead.
    if (call != 0 && poc == (direction == 0 ? currentPoc - firstDelta - 1 : currentPoc + firstDelta + 1)) continue;
    if (outVirtualTid) *outVirtualTid = e.virtualTemporalId;
    if (outTemporalId) *outTemporalId = e.temporalId;
    return poc;
  }
  return kNoPoc;
}

}  // namespace davev_hevc
