// Stills from the frame history: how many outputs an entry yields and
// with which multi-pass word, and each still output with its private
// metadata copy, its host metadata (regenerated when needed) and the
// entry's release.
#include <cstring>

#include "camera/time_machine.h"
#include "camera/tm_host_meta.h"
#include "yomble/dbg_level.h"
#include "yomble/logger.h"

using namespace timemachine;

namespace {
constexpr uint32_t Kind(uint32_t info, uint32_t kind) { return (info & ~mp::kKindMask) | kind << mp::kKindShift; }
bool Trigger(sTMFrameMeta const& m) { return m.flash || m.bracketCapture || m.PB || m.icStillRequest; }

// The values of a SIFR frame in the still and its attached block: its
// exposure, the gain word from the old exposure product, the exposure
// section's words and the block's time stamp.
void SifrValuesApply(CTMHostBlock const& block, sTMFrameMeta& still, uint8_t const* sifr) {
  uint32_t const old0 = still.exposure[0], old1 = still.exposure[1];
  still.exposure[0] = still.sifrExposure[0];
  still.exposure[1] = still.sifrExposure[1];
  // The gain word: the old exposure product x 256 over the SIFR's,
  // worked in 128 bits and saturated.
  unsigned __int128 const num = static_cast<unsigned __int128>(uint64_t{old0} * old1) << 8;
  uint64_t const den = uint64_t{still.sifrExposure[0]} * still.sifrExposure[1];
  unsigned __int128 const g = den ? num / den : 0;
  still.gainWord = g > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(g);
  if (uint8_t* ae = block.Section(kHmAe, kHmAeSize)) {
    Wr32(ae + 1728, still.gainWord);
    if (sifr) {
      Wr32(ae + 0, Rd32(sifr + 12));
      Wr16(ae + 4, Rd16(sifr + 16));
      Wr32(ae + 5252, Rd32(sifr + 36));
      Wr16(ae + 6, static_cast<uint16_t>(Rd32(sifr + 36)));
      Wr16(ae + 8, Rd16(sifr + 20));
    }
  }
  if (sifr) {
    Wr32(block.Base() + kHmTimestampLo, Rd32(sifr + 4));
    Wr32(block.Base() + kHmTimestampHi, Rd32(sifr + 8));
  }
}

// The attached block's still fields (when it has an input section): the
// frame type, a SIFR frame's values, the sync tag and the request index.
void AttachedBlockFill(CTMHostBlock const& block, sTMFrameMeta& still, uint32_t type, uint8_t requestIndex) {
  uint8_t* in = block.Section(kHmInput, kHmInputSize);
  if (!in) return;
  uint8_t const* sifr = block.Section(kHmSifr, kHmSifrSize);
  if (block.Offset(kHmSifr)) in[748] = static_cast<uint8_t>(type);
  if (type == 1) SifrValuesApply(block, still, sifr);
  Wr32(in + 504, still.syncTag);
  in[750] = requestIndex;
}

// The still's retain flag; `forced` when a flash still keeps its entry
// whatever the channel's retain says.
bool StillRetainFlag(sTMFrameMeta const& m, sTMFrameMeta const& still, bool retain, bool& forced) {
  if (m.flash && m.stillType == 1) {
    forced = !still.hostMetaRegen;
    return still.hostMetaRegen ? retain : true;
  }
  if (m.flash && m.stillType == 2 && m.prevMS && !still.hostMetaRegen) {
    forced = true;
    return true;
  }
  return retain;
}

// Whether the history keeps the entry after its still: a retained preview,
// a pass before the last, a flash still's first output, or the main frame
// of a request for both frames.
bool StillEntryKept(sTMFrameMeta const& m, sTMFrameMeta const& still, uint32_t info, uint32_t type,
                    bool retainedPreview) {
  unsigned const passes = info & mp::kPassesMask, pass = info >> mp::kIndexShift & 0xF;
  return retainedPreview || (passes && pass != passes - 1) ||
         (m.flash && (m.stillType == 1 || (m.stillType == 2 && m.prevMS)) && !(info & mp::kSecondOutput)) ||
         (type == 0 && m.captureFrameTypeRequest == 2 && still.captureFrameType == 0);
}
}  // namespace

int CTimeMachine::CaptureProcess(Descr_t& d, sFrameDescriptor* e, uint32_t type, unsigned long outChannel) {
  sTMFrameMeta* m = EntryMeta(e);
  if (!m) {
    YOMBLE_ERR(dbgLevel, "%s: ch=%lu: capture entry without metadata released\n", name, d.channel);
    DropEntry(d, e);
    return 1;
  }
  // 1-4. The multi-pass word.
  uint32_t word = 1;
  if (m->flash && m->prevMS) {
    word = d.masterPassFlag ? 0x2001 : 1;
  } else if ((m->brM == 6 || m->brM == 1) && m->bracketWord < 0 && m->visionRequest - 1u > 1u) {
    // The request word less one, unsigned, above 1: any word but the two
    // vision requests (1 and 2), none (0) among them.
    word = 0x3001;
  } else if (m->bracketVariant == 2 && (m->brM == 3 || m->brM == 8)) {
    word = 0x42001;
  } else if (d.captureMode == 1) {
    word = 0x1001;
  }
  if (d.captureMode == 1) word |= mp::kCaptureMode1;
  // 5. The outputs.
  int r = 0;
  bool const inHistory = [&] {
    for (unsigned i = 0; i < d.history.Size(); ++i)
      if (d.history.At(i) == e) return true;
    return false;
  }();
  if (m->flash) {
    bool const second = m->stillType == 1 || (m->stillType == 2 && m->prevMS);
    r = Output(d, e, word, type, outChannel);
    if (r == 0 && second) {
      if (m->stillType == 2) m->chInSync = 1;
      r = Output(d, e, Kind(word, 0) | mp::kSecondOutput, type, outChannel);
    }
  } else if (type == 1) {
    r = Output(d, e, m->sifrEnabled ? Kind(word, 3) : word, 1, outChannel);
  } else if (type == 2) {
    uint8_t const saved = d.retain;
    d.retain = 1;
    r = Output(d, e, word, 0, outChannel);
    d.retain = saved;
    if (r == 0) r = Output(d, e, Kind(word, m->sifrEnabled ? 3 : 0), 1, outChannel);
  } else {
    r = Output(d, e, word, type, outChannel);
  }
  if (r != 0) {
    // The still did not go: an entry outside the history is not kept.
    YOMBLE_ERR(dbgLevel, "%s: ch=%lu frame=%u: still not sent\n", name, d.channel, m->frame);
    bool stillIn = false;
    for (unsigned i = 0; i < d.history.Size(); ++i) stillIn |= d.history.At(i) == e;
    if (e->inUse && !stillIn && !inHistory) ReleaseOneFrame(e);
    return 1;
  }
  return 0;
}

void CTimeMachine::SetMultiPassPerBracket(Descr_t& d, sTMFrameMeta& m, uint32_t* info) {
  sCIspBracketingTuningInfo& t = d.bracketingTuning;
  if (m.visionRequest == 1 || m.visionRequest == 2 || t.count == 0) return;
  unsigned const k = m.bracketNumber;
  if ((m.brM == 15 || m.brM == 16 || m.brM == 17) || m.flash) {
    if (k < t.count && k < kBracketEntries) {
      if (m.bracketWord < 0 && t.Word(k)) *info = Kind(*info, 3);
      if (t.entries[k][45]) *info = Kind(*info, t.entries[k][44] ? 4 : 3);
    } else {
      CLogger::Print("uBracketingCount[%d] smaller total tuning bracketing count[%d]!!!\n", static_cast<int>(k),
                     static_cast<int>(t.count));
    }
  }
  if (k + 1 == t.count) t.count = 0;
}

CBuffer* CTimeMachine::RegenerateHostMeta(Descr_t& d, sTMFrameMeta& still, sTMFrameMeta const& m, CBuffer* from,
                                          bool* failed) {
  CBuffer* hb = fw->PoolExists(d.channel, kPoolHostMeta) ? fw->PoolGet(d.channel, kPoolHostMeta) : nullptr;
  if (!hb) {
    YOMBLE_ERR(dbgLevel, "ch=%d,frame=%d: Host Meta data buffer unavailable!\n", static_cast<int>(m.channelId),
               static_cast<int>(m.frame));
    *failed = true;
    return nullptr;
  }
  bool late = false;
  if (m.afMetaReady && !fw->SignalWait(m.afMetaReady, 2)) {
    late = true;
    YOMBLE_ERR(dbgLevel, "%s: %s: ch %u Timeout (2ms) waiting for AF meta\n", name, "Output",
               static_cast<unsigned>(d.channel));
  }
  uint64_t ds = 0, ss = 0;
  uint8_t* dp = fw->Plane(hb, 0, &ds);
  uint8_t* sp = from ? fw->Plane(from, 0, &ss) : nullptr;
  CTMHostBlock const dst(dp, ds), src(sp, ss);
  GenerateHostMetaData(still, dst, src, d.syncCount, true);
  // The AF section was taken as it stood: the input section says so, in
  // the entry's block and in the still's.
  if (late) {
    if (uint8_t* in = src.Section(kHmInput, kHmInputSize)) in[756] = 1;
    if (uint8_t* in = dst.Section(kHmInput, kHmInputSize)) in[756] = 1;
  }
  return hb;
}

int CTimeMachine::Output(Descr_t& d, sFrameDescriptor* e, uint32_t info, uint32_t type, unsigned long outChannel) {
  sTMFrameMeta* m = EntryMeta(e);
  if (!m) return -1;
  CBuffer* hm = e->slots[kSlotHostMeta];
  // 1.
  if (type >= 3) {
    CLogger::Print("invalid captureFrameType!!!! %d, change to capture main frame\n", static_cast<int>(type));
    type = 0;
  }
  // 2. The still's own metadata.
  CBuffer* sb = nullptr;
  sTMFrameMeta* still = StillMetaCopy(d, e, *m, sb);
  if (!still) return -1;
  // 3. The bracket number and the tuning's pass kind.
  if (d.bracketingTuning.count && (m->flash || m->PB || m->bracketCapture || (d.bktag & 1u << 17)))
    still->bracketNumber = d.bracketIndex++;
  else
    still->bracketNumber = 0;
  SetMultiPassPerBracket(d, *still, &info);
  // 4. Host metadata.
  bool const retainMode = d.retain != 0, trigger = Trigger(*m);
  CBuffer* regen = nullptr;
  if (!StillHostMeta(d, *still, *m, hm, info, type, regen)) {
    Release(sb);
    return -1;
  }
  // 5. The frame type.
  still->captureFrameType = static_cast<uint8_t>(type);
  if (type == 1 && !m->sifrEnabled) {
    YOMBLE_WRN(dbgLevel,
               "Request capture frame type is sifr but sifr is off, send the main frame for capture instead\n");
    type = 0;
  }
  // 6. The attached block's still fields.
  CBuffer* att = regen ? regen : hm;
  uint64_t as = 0;
  uint8_t* ap = att ? fw->Plane(att, 0, &as) : nullptr;
  CTMHostBlock const block(ap, as);
  AttachedBlockFill(block, *still, type, d.requestIndex);
  // 7.
  still->frameOrigin = 1;
  still->multiPassInfo = info;
  still->independentProcess = 1;
  // 8. The extra record.
  bool hueMap = false, repLtm = false;
  sFrameExtraInfo x = StillExtraRecord(d, e, *m, hueMap, repLtm);
  // 9. A bracket's stills keep its first frame's white balance.
  if (repLtm && d.retainedMeta) {
    if (sTMFrameMeta const* first = Meta(d.retainedMeta)) still->colour = first->colour;
    if (uint8_t* awb = block.Section(kHmAwb, kHmAwbSize)) Wr32(awb + 72, 1);
  }
  // 10. The retain flag.
  bool forced = false;
  bool const retainFlag = StillRetainFlag(*m, *still, d.retain != 0, forced);
  if (retainFlag) x.flags |= kFlagRetain;
  // 11.
  if (dbgLevel >= kDbgLevelError)
    CLogger::Print("TM Output: frame=%d ch=%ld retain %d repLTMBuf %d tag 0x%x %x HM %d FT %d sifr %d %d %d %d mask %x\n",
                   static_cast<int>(m->frame), static_cast<long>(d.channel), retainFlag ? 1 : 0, repLtm ? 1 : 0,
                   static_cast<unsigned>(d.bktag), static_cast<unsigned>(still->syncTag & 0xFFFFFF), hueMap ? 1 : 0,
                   static_cast<int>(type), static_cast<int>(m->sifrEnabled), static_cast<int>(still->hrOn),
                   static_cast<int>(still->bracketNumber), static_cast<int>(m->brM),
                   static_cast<unsigned>(stillCaptureMask));
  // 12. The message.
  int const r = StillPost(d, e, *m, sb, att, type, outChannel, x);
  // 13. The end of a still.
  StillEnd(d, *m, forced);
  // 14. Releases: the still's own references always (whether the entry
  // stays is read from the still's record before it goes back).
  bool const kept = StillEntryKept(*m, *still, info, type, retainMode && !trigger);
  Release(sb);
  Release(regen);
  if (!kept) DropEntry(d, e);
  return r;
}

sTMFrameMeta* CTimeMachine::StillMetaCopy(Descr_t& d, sFrameDescriptor* e, sTMFrameMeta const& m, CBuffer*& sb) {
  sb = fw->PoolExists(d.channel, kPoolStillMeta) ? fw->PoolGet(d.channel, kPoolStillMeta) : nullptr;
  sTMFrameMeta* still = Meta(sb);
  if (!still) {
    YOMBLE_ERR(dbgLevel, "ch=%d,frame=%d Meta data buffer unavailable!\n", static_cast<int>(m.channelId),
               static_cast<int>(m.frame));
    Release(sb);
    return nullptr;
  }
  uint64_t ss = 0, ds = 0;
  uint8_t const* sp = fw->Plane(e->slots[kSlotMeta], 0, &ss);
  uint8_t* dp = fw->Plane(sb, 0, &ds);
  std::memmove(dp, sp, ss < ds ? ss : ds);
  return still;
}

bool CTimeMachine::StillHostMeta(Descr_t& d, sTMFrameMeta& still, sTMFrameMeta const& m, CBuffer* hm, uint32_t info,
                                 uint32_t type, CBuffer*& regen) {
  bool const retainMode = d.retain != 0, trigger = Trigger(m);
  bool failed = false;
  if (retainMode && !m.flash && !m.PB && !m.bracketCapture) {
    still.chInSync = static_cast<uint8_t>(d.syncCount);
    still.syncTag = SyncTagWithCount(still.syncTag, d.syncCount);
  }
  if (m.flash) {
    d.requestIndex = 255;
    still.hrOn = 0;
    if (info & mp::kSecondOutput) {
      still.hostMetaRegen = 1;
      still.independentProcess = 1;
      regen = RegenerateHostMeta(d, still, m, hm, &failed);
    } else {
      still.hostMetaRegen = 0;
    }
  } else if (m.PB || m.bracketCapture) {
    d.requestIndex = 255;
  }
  if (!failed && !regen && retainMode && (!trigger || (type == 0 && m.captureFrameTypeRequest == 2)))
    regen = RegenerateHostMeta(d, still, m, hm, &failed);
  return !failed;
}

sFrameExtraInfo CTimeMachine::StillExtraRecord(Descr_t& d, sFrameDescriptor* e, sTMFrameMeta const& m, bool& hueMap,
                                               bool& repLtm) {
  sFrameExtraInfo x{};
  x.frame = m.frame;
  x.second = uint32_t{m.words[0]} | uint32_t{m.words[1]} << 16;
  x.registerBank = NextRegisterBank(d);
  x.captureMode = static_cast<uint8_t>(d.captureMode);
  x.channelMask = static_cast<uint8_t>(reportedMask);
  x.flowType = m.PB && d.bracketingTuning.last == 1 ? 0 : 2;
  hueMap = !m.bracketCapture && !m.PB && e->slots[kSlotHueMap];
  repLtm = m.bracketCapture || m.PB ? (d.bktag >> 17 & 1) != 0 : m.bracketFrame != 0;
  x.flags = static_cast<uint8_t>((hueMap ? kFlagHueMap : kFlagNoHueMap) | (repLtm ? kFlagRepLtm : 0));
  return x;
}

int CTimeMachine::StillPost(Descr_t& d, sFrameDescriptor* e, sTMFrameMeta const& m, CBuffer* sb, CBuffer* att,
                            uint32_t type, unsigned long outChannel, sFrameExtraInfo const& x) {
  if (!att)
    CLogger::Print("ch=%zu,frame=%d:hostMeta buf unavailable for still capture.\n", static_cast<size_t>(d.channel),
                   static_cast<int>(m.frame));
  CBuffer* o[kFrameSlots] = {type ? e->slots[kSlotSifr] : e->slots[kSlotImage],
                             sb,
                             att,
                             e->slots[3],
                             e->slots[4],
                             e->slots[5],
                             e->slots[kSlotImage],
                             e->slots[7],
                             d.retainedLTM,
                             e->slots[9]};
  return fw->Post(outChannel, kOutFrame, kFrameSlots, o, sizeof x, &x) ? 0 : 1;
}

void CTimeMachine::StillEnd(Descr_t& d, sTMFrameMeta const& m, bool forced) {
  if (m.bracketCapture && m.bracketLast) {
    if (d.bktag & 1u << 16) {
      Release(d.retainedLTM);
      Release(d.retainedMeta);
      d.bktag = 0;
      d.retain = 0;
    }
    stillCaptureMask &= ~(1u << d.channel);
    d.bracketIndex = 0;
  } else if (m.flash && !forced) {
    stillCaptureMask &= ~(1u << d.channel);
    d.bracketIndex = 0;
  }
  if (!stillCaptureMask) reportedMask = 0;
}
