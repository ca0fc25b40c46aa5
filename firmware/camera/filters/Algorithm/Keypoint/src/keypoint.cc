/*
 * Turns each frame's detector keypoints into the detector's next settings, copies the keypoints
 * into the shared metadata record and draws the strongest on the display. Frames reach
 * BufferProcessor, which bounds the keypoint words by the buffer that holds them, computes and
 * posts settings, exports the keypoints, then updates the display node. A sequence number closes
 * the loop: settings change only when the detector's output carries the number of the settings
 * last posted. Properties arrive as commands through CmdProcessor and land in the same per-channel
 * state that the frame path reads, where one-shot requests are cleared as they are used. The order
 * inside a frame matters, because the display step may sort the keypoint words in place.
 */
#include "camera/keypoint.h"

#include <cstring>
#include <new>

#include "bsp/heap.h"
#include "camera/analysis_frame_meta.h"
#include "camera/flow_types.h"
#include "camera/proc_window_service.h"
#include "camera/roi_service.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"

namespace {
// Reads word i by memcpy, because the words start at a byte offset taken from the detector output
// and need not be aligned.
uint32_t Word(uint8_t const* words, uint32_t i) {
  uint32_t w;
  std::memcpy(&w, words + 4 * i, 4);
  return w;
}
void PutWord(uint8_t* words, uint32_t i, uint32_t w) { std::memcpy(words + 4 * i, &w, 4); }
// The top nine bits hold the magnitude, so it runs from 0 to 511. Below it lie x in bits 0 to 10,
// y in bits 11 to 21 and the sign in bit 22.
uint32_t Magnitude(uint32_t w) { return w >> 23; }

// In-place heap sort of the keypoint words, largest magnitude first.
void SortByMagnitude(uint8_t* words, uint32_t n) {
  auto less = [&](uint32_t a, uint32_t b) { return Magnitude(Word(words, a)) < Magnitude(Word(words, b)); };
  auto swap = [&](uint32_t a, uint32_t b) {
    uint32_t const t = Word(words, a);
    PutWord(words, a, Word(words, b));
    PutWord(words, b, t);
  };
  // A heap whose root is the smallest magnitude; popping it to the end
  // leaves the largest first.
  auto sift = [&](uint32_t root, uint32_t end) {
    // Sinks the root below its smaller child until neither child is smaller. Equal magnitudes stop
    // the descent, so the order among equals is not kept.
    for (;;) {
      uint32_t child = 2 * root + 1;
      if (child >= end) return;
      if (child + 1 < end && less(child + 1, child)) ++child;
      if (!less(child, root)) return;
      swap(root, child);
      root = child;
    }
  };
  // Builds the heap from the last parent upwards; with n of 0 or 1 both loops do nothing.
  for (uint32_t i = n / 2; i-- > 0;) sift(i, n);
  // Magnitudes 5, 9, 2 form a heap with 2 at the root. It goes to the last place, then 5 to the
  // middle, leaving 9, 5, 2.
  for (uint32_t end = n; end > 1; --end) {
    swap(0, end - 1);
    sift(0, end - 1);
  }
}

// Prints one crop and one output size. Zeros are printed when the service does not exist or
// returns no entry for the frame.
void PrintCrop(char const* label, unsigned long ch, unsigned crop, unsigned size, uint32_t frame) {
  sProcWindowRect r{};
  sProcWindowSize s{};
  if (CProcWindowService* const pw = CProcWindowService::instance) {
    if (sProcWindowRect const* c = pw->ProcWindowAbsoluteCropGet(ch, crop, frame)) r = *c;
    if (sProcWindowSize const* z = pw->ProcWindowOutputSizeGet(ch, size, frame)) s = *z;
  }
  CLogger::Print(label, static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.width),
                 static_cast<int>(r.height), static_cast<int>(s.width), static_cast<int>(s.height));
}
}  // namespace

CKeypoint::CKeypoint(char const* name, CObject* parent, int priority, unsigned long poolBlocks_,
                     unsigned long channels_, unsigned long inputPins, unsigned long outputPins, unsigned long pools)
    : CMultiFilter(name, parent, priority, channels_, channels_, 1, 1, inputPins, outputPins, pools),
      channels(channels_),
      poolBlocks(poolBlocks_) {}

// Gives back a buffer that is still held, so that it is not lost to its pool.
CKeypoint::~CKeypoint() { ReleaseOutputBuffer(); }

// Makes outBuffer and outData ready for one settings record and returns 1, or returns 0 and leaves
// the held buffer as it was. Without a pool the buffer already held is used again, so a channel
// that has neither gets 0.
int CKeypoint::RequestOutputBuffer(unsigned long ch) {
  CBufferPool* const pool = Pool(ch);
  CBuffer* b = pool ? pool->Get(0) : outBuffer;
  if (!b || !b->Data(0) || b->Size(0) < sizeof(sKeypointSettings)) {
    // A fresh buffer that is too small goes straight back; the held one stays with its owner.
    if (b && b != outBuffer) b->Release(false, false);
    return 0;
  }
  // The old buffer is released before the pointer is overwritten, and not at all when the same
  // buffer is being reused.
  if (b != outBuffer) ReleaseOutputBuffer();
  b->PayloadSet(sizeof(sKeypointSettings));
  outBuffer = b;
  outData = static_cast<uint8_t*>(b->Data(0));
  return 1;
}

void CKeypoint::ReleaseOutputBuffer() {
  if (outBuffer) outBuffer->Release(false, false);
  outBuffer = nullptr;
  outData = nullptr;
}

CKeypointWendo::CKeypointWendo(char const* name, CObject* parent, int priority, unsigned long poolBlocks_,
                               unsigned long channels_)
    : CKeypoint(name, parent, priority, poolBlocks_, channels_, 1, 1, 1) {
  // At least one element is requested, so a null result means failure and not an empty array.
  void* const p = _yombleCalloc(channels ? channels : 1, sizeof(sKeypointChannelState));
  mState = static_cast<sKeypointChannelState*>(p);
  // With no channels, the range checks in CmdProcessor and BufferProcessor turn away every command
  // and frame, so the null state is not touched.
  if (!mState) channels = 0;
  // Zeroed memory is not enough: the defaults are not all zero, for example the shift overrides,
  // where all ones means none. The state is complete before Spawn.
  for (unsigned long c = 0; c < channels; ++c) new (&mState[c]) sKeypointChannelState();
  spawned = Spawn(kStack, 0, nullptr, false) == 0;
}

// The state was placed in raw heap memory, so it goes back through the matching heap call and not
// through delete.
CKeypointWendo::~CKeypointWendo() { _yombleFree(mState); }

void CKeypointWendo::Started() {
  // A start returns every channel to its defaults. Properties written earlier are lost, and the
  // settings sequence begins again.
  for (unsigned long c = 0; c < channels; ++c) mState[c] = sKeypointChannelState();
  outBuffer = nullptr, outData = nullptr;
  CKeypoint::Started();
}

// --- properties ----------------------------------------------------------------------------

namespace {
// Sends one property command to the filter and waits for the answer. The channel lies at byte 0,
// the property at 16 and the value at 20, 24 bytes in all, which is the layout CmdProcessor
// unpacks. Returns 0 on success and all ones on failure.
unsigned int PropertyCommand(CIOObject* f, uint64_t sequence, uint32_t code, unsigned long channel, uint32_t property,
                             uint32_t* value) {
  sCIOObjectCmd record{};
  CIOObject::CmdBuild(&record, sequence, static_cast<int32_t>(code), 24);
  uint64_t const c = channel;
  std::memcpy(record.msg.cmd.args, &c, 8);
  std::memcpy(record.msg.cmd.args + 16, &property, 4);
  std::memcpy(record.msg.cmd.args + 20, value, 4);
  // Preset to failure, so a command that reaches no handler does not look like a success.
  record.msg.reserved = 0xFFFFFFFFu;
  if (f->Cmd(&record, -1) != 0) return 0xFFFFFFFFu;
  // The value is copied back only after success; a refused read leaves the caller's word alone.
  if (record.msg.reserved == 0) std::memcpy(value, record.msg.cmd.args + 20, 4);
  return record.msg.reserved;
}
}  // namespace

unsigned int CKeypointWendo::PropertyWrite(unsigned long channel, uint32_t property, uint32_t value) {
  return PropertyCommand(this, CmdSequenceNext(), kCmdPropertyWrite, channel, property, &value);
}

unsigned int CKeypointWendo::PropertyRead(unsigned long channel, uint32_t property, uint32_t* value) {
  // The caller's value travels with the request, so a property the filter does not know comes back
  // unchanged. A null pointer is allowed and discards the result.
  uint32_t v = value ? *value : 0;
  unsigned int const r = PropertyCommand(this, CmdSequenceNext(), kCmdPropertyRead, channel, property, &v);
  if (r == 0 && value) *value = v;
  return r;
}

// Applies a property command to its channel's state. Wrong codes, short arguments and channels out
// of range give all ones; an unknown property gives 0 and changes nothing.
unsigned long CKeypointWendo::CmdProcessor(unsigned long code, unsigned long length, unsigned long capacity,
                                           void* args) {
  auto* a = static_cast<uint8_t*>(args);
  unsigned int status = 0xFFFFFFFFu;
  // The sender's own arguments must hold the channel, property and value.
  if ((code == kCmdPropertyWrite || code == kCmdPropertyRead) && a && length >= 24) {
    uint64_t ch;
    uint32_t property, value;
    std::memcpy(&ch, a, 8);
    std::memcpy(&property, a + 16, 4);
    std::memcpy(&value, a + 20, 4);
    if (ch >= channels) {
      YOMBLE_ERR(DbgLevelGet(), "%s: property 0x%x for channel %llu refused\n", Name(), property,
                 static_cast<unsigned long long>(ch));
    } else {
      sKeypointChannelState& s = mState[ch];
      status = 0;
      if (code == kCmdPropertyWrite) {
        switch (property) {
          case kKeyPropDump: s.dumpRequest = value; break;
          case kKeyPropResetThresh:
            CLogger::Print("ISP_PROPERTY_KEYPOINT_RESET_THRESH\n");
            // The written value is ignored: any write asks for one reset, which the next matched
            // frame carries out and clears.
            s.resetThreshRequest = 1;
            break;
          case kKeyPropResponseShift: s.responseShiftOverride = value; break;
          case kKeyPropKeyOutShift: s.keyOutShiftOverride = value; break;
          // Writing a threshold also switches fixed mode on, and it then wins over adaptive mode.
          // No property switches it off again; Started does, by restoring the defaults.
          case kKeyPropFixedThresh: s.fixedThresh = value, s.fixedThreshEnable = 1; break;
          case kKeyPropDisplay:
            s.displayEnable = value != 0;
            if (CROIService::instance) CROIService::instance->DisplayEnable(kDisplay, value != 0);
            break;
          case kKeyPropMagLow: s.magLowThresh = value; break;
          case kKeyPropMagHigh: s.magHighThresh = value; break;
          case kKeyPropAdaptive: s.adaptiveThresh = value != 0; break;
          case kKeyPropKeyOutShiftAdapt: s.keyOutShiftAdapt = value != 0; break;
          default: break;
        }
      } else {
        switch (property) {
          case kKeyPropDump: value = s.dumpRequest; break;
          case kKeyPropResetThresh: value = s.resetThreshRequest; break;
          case kKeyPropResponseShift: value = s.responseShiftOverride; break;
          case kKeyPropKeyOutShift: value = s.keyOutShiftOverride; break;
          case kKeyPropFixedThresh: value = s.fixedThresh; break;
          case kKeyPropDisplay: value = s.displayEnable; break;
          case kKeyPropMagLow: value = s.magLowThresh; break;
          case kKeyPropMagHigh: value = s.magHighThresh; break;
          case kKeyPropAdaptive: value = s.adaptiveThresh; break;
          case kKeyPropKeyOutShiftAdapt: value = s.keyOutShiftAdapt; break;
          default: break;
        }
        // Answers in place, in the sender's own argument bytes, where PropertyCommand looks for
        // the value.
        std::memcpy(a + 20, &value, 4);
      }
    }
  }
  // The status goes into the record only when these arguments belong to the command now being
  // handled and there is capacity for a reply.
  if (sCIOObjectCmd* record = CmdCurrent(); record && record->msg.cmd.args == args && capacity)
    record->msg.reserved = status;
  return status;
}

// --- frames --------------------------------------------------------------------------------

bool KeypointFrameMetaRead(sMetaData const* record, sKeypointFrameMeta* out) {
  *out = sKeypointFrameMeta{};
  // The output has already been cleared, so a caller that ignores the false result reads zeros.
  if (!record) return false;
  out->frameId = record->capture.frameNumber;
  // Despite its name, this field takes the start-of-frame stamp, which UpdateKeyROI uses as the
  // display node's time.
  out->afterFrameId = record->capture.startOfFrame;
  out->channel = static_cast<uint8_t>(record->capture.channel);
  out->outputSelect = MetaDataAnalysis(record)->keypoint.outputSelect;
  return true;
}

void CKeypointWendo::BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers,
                                     unsigned long extraLength, void* extra) {
  unsigned long const ch = InputChannelGet(input);
  // Every way out runs this, so the base class gets the buffers back for accepted and refused
  // frames alike.
  auto done = [&] { CIOObject::BufferProcessor(input, count, buffers, extraLength, extra); };
  if (ch >= channels || InputPortGet(input) != 0) return done();
  CBuffer* const metaBuf = count > 1 ? buffers[1] : nullptr;
  CBuffer* const sharedBuf = count > 2 ? buffers[2] : nullptr;
  CBuffer* const kpBuf = count > 3 ? buffers[3] : nullptr;
  // A frame without its whole record (a plane shorter than the record) is
  // refused.
  sMetaData const* const record = MetaDataOf(metaBuf);
  if (!OutputPipe(ch) || !record || !kpBuf || !kpBuf->Data(0) || kpBuf->Size(0) < sizeof(sVisionKeypointOutput))
    return done();
  // The cached copies are dropped before the first read of the contents, so that the processor
  // sees what was written to memory.
  metaBuf->Invalidate();
  kpBuf->Invalidate();
  sKeypointFrameMeta frame;
  KeypointFrameMetaRead(record, &frame);
  sKeypointFrameMeta const* const meta = &frame;
  auto* kpBytes = static_cast<uint8_t*>(kpBuf->Data(0));
  sVisionKeypointOutput kp;
  std::memcpy(&kp, kpBytes, sizeof kp);
  // The offset comes from the detector's output and is limited before it is used to form a
  // pointer.
  if (kp.keyOutOffset > kMaxKeyOutOffset) {
    YOMBLE_ERR(DbgLevelGet(), "%s: key output offset %u refused\n", Name(), kp.keyOutOffset);
    return done();
  }
  // Without an output buffer the whole frame is skipped, including the export and the display.
  if (!RequestOutputBuffer(ch)) return done();
  // The keypoint words the detector buffer really holds.
  uint64_t const at = uint64_t{sizeof kp} + kp.keyOutOffset;
  // Whole words only: with 402 bytes left after the offset, room is 100. The size is compared
  // first because the unsigned subtraction would wrap if the offset lay past the end.
  uint64_t const room = kpBuf->Size(0) > at ? (kpBuf->Size(0) - at) / 4 : 0;
  uint32_t const keys = static_cast<uint32_t>(kp.keyCount < room ? kp.keyCount : room);
  if (keys < kp.keyCount)
    YOMBLE_ERR(DbgLevelGet(), "%s: %u keypoints, %u in the detector buffer\n", Name(), kp.keyCount, keys);
  uint8_t* const words = kpBytes + at;
  sKeypointChannelState& s = mState[ch];
  // After a post the channel expects the new number. A frame measured under older settings would
  // apply the same correction twice, so it only reaches the display step.
  bool const matched = kp.sequence == s.configSequence;
  sKeypointSettings out{};
  if (matched) {
    // 3.
    uint32_t maxMag = 0;
    for (uint32_t i = 0; i < keys; ++i) maxMag = Magnitude(Word(words, i)) > maxMag ? Magnitude(Word(words, i)) : maxMag;
    // 4. Response shift.
    uint32_t const r = kp.responseShift, k = kp.keyOutShift;
    // The shift moves by at most one a frame. Clipping raises it, up to 15; no clipping and a
    // largest magnitude below 100 lower it, provided both shifts are above 0. With r at 9,
    // clipping gives 10 and a weak frame gives 8.
    uint32_t rn = r;
    if (s.adaptiveThresh) {
      if (kp.clipCount && r < 15)
        rn = r + 1;
      else if (!kp.clipCount && maxMag < 100 && k && r)
        rn = r - 1;
    }
    // 5. Thresholds.
    std::memcpy(out.prevThresh, kp.thresh, sizeof out.prevThresh);
    for (int j = 0; j < 25; ++j) {
      uint32_t t;
      // Fixed mode comes first, then adaptive, and with neither each block gets 400.
      if (s.fixedThreshEnable) {
        t = s.fixedThresh & 0xFFFF;
      } else if (s.adaptiveThresh) {
        t = kp.thresh[j];
        // The threshold follows the response scale: when the shift rises from 9 to 10, a threshold
        // of 1003 becomes 2006, and when it falls the threshold is halved.
        if (rn == r + 1) t = (t << 1) & 0xFFFF;
        if (rn + 1 == r) t >>= 1;
        // Few keypoints in a block lower its threshold and many raise it, within 0 to 65535: 80
        // drops to 0 and 65500 rises to 65535. Counts from 200 to 500 leave it alone.
        if (kp.counts[j] < 200) t = t > 100 ? t - 100 : 0;
        if (kp.counts[j] > 500) t = t + 100 > 65535 ? 65535 : t + 100;
      } else {
        t = 400;
      }
      out.thresh[j] = static_cast<uint16_t>(t);
    }
    // 6. Key-output shift.
    uint32_t kn = k;
    // This shift moves only when the response shift stayed put, so one frame does not correct
    // both. It stays within 0 and 7 and holds while the largest magnitude lies between the two
    // marks.
    if (rn == r && s.keyOutShiftAdapt) {
      if (maxMag >= s.magLowThresh)
        kn = k < 7 && maxMag > s.magHighThresh ? k + 1 : k;
      else
        kn = k ? k - 1 : 0;
    }
    // 7. The dump, once.
    if (s.dumpRequest) {
      // Cleared first, so one request gives one dump.
      s.dumpRequest = 0;
      DumpKeypoints(meta, kp, out, words, keys, maxMag);
    }
    // 8-9. Reset, then the overrides, which win.
    if (s.resetThreshRequest) {
      s.resetThreshRequest = 0;
      CLogger::Print("resetThresh %d\n", 1);
      rn = 9, kn = 5;
    }
    // All ones means no override. The override also replaces the values set by a reset, and only
    // its low byte is posted.
    if (s.responseShiftOverride != 0xFFFFFFFFu) rn = s.responseShiftOverride;
    if (s.keyOutShiftOverride != 0xFFFFFFFFu) kn = s.keyOutShiftOverride;
    out.responseShift = static_cast<uint8_t>(rn), out.keyOutShift = static_cast<uint8_t>(kn);
    out.prevResponseShift = static_cast<uint8_t>(r), out.prevKeyOutShift = static_cast<uint8_t>(k);
    // 10. The keypoints into the shared record's section, when it fits.
    ExportKeypoints(sharedBuf, kp, words, keys);
    // 11.
    out.configSequence = ++s.configSequence;
    std::memcpy(outData, &out, sizeof out);
    // The record has to leave the cache before another party is told about it.
    outBuffer->WriteBack();
    yombleMsg m{};
    m.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
    m.ref.count = 1;
    m.ref.buffers[0] = outBuffer;
    OutputPost(ch, &m, 0);
  }
  // 12.
  sFrameExtraInfo x{};
  // Missing or short extra data leaves zeros, which select no special capture mode.
  if (extra && extraLength >= sizeof x) std::memcpy(&x, extra, sizeof x);
  // Runs after the dump and the export, because it may sort the words in place and those two use
  // them in the detector's order.
  UpdateKeyROI(ch, meta, &kp, words, keys, &x);
  // On an unmatched frame the buffer goes back without having been posted.
  ReleaseOutputBuffer();
  done();
}

// 7. The dump of the frame's detector output and settings.
void CKeypointWendo::DumpKeypoints(sKeypointFrameMeta const* meta, sVisionKeypointOutput const& kp,
                                   sKeypointSettings const& out, uint8_t* words, uint32_t keys, uint32_t maxMag) {
  PrintCrop("Keypoint Rect  %4d %4d %4d %4d  %4d %4d\n", meta->channel, 13, 12, meta->frameId);
  PrintCrop("VisPipe0Res Rect  %4d %4d %4d %4d  %4d %4d\n", meta->channel, 12, 11, meta->frameId);
  PrintCrop("sensor crop Rect  %4d %4d %4d %4d  %4d %4d\n", meta->channel, 0, 0, meta->frameId);
  CLogger::Print("CKeypointWendo::%s keyCount = %d clipCount = %d keyOut %p keyOutOffset %d maxMag %d\n",
                 "BufferProcessor", static_cast<int>(kp.keyCount), static_cast<int>(kp.clipCount),
                 static_cast<void*>(words), static_cast<int>(kp.keyOutOffset), static_cast<int>(maxMag));
  CLogger::Print("responseShift %d keyOutShift %d startX %d startY %d blkX %d blkY %d\n", kp.responseShift,
                 kp.keyOutShift, kp.startX, kp.startY, kp.blkX, kp.blkY);
  uint32_t total = 0;
  for (uint16_t c : kp.counts) total += c;
  CLogger::Print("keyCountTotal = %d dmaCount = %d\n", static_cast<int>(total), static_cast<int>(kp.keyCount));
  // The 25 thresholds form a grid of five by five: index 7 prints as row 1, column 2.
  for (int j = 0; j < 25; ++j) CLogger::Print("thresh[%2d %2d] = %d\n", j / 5, j % 5, out.thresh[j]);
  uint32_t zeros = 0, full = 0;
  for (uint32_t i = 0; i < keys; ++i) {
    uint32_t const w = Word(words, i);
    // Only the first 25 words are printed, but the zero and full-scale counts cover all the words
    // held.
    if (i < 25)
      CLogger::Print("%5d %08x (%5d, %5d) = %8d sign = %1d\n", static_cast<int>(i), w, static_cast<int>(w & 0x7FF),
                     static_cast<int>(w >> 11 & 0x7FF), static_cast<int>(Magnitude(w)), static_cast<int>(w >> 22 & 1));
    zeros += Magnitude(w) == 0, full += Magnitude(w) == 511;
  }
  CLogger::Print("mag zero count %d out of %d\n", static_cast<int>(zeros), static_cast<int>(kp.keyCount));
  CLogger::Print("mag max  count %d out of %d\n", static_cast<int>(full), static_cast<int>(kp.keyCount));
}

// 10. The keypoints into the shared record's section, when it fits.
void CKeypointWendo::ExportKeypoints(CBuffer* sharedBuf, sVisionKeypointOutput const& kp, uint8_t const* words,
                                     uint32_t keys) {
  if (sharedBuf && sharedBuf->Data(0) && sharedBuf->Size(0) >= kSectionWord + 4) {
    auto* shared = static_cast<uint8_t*>(sharedBuf->Data(0));
    uint32_t section;
    std::memcpy(&section, shared + kSectionWord, 4);
    // An offset of 0 means the record has no such section and is no error. The sum is made in 64
    // bits, so a huge offset cannot wrap round and pass.
    if (section && uint64_t{section} + kSectionSize <= sharedBuf->Size(0)) {
      uint8_t* const sec = shared + section;
      std::memcpy(sec + kSectionCounts, kp.counts, sizeof kp.counts);
      std::memcpy(sec + kSectionClip, &kp.clipCount, 4);
      std::memcpy(sec + kSectionKeys, &kp.keyCount, 4);
      uint32_t const exported = keys < kMaxEntries ? keys : kMaxEntries;
      // Every entry is written, and those past the last keypoint are zeroed, so nothing from an
      // earlier use of the buffer remains.
      for (uint32_t i = 0; i < kMaxEntries; ++i) {
        uint8_t entry[8] = {};
        if (i < exported) {
          uint32_t const w = Word(words, i);
          uint16_t const x = static_cast<uint16_t>(w & 0x7FF), y = static_cast<uint16_t>(w >> 11 & 0x7FF);
          // The word keeps sign and magnitude apart; the entry holds one signed number. Sign bit 1
          // with magnitude 50 becomes -50.
          int32_t const m = (w >> 22 & 1) ? -static_cast<int32_t>(Magnitude(w)) : static_cast<int32_t>(Magnitude(w));
          std::memcpy(entry, &x, 2);
          std::memcpy(entry + 2, &y, 2);
          std::memcpy(entry + 4, &m, 4);
        }
        std::memcpy(sec + kSectionEntries + 8 * i, entry, 8);
      }
      sharedBuf->WriteBack();
    } else if (section) {
      YOMBLE_ERR(DbgLevelGet(), "%s: keypoint section at %u past its record\n", Name(), section);
    }
  }
}

void CKeypointWendo::UpdateKeyROI(unsigned long ch, sKeypointFrameMeta const* meta, sVisionKeypointOutput const* kp,
                                  uint8_t* words, uint32_t count, sFrameExtraInfo const* extra) {
  sKeypointChannelState& s = mState[ch];
  sROIDisplayNode& node = mNode;
  node = sROIDisplayNode{};
  // The node has a fixed number of rectangles. The count is set even with the display off, when
  // the rectangles keep their cleared values.
  uint32_t const n = count < CROIService::kRects ? count : CROIService::kRects;
  node.timeStamp = meta->afterFrameId;
  node.count = n;
  if (s.displayEnable) {
    // Sorts all the words, not just n, so that the first n are the strongest of the frame. This
    // reorders the detector buffer itself.
    SortByMagnitude(words, count);
    if (s.dumpRequest) {
      PrintCrop("Preview Rect %4d %4d %4d %4d  %4d %4d\n", meta->channel, 3, 2, meta->frameId);
      PrintCrop("Keypoint Rect  %4d %4d %4d %4d  %4d %4d\n", meta->channel, 13, 12, meta->frameId);
      PrintCrop("VisPipe0Res Rect  %4d %4d %4d %4d  %4d %4d\n", meta->channel, 12, 11, meta->frameId);
    }
    bool const wide = meta->outputSelect || extra->captureMode == 2;
    unsigned const domain = wide ? 8 : 6, size = wide ? 4 : 2;
    CProcWindowService* const pw = CProcWindowService::instance;
    sProcWindowSize out{};
    if (pw)
      if (sProcWindowSize const* z = pw->ProcWindowOutputSizeGet(meta->channel, size, meta->frameId)) out = *z;
    // The square shrinks as the display shift grows: shift 2 gives a cell of 4 and a half of 2. A
    // shift of 5 or more gives 0.
    int32_t const cell = 16 >> (kp->displayShift < 5 ? kp->displayShift : 5), half = cell / 2;
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t const w = Word(words, i);
      int32_t const x = static_cast<int32_t>(w & 0x7FF), y = static_cast<int32_t>(w >> 11 & 0x7FF);
      sProcWindowRect in, mapped{};
      // The corner is held at 0, because the rectangle must not start left of or above the image.
      // The size is not reduced: x of 1 with a half of 8 starts at 0 and stays 16 wide.
      in.x = x - half > 0 ? x - half : 0, in.y = y - half > 0 ? y - half : 0;
      in.width = static_cast<uint32_t>(cell), in.height = static_cast<uint32_t>(cell);
      if (pw) pw->MapAbsoluteRect(meta->channel, 17, domain, &in, &mapped, meta->frameId, false);
      auto& e = node.rects[i];
      // Guards the divisions below and skips a keypoint that maps to nothing; its rectangle then
      // has no size but still gets its colour.
      if (mapped.width && mapped.height && out.width && out.height) {
        // Positions are fractions of the output size, so x of 320 in a width of 1280 becomes 0.25.
        e.x = static_cast<float>(mapped.x) / out.width, e.width = static_cast<float>(mapped.width) / out.width;
        e.y = static_cast<float>(mapped.y) / out.height, e.height = static_cast<float>(mapped.height) / out.height;
      }
      e.colour = 5;
    }
  }
  // Sent for unmatched frames and with the display off too, so the node's time and count stay
  // current. Channels of 4 and above share node 0.
  if (CROIService::instance) CROIService::instance->DisplaySetNode(meta->channel < 4 ? meta->channel : 0, kDisplay, node);
}
