// The frame history of synchronised cameras: frames matched by sync tag,
// sets stored in step, previews and group stills on the master channel,
// the master's white balance on the slaves, depth pairs.
#include "camera/time_machine_quib.h"

#include <cstring>

#include "camera/tm_host_meta.h"
#include "yomble/dbg_level.h"
#include "yomble/logger.h"

using namespace timemachine;

namespace {
// Any one of these makes the master's frame a capture for its whole set; StillDecide asks this of
// the master alone.
bool Trigger(sTMFrameMeta const& m) { return m.flash || m.bracketCapture || m.PB || m.icStillRequest; }
// The record of kCmdMultiCamSessions, copied byte for byte from the command, so order and sizes
// are fixed: create at 0, groups at 1 to 4, n at 8, masks at 12, 24 bytes in all. A group value of
// 255 means not synchronised.
struct sGroupArgs {
  uint8_t create;
  uint8_t groups[4];
  uint8_t reserved[3];
  uint32_t n;
  uint32_t masks[3];
};
}  // namespace

CTimeMachineQuib::CTimeMachineQuib(char const* name_, unsigned long channels_, unsigned long maxDepth_,
                                   unsigned long syncDepth_, ITMFramework* fw_)
    : CTimeMachine(name_, channels_, maxDepth_, fw_), syncDepth(syncDepth_ > kMaxSyncDepth ? kMaxSyncDepth : syncDepth_) {
  // Covers all kChannels records, not just the channels in use, so that no record is left without
  // defaults.
  for (unsigned long ch = 0; ch < kChannels; ++ch) SlaveAwbDefaults(records[ch].slaveAwb);
}

// Entries held for a capture may have been taken out of their histories by SetStore or
// GetSlaveFrame, so they are released here one by one, as are the entries still waiting in the
// sync queues.
CTimeMachineQuib::~CTimeMachineQuib() {
  for (unsigned long ch = 0; ch < channels; ++ch) {
    SyncQueueFlush(ch);
    if (heldFrame[ch]) ReleaseOneFrame(heldFrame[ch]);
  }
  if (captureEntry && captureEntry->inUse) ReleaseOneFrame(captureEntry);
}

// Resets everything but the valid mark and the two words, which are saved first because the
// assignment below clears the whole record.
void CTimeMachineQuib::SlaveAwbDefaults(sSlaveCameraAWBParam& p) {
  uint8_t const valid = p.valid;
  uint32_t const words[2] = {p.words[0], p.words[1]};
  p = sSlaveCameraAWBParam{};
  p.calGain[0] = p.calGain[1] = 16384;
  p.colourTemperature = 4000;
  uint32_t const gains[3] = {7611, 4096, 9183};
  std::memcpy(p.wbGains, gains, sizeof gains);
  std::memcpy(p.calGains, gains, sizeof gains);
  int32_t const ccm[9] = {6876, -2423, -357, -1144, 6600, -1361, 189, -3088, 6996};
  std::memcpy(p.ccm, ccm, sizeof ccm);
  p.floats[0] = p.floats[1] = 15.5f;
  p.valid = valid;
  p.words[0] = words[0];
  p.words[1] = words[1];
}

void CTimeMachineQuib::ParamReset(unsigned long ch) {
  CTimeMachine::ParamReset(ch);
  if (ch < kChannels) SlaveAwbDefaults(records[ch].slaveAwb);
}

unsigned CTimeMachineQuib::SyncEntriesFree() const {
  unsigned n = 0;
  for (unsigned i = 0; i < channels * syncDepth; ++i) n += !syncPool[i].d.inUse;
  return n;
}

// Finds the first free entry of the pool and resets it completely, so no slot or tag of its last
// frame survives. Returns null when all are in use, and SyncEntryFill then drops the frame.
CTimeMachineQuib::sMSFrameDescriptor* CTimeMachineQuib::SyncEntryTake() {
  unsigned const limit = static_cast<unsigned>(channels * syncDepth);
  for (unsigned i = 0; i < limit && i < kChannels * kMaxSyncDepth; ++i)
    if (!syncPool[i].d.inUse) {
      syncPool[i] = sMSFrameDescriptor{};
      syncPool[i].d.inUse = true;
      syncPool[i].d.type = 1;
      return &syncPool[i];
    }
  return nullptr;
}

// Null is accepted. The entry goes back to the pool through the release of its embedded
// descriptor, whose inUse flag is what SyncEntryTake looks at.
void CTimeMachineQuib::SyncEntryDrop(sMSFrameDescriptor* e) {
  if (e) ReleaseOneFrame(&e->d);
}

void CTimeMachineQuib::SyncQueueFlush(unsigned long ch) {
  sMSFrameDescriptor* e = nullptr;
  while (records[ch].syncQueue.Pop(&e)) SyncEntryDrop(e);
}

// Mask bits at or above the channel count are ignored, since the loop ends with the channels in
// use.
void CTimeMachineQuib::GroupFlush(uint32_t mask) {
  for (unsigned long c = 0; c < channels; ++c)
    if (mask >> c & 1) FlushTimeMachine(descr[c]);
}

// The channel must be in a group and the mask may name only started members; zero passes too. With
// started channels 0 and 1 (0x3), mask 0x2 is valid and 0x4 is not.
bool CTimeMachineQuib::MaskValid(unsigned long ch, uint32_t mask) const {
  uint8_t const g = ChannelGroup(ch);
  return g < kGroups && (mask == 0 || (mask & ~groups[g].startedMask) == 0);
}

// --- White balance of slaves ----------------------------------------------------------------

void CTimeMachineQuib::SlaveAWBProcess(sTMFrameMeta& m) {
  if (m.channelId >= channels) return;
  sChSyncRecord const& r = records[m.channelId];
  // The source channel keeps its own white balance once that was computed at or after the frame
  // where it became the source. With statMSSince 120, an ownAwbFrame of 118 still gets the slave
  // values, and 120 does not. forceSlaveAwb overrides this.
  if (m.statMS && r.statMSSince <= m.ownAwbFrame && !m.forceSlaveAwb) {
    m.slaveAwbApplied = 0;
    return;
  }
  sSlaveCameraAWBParam const& p = r.slaveAwb;
  sTMColour& c = m.colour;
  c.colourTemperature = p.colourTemperature;
  auto const u16 = [](uint32_t v) { return static_cast<uint16_t>(v); };
  // Three gains spread over four places, with the middle one used twice; that is why B is read
  // from index 3 below.
  uint16_t const a[4] = {u16(p.wbGains[0]), u16(p.wbGains[1]), u16(p.wbGains[1]), u16(p.wbGains[2])};
  uint16_t const w[4] = {u16(p.calGains[0]), u16(p.calGains[1]), u16(p.calGains[1]), u16(p.calGains[2])};
  std::memcpy(c.levelsA, a, sizeof a);
  std::memcpy(c.wbGains, w, sizeof w);
  for (unsigned i = 0; i < 9; ++i) c.ccm[i] = static_cast<int16_t>(p.ccm[i]);
  c.gainPair[0] = p.calGain[0];
  c.gainPair[1] = p.calGain[1];
  uint32_t const R = w[0], G = w[1], B = w[3];
  uint32_t const hi = R > G ? (R > B ? R : B) : (G > B ? G : B), lo = R < G ? (R < B ? R : B) : (G < B ? G : B);
  // The largest gain over the smallest, scaled by 4096, or 0 if a gain is zero. The defaults 7611,
  // 4096, 9183 give 9183, and levelsB becomes 3394, 1826, 1826, 4096. The zero case also guards
  // the division in levelsB.
  uint32_t const ratio = lo ? hi * 4096 / lo : 0;
  c.matrixGain = static_cast<uint16_t>(ratio);
  for (unsigned i = 0; i < 4; ++i) c.levelsB[i] = static_cast<uint16_t>(ratio ? w[i] * 4096u / ratio : 0);
  // Must come after levelsB is filled, as that is what hrOn frames take as their base gains.
  std::memcpy(c.baseGains, m.hrOn ? c.levelsB : c.wbGains, sizeof c.baseGains);
  m.slaveFloats[0] = p.floats[0];
  m.slaveFloats[1] = p.floats[1];
  m.slaveWord = p.last;
  m.slaveAwbApplied = 1;
}

// --- Routing -------------------------------------------------------------------------------

void CTimeMachineQuib::BufferProcessor(uint64_t in, unsigned long count, CBuffer* const* buffers, uint64_t extraLength,
                                       void const* extra) {
  // The input number holds both channel and pin: the quotient is the channel, the remainder tells
  // which of its inputs this is. The metadata is read from buffers[1], hence the check for more
  // than one buffer.
  unsigned long const ch = static_cast<unsigned long>(in / kInPins);
  bool const frame = in % kInPins == kInFrame && ch < channels;
  sTMFrameMeta* m = frame && buffers && count > 1 ? Meta(buffers[1]) : nullptr;
  // The capture's values (channel, preview-master mark) first: the sync set
  // reads them before the base's frame path would take them.
  if (m) CaptureValuesTake(*CTimeMachine::Record(buffers[1]), *m);
  // Whatever cannot take part in a set goes to the base unchanged: sync off, another input, a
  // channel without a group, a bypass mark, or an extra block too short for sFrameExtraInfo.
  if (!syncDepth || !syncEnable || !frame || channelGroup[ch] == 255 || !m || m->syncBypass ||
      extraLength < sizeof(sFrameExtraInfo) || !extra) {
    CTimeMachine::BufferProcessor(in, count, buffers, extraLength, extra);
    return;
  }
  if (m->channelId != ch) {
    // The tables are indexed by the frame's channel: it must be its input's.
    YOMBLE_ERR(dbgLevel, "%s: ch=%lu: frame of channel %u refused for the sync set\n", name, ch,
               static_cast<unsigned>(m->channelId));
    // The frame goes on with the corrected channel; it is not dropped.
    m->channelId = static_cast<uint8_t>(ch);
  }
  // 2. The master follows the frames that say so.
  uint8_t const g = channelGroup[ch];
  // masterChanged stays set until a complete set has been processed, so MasterSlaveProcess can
  // flush the group's histories before it stores the new master's first set.
  if (m->prevMS && m->chInSync >= 2 && groups[g].master != ch) {
    groups[g].master = static_cast<uint8_t>(ch);
    groups[g].masterChanged = 1;
  }
  m->masterChannel = m->prevMS ? static_cast<uint8_t>(ch) : groups[g].master;
  // 3. The white-balance source's latch.
  sChSyncRecord& r = records[ch];
  // Only a change is recorded, so statMSSince keeps the frame at which the channel became the
  // source, and SlaveAWBProcess can compare against it.
  if (m->statMS != r.statMSLatched) {
    r.statMSLatched = m->statMS;
    if (m->statMS) r.statMSSince = m->frame;
  }
  // 4-5.
  descr[ch].syncCount = m->chInSync;
  // With fewer than two started channels no partner can arrive, so the frame takes the single path
  // below instead of waiting in a queue.
  if (m->chInSync >= 2 && startedCount >= 2) {
    CBuffer* b[kMsgBuffers] = {};
    if (count > kMsgBuffers) count = kMsgBuffers;
    for (unsigned long i = 0; i < count; ++i) b[i] = buffers[i];
    // The extra length is cut to kExtraMax because SyncEntryFill copies that many bytes into the
    // entry. The references released below came with the call; the sync entry retains its own.
    MasterSlaveProcess(ch, in, count, b, extraLength > kExtraMax ? kExtraMax : extraLength, extra, *m);
    for (auto& buffer : b) Release(buffer);
    return;
  }
  // On the single path only channels 0 and 1 get slave white balance here. Members of a set get it
  // in SendOneFrInSyncGroup.
  if (ch == 0 || ch == 1) SlaveAWBProcess(*m);
  CTimeMachine::BufferProcessor(in, count, buffers, extraLength, extra);
}

// Runs for every synchronised frame, but only the one that completes its set gets past the
// gathering; earlier ones wait in their queue. From SetRoles on, the master's entry is always
// filled.
void CTimeMachineQuib::MasterSlaveProcess(unsigned long ch, uint64_t in, unsigned long n, CBuffer** b,
                                          uint64_t extraLength, void const* extra, sTMFrameMeta& m) {
  // 2. The frame's own sync entry.
  sMSFrameDescriptor* e = SyncEntryFill(ch, in, n, b, extraLength, extra, m);
  if (!e) return;
  // 1. Its partners in the other channels' queues.
  sSetMember set[kChannels];
  // 3. An incomplete set waits; the channel keeps at most maxPending.
  if (!SetGather(ch, m, set)) {
    SetWait(ch, e, set);
    return;
  }
  // Set only now: were the frame's own entry in the set before the gathering failed, SetWait would
  // queue it twice.
  set[ch].entry = e;
  // 4. The set's master, white-balance source and slave modes.
  int awbSource = -1;
  unsigned long const M = SetRoles(ch, set, awbSource);
  // 5. Words the set shares, the master's pair table, sync counts.
  SharedWordsWrite(set, M, awbSource);
  // 6. A new master starts the group's histories afresh.
  uint8_t const g = channelGroup[M];
  // Has to precede the storing, or the flush would take the new master's first frames with it.
  if (g < kGroups && groups[g].masterChanged) GroupFlush(groups[g].configuredMask);
  // 7. The still decision.
  bool capture = false;
  // When false, nothing goes into the histories, but the set is still marked and sent.
  bool const store = StillDecide(set, M, capture);
  // 8. Storing.
  if (store) SetStore(set, M, capture);
  // 9. The AWB source's blocks for its partners.
  if (awbSource >= 0) SlaveAwbShare(set, static_cast<unsigned long>(awbSource));
  // 10. Previews and stills.
  PreviewsMark(set, M, capture);
  // 11. Depth pairs and the sync words of the host metadata.
  SyncWordsWrite(set, M);
  // 12. A captured set keeps the slaves the capture asks for.
  if (!set[M].entry->preview) CaptureSlavesKeep(set, M);
  // 13. Sending.
  SetSend(set, M, capture);
  // Cleared only once a set is complete; a frame that is left waiting returns earlier and leaves
  // the flag for the set to come.
  if (g < kGroups) groups[g].masterChanged = 0;
  SetRelease(set);
}

// Makes the entry that stands for this frame while it waits. It holds its own reference on each
// buffer, so the caller may release its references whatever becomes of the set. Returns null if
// the pool is empty.
CTimeMachineQuib::sMSFrameDescriptor* CTimeMachineQuib::SyncEntryFill(unsigned long ch, uint64_t in, unsigned long n,
                                                                      CBuffer** b, uint64_t extraLength,
                                                                      void const* extra, sTMFrameMeta const& m) {
  sMSFrameDescriptor* e = SyncEntryTake();
  if (!e) {
    YOMBLE_ERR(dbgLevel, "%s: ch=%lu: no sync entry left, frame %u dropped\n", name, ch, m.frame);
    return nullptr;
  }
  e->d.id = in;
  e->d.count = kFrameSlots;
  // With fewer buffers than slots the remaining slots stay null, as SyncEntryTake cleared them.
  for (unsigned i = 0; i < kFrameSlots && i < n; ++i) {
    e->d.slots[i] = b[i];
    Retain(b[i]);
  }
  e->d.extraLength = extraLength;
  // The caller has already limited extraLength to kExtraMax; this copy does not check it again.
  std::memcpy(e->d.extra, extra, extraLength);
  e->syncTag = m.syncTag;
  HueMapRenew(descr[ch], m, b);
  return e;
}

// Looks for one waiting frame with the same tag in each other channel, until chInSync - 1 partners
// are found. Only the low 24 bits of the tag are compared. Partners leave their queues here, so on
// false the caller must hand the set to SetWait, which puts them back.
bool CTimeMachineQuib::SetGather(unsigned long ch, sTMFrameMeta const& m, sSetMember* set) {
  uint32_t const tag = m.syncTag & 0xFFFFFF;
  int need = m.chInSync - 1;
  // The scan ends with the last partner found: a duplicate in the frame's
  // own queue is seen only while partners are still looked for.
  for (unsigned long c = 0; c < channels && need > 0; ++c) {
    auto& q = records[c].syncQueue;
    if (c == ch) {
      for (unsigned k = 0; k < q.Size(); ++k)
        if ((q.At(k)->syncTag & 0xFFFFFF) == tag)
          CLogger::Print("ch=%ld, received two frames with the same syncTag=%#x!!!\n", static_cast<long>(ch),
                         static_cast<unsigned>(m.syncTag));
      continue;
    }
    for (unsigned k = 0; k < q.Size(); ++k)
      if ((q.At(k)->syncTag & 0xFFFFFF) == tag) {
        set[c].entry = q.At(k);
        q.RemoveAt(k);
        --need;
        // At most one frame per channel joins; further matches stay queued.
        break;
      }
  }
  return need <= 0;
}

void CTimeMachineQuib::SetWait(unsigned long ch, sMSFrameDescriptor* e, sSetMember const* set) {
  auto& q = records[ch].syncQueue;
  // Makes room by dropping the channel's oldest waiting frames, so a partner that never comes
  // cannot hold entries of the pool for good.
  while (q.Size() >= maxPending || q.Full()) {
    sMSFrameDescriptor* old = nullptr;
    q.Pop(&old);
    SyncEntryDrop(old);
  }
  q.Push(e);
  // The partners found go back to their queues.
  for (unsigned long c = 0; c < channels; ++c)
    if (set[c].entry) records[c].syncQueue.Push(set[c].entry);
}

// Goes through the members in channel order, and the last one with prevMS becomes master, likewise
// statMS for the white-balance source. With no prevMS in the set, the channel whose frame
// completed it is master; with no statMS, awbSource stays -1.
unsigned long CTimeMachineQuib::SetRoles(unsigned long ch, sSetMember const* set, int& awbSource) {
  int master = -1;
  for (unsigned long c = 0; c < channels; ++c) {
    sTMFrameMeta* sm = SetMeta(set[c]);
    if (!sm) continue;
    if (sm->statMS) awbSource = static_cast<int>(c);
    if (sm->prevMS) master = static_cast<int>(c);
    sTMSlaveProcConfig const& pc = sm->slaveProcConfig;
    if (pc.present) {
      // The master's history is on even if its config does not ask for storing.
      descr[c].historyEnable = pc.storeInHistory || sm->prevMS;
      // The table may hold records for several channels; a channel takes only the one that names
      // it, and at most four are read.
      for (unsigned k = 0; k < pc.count && k < 4; ++k)
        if (pc.records[k].channel == c) descr[c].slaveCamProcMode = pc.records[k].mode;
    }
  }
  return master < 0 ? ch : static_cast<unsigned long>(master);
}

// A missing entry, a missing buffer or no plane gives a block with no base, so callers need not
// test for it before they ask for sections.
CTMHostBlock CTimeMachineQuib::SetHostBlock(sSetMember const& s) const {
  uint64_t size = 0;
  CBuffer* hb = s.entry ? s.entry->d.slots[kSlotHostMeta] : nullptr;
  uint8_t* p = hb ? fw->Plane(hb, 0, &size) : nullptr;
  return CTMHostBlock(p, size);
}

// S counts the members that are processed together: the master and the slaves with mode 0, leaving
// out channels 2 and 3. With 0, 1 and 4 in the set, master 0 and only channel 4 in a slave mode, S
// is 2: channels 0 and 1 get 2, channel 4 gets 1.
void CTimeMachineQuib::SharedWordsWrite(sSetMember const* set, unsigned long M, int awbSource) {
  uint32_t S = 0;
  for (unsigned long c = 0; c < channels; ++c)
    if (set[c].entry && c != 2 && c != 3 && (c == M || descr[c].slaveCamProcMode == 0)) ++S;
  sTMFrameMeta const& MM = *SetMeta(set[M]);
  CTMHostBlock const MH = SetHostBlock(set[M]);
  for (unsigned long c = 0; c < channels; ++c) {
    sTMFrameMeta* sm = SetMeta(set[c]);
    if (!sm) continue;
    sm->masterChannel = static_cast<uint8_t>(M);
    // The partners take one AE word and one AWB word from the white-balance source's block; the
    // source itself is left out, and without a source nothing is copied.
    if (awbSource >= 0 && c != static_cast<unsigned long>(awbSource)) {
      CTMHostBlock const src = SetHostBlock(set[awbSource]), dst = SetHostBlock(set[c]);
      uint8_t const* sae = src.Section(kHmAe, kHmAeSize);
      uint8_t* dae = dst.Section(kHmAe, kHmAeSize);
      if (sae && dae) Wr32(dae + 1680, Rd32(sae + 1680));
      uint8_t const* sawb = src.Section(kHmAwb, kHmAwbSize);
      uint8_t* dawb = dst.Section(kHmAwb, kHmAwbSize);
      if (sawb && dawb) Wr32(dawb + 72, Rd32(sawb + 72));
    }
    if (c != M && set[c].entry->d.slots[kSlotHostMeta] && sm->visionRequest == 1) {
      PairRecordAdd(MH, SetHostBlock(set[c]), M, c);
      sm->pairedVisionTag = MM.visionTag;
    }
    if (c != 2 && c != 3) descr[c].syncCount = c != M && descr[c].slaveCamProcMode ? 1 : S;
  }
}

// Appends to the master's pair table, which holds three records of 404 bytes followed by their
// count at 3 x 404 = 1,212. Record k = 2 therefore starts at 808 and ends right at the count.
void CTimeMachineQuib::PairRecordAdd(CTMHostBlock const& masterBlock, CTMHostBlock const& slave, unsigned long M,
                                     unsigned long c) {
  uint8_t* pairs = masterBlock.Section(kHmPairs, kHmPairsSize);
  if (!pairs || !slave.Base()) return;
  uint32_t const k = Rd32(pairs + 1212);
  // Room for three records: a fourth is not written.
  if (k < 3) {
    if (uint8_t const* side = slave.Section(kHmSideBand, 116)) {
      uint8_t* rec = pairs + 404 * k;
      Wr16(rec + 0, 1);
      Wr16(rec + 398, 3);
      Wr16(rec + 136, Rd16(side + 28));
    }
    Wr32(pairs + 1212, k + 1);
  } else {
    YOMBLE_WRN(dbgLevel, "%s: pair table of ch %lu full, ch %lu not recorded\n", name, M, c);
  }
}

// Returns whether the set may be stored, and sets capture if the master asks for a still. Capture
// is only ever raised here, so the caller starts with false.
bool CTimeMachineQuib::StillDecide(sSetMember const* set, unsigned long M, bool& capture) {
  sTMFrameMeta const& MM = *SetMeta(set[M]);
  // A frame of origin 5 without a still request is not stored. If the master keeps no depth but
  // still has entries, the members' histories are emptied at this point.
  if (MM.frameOrigin == 5 && !MM.icStillRequest) {
    if (descr[M].depth == 0 && !descr[M].history.Empty())
      for (unsigned long c = 0; c < channels; ++c)
        if (set[c].entry) FlushTimeMachine(descr[c]);
    return false;
  }
  if (Trigger(MM)) {
    capture = true;
    for (unsigned long c = 0; c < channels; ++c) {
      if (!set[c].entry) continue;
      Descr_t& d = descr[c];
      // Older frames go before the set is stored; otherwise SendOneFrInSyncGroup, which takes
      // history entry 0 on a channel that does not retain, could send an older one.
      if (!d.retain) FlushTimeMachine(d);
      // A capture lifts a suspended queue, except one that kCmdSuspend holds, since that command
      // sets both flags.
      if (d.queueSuspended && !d.queueSuspendHeld) d.queueSuspended = 0;
    }
  }
  return true;
}

// Passes the entry's own buffers to the history. What the put pushes out and what it stored come
// back in the member, for the sending steps and SetRelease to use up.
int CTimeMachineQuib::SetMemberPut(sSetMember& s, unsigned long c, bool noReplace, bool capture) {
  return PutFrameInTimeMachine(descr[c], s.entry->d.id, kFrameSlots, s.entry->d.slots, s.entry->d.extraLength,
                               s.entry->d.extra, &s.evictedImage, &s.evictedHostMeta, &s.stored, noReplace, !capture);
}

void CTimeMachineQuib::SetStore(sSetMember* set, unsigned long M, bool capture) {
  // State 2 means that a capture found no set in the history and waits for the next complete one,
  // which is this set.
  if (multiCapState == 2) {
    for (unsigned long c = 0; c < channels; ++c) {
      if (!set[c].entry) continue;
      FlushTimeMachine(descr[c]);
      SetMemberPut(set[c], c, true, capture);
      // The stored entry is the capture's.
      sFrameDescriptor* held = set[c].stored;
      // Out of the history, so a later flush cannot release an entry that the capture still holds.
      if (held)
        for (unsigned i = 0; i < descr[c].history.Size(); ++i)
          if (descr[c].history.At(i) == held) descr[c].history.RemoveAt(i);
      if (heldFrame[c] && heldFrame[c] != held) ReleaseOneFrame(heldFrame[c]);
      heldFrame[c] = held;
      set[c].stored = nullptr;
    }
    // The master's entry moves to captureEntry, which OutputMultiCap falls back to when no held
    // frame stands for the master.
    captureEntry = heldFrame[M];
    heldFrame[M] = nullptr;
    // Event 1 moves the state from 2 to 3, so the stills are output within this call.
    MultiCapEvent(1);
  } else if (SetMemberPut(set[M], M, false, capture) == 1) {
    // Slaves are stored only after the master's put returned 1, which keeps the histories in step.
    // A capture stores them even where their history is off.
    for (unsigned long c = 0; c < channels; ++c)
      if (set[c].entry && c != M && (descr[c].historyEnable || capture)) SetMemberPut(set[c], c, true, capture);
  }
}

// The values stay in the channel's record until replaced or reset, so they serve later frames too.
// As this runs before the sending, the set's own slaves already use them. Table entries not marked
// valid leave the record alone.
void CTimeMachineQuib::SlaveAwbShare(sSetMember const* set, unsigned long awbSource) {
  sTMFrameMeta const* src = SetMeta(set[awbSource]);
  for (unsigned long c = 0; c < channels; ++c)
    if (c != awbSource && src->slaveAwbTable[c].valid) records[c].slaveAwb = src->slaveAwbTable[c];
}

// The master is a preview unless the set is a capture. A slave follows the master only with
// aeMulti or fmulti, otherwise it stays a preview: in a capture such a slave makes the set differ.
void CTimeMachineQuib::PreviewsMark(sSetMember* set, unsigned long M, bool capture) {
  bool differs = false;
  set[M].entry->preview = !capture;
  for (unsigned long c = 0; c < channels; ++c) {
    sTMFrameMeta* sm = SetMeta(set[c]);
    if (!sm || c == M) continue;
    set[c].entry->preview = sm->aeMulti || sm->fmulti ? !capture : 1;
    differs |= set[c].entry->preview != set[M].entry->preview;
  }
  // Members that go different ways are processed each on its own.
  if (differs)
    for (unsigned long c = 0; c < channels; ++c)
      if (sTMFrameMeta* sm = SetMeta(set[c])) {
        sm->chInSync = 1;
        sm->independentProcess = 1;
        descr[c].syncCount = 1;
      }
}

// Must run after PreviewsMark, because both the sync counts and the preview marks decide what is
// written.
void CTimeMachineQuib::SyncWordsWrite(sSetMember* set, unsigned long M) {
  if (descr[M].pdeEnable && M != 2) {
    AssignPairedChannelsForPDE(set, M);
    return;
  }
  for (unsigned long c = 0; c < channels; ++c) {
    sTMFrameMeta* sm = SetMeta(set[c]);
    if (!sm) continue;
    uint8_t* inSec = SetHostBlock(set[c]).Section(kHmInput, kHmInputSize);
    if (M != 2) {
      sm->independentProcess = 1;
      if (inSec) Wr32(inSec + 504, SyncTagWithCount(sm->syncTag, descr[c].syncCount));
    } else if (inSec) {
      // With master 2 the count is not rebuilt: bits 24 to 27 stay as the block has them, and the
      // rest comes from the tag. Block word 0x03000010 with tag 0x00000011 gives 0x03000011.
      Wr32(inSec + 504, (Rd32(inSec + 504) & 0x0F000000u) | (sm->syncTag & ~0x0F000000u));
    }
  }
}

void CTimeMachineQuib::CaptureSlavesKeep(sSetMember* set, unsigned long M) {
  for (unsigned long c = 0; c < channels; ++c) {
    sTMFrameMeta* sm = SetMeta(set[c]);
    if (!sm || c == M) continue;
    // A zero mask allows every channel. A slave is left out of the capture if the mask does not
    // name it or if it has neither aeMulti nor fmulti.
    if ((stillCaptureMask && !(stillCaptureMask >> c & 1)) || !(sm->aeMulti || sm->fmulti)) {
      Release(set[c].evictedImage);
      Release(set[c].evictedHostMeta);
      if (set[c].stored) DropEntry(descr[c], set[c].stored);
      SyncEntryDrop(set[c].entry);
      // Emptying the member makes the sending steps and SetRelease pass over it, so nothing it
      // held is released a second time.
      set[c] = sSetMember{};
    }
  }
  for (unsigned long c = 0; c < channels; ++c) {
    sTMFrameMeta* sm = SetMeta(set[c]);
    if (!sm) continue;
    if (!descr[M].slavesFirst)
      CLogger::Print("TM: Prepare sending still frame from ch %zu. masterCh %u, BitMask 0x%x, aeMulti %u, fmulti %u\n",
                     static_cast<size_t>(c), static_cast<unsigned>(M), static_cast<unsigned>(stillCaptureMask),
                     static_cast<unsigned>(sm->aeMulti), static_cast<unsigned>(sm->fmulti));
    else
      sm->independentProcess = !set[c].entry->preview;
  }
}

// Type requests other than 2 take one pass. For type 2 the set is sent twice, first as type 0 and
// then as type 1, from the same stored entries.
void CTimeMachineQuib::SetSend(sSetMember* set, unsigned long M, bool capture) {
  uint32_t const type = SetMeta(set[M])->captureFrameTypeRequest;
  bool const masterFirst = !descr[M].slavesFirst;
  if (type != 2) {
    SendInOrder(set, M, masterFirst, descr[M].retain, type, capture);
    return;
  }
  // Type 2: the master's frame kept first, then every channel's own way.
  uint8_t own[kChannels];
  // The first pass sets retain to 1 on the master and on each slave it sends, so that the entries
  // outlive it. The channels' own values are saved here and put back before the second pass.
  for (unsigned long c = 0; c < channels; ++c) own[c] = descr[c].retain;
  descr[M].retain = 1;
  SendInOrder(set, M, masterFirst, 1, 0, capture);
  for (unsigned long c = 0; c < channels; ++c) descr[c].retain = own[c];
  // The -1 leaves each channel's restored retain value alone, so this pass uses up the entries
  // where the channel does not retain.
  SendInOrder(set, M, masterFirst, -1, 1, capture);
}

void CTimeMachineQuib::SetRelease(sSetMember* set) {
  // Whatever a pass kept and no later pass took goes back.
  for (unsigned long c = 0; c < channels; ++c) {
    Release(set[c].evictedImage);
    Release(set[c].evictedHostMeta);
    // An entry that is still in its history belongs to the history and must stay; only one that is
    // held nowhere else is released.
    if (set[c].stored && set[c].stored->inUse) {
      bool inHistory = false;
      for (unsigned i = 0; i < descr[c].history.Size(); ++i) inHistory |= descr[c].history.At(i) == set[c].stored;
      if (!inHistory) ReleaseOneFrame(set[c].stored);
    }
    // A sent entry is already back in the pool, but the set still points to it; inUse tells the
    // two cases apart.
    if (set[c].entry && set[c].entry->d.inUse) SyncEntryDrop(set[c].entry);
  }
}

void CTimeMachineQuib::SendInOrder(sSetMember* set, unsigned long M, bool masterFirst, int retain, uint32_t type,
                                   bool capture) {
  sTMFrameMeta const& MM = *SetMeta(set[M]);
  // Copied out first: when the master goes first, its entry may already be released by the time
  // the slaves need these values.
  uint8_t const flash = MM.flash, stillType = MM.stillType;
  auto master = [&] {
    // The check lets a later pass skip a master whose entry an earlier pass has already released.
    if (set[M].entry && set[M].entry->d.inUse) {
      if (sTMFrameMeta* sm = SetMeta(set[M])) sm->captureFrameType = static_cast<uint8_t>(type);
      SendOneFrInSyncGroup(set[M], M, M, capture, type);
    }
  };
  if (masterFirst) master();
  for (unsigned long c = 0; c < channels; ++c) {
    if (c == M || !set[c].entry || !set[c].entry->d.inUse) continue;
    sTMFrameMeta* sm = SetMeta(set[c]);
    bool const preview = set[c].entry->preview;
    // A type 1 pass sends no previews; in a type 2 request they went out with the first pass.
    if (type == 1 && preview) continue;
    sm->captureFrameType = static_cast<uint8_t>(type);
    if (retain >= 0) descr[c].retain = static_cast<uint8_t>(retain);
    // A preview slave in a slave mode keeps its own flash values and turns hrOn off; every other
    // slave takes over the master's flash and still type.
    if (preview && descr[c].slaveCamProcMode) {
      sm->hrOn = 0;
    } else {
      sm->flash = sm->flash2 = flash;
      sm->stillType = stillType;
    }
    SendOneFrInSyncGroup(set[c], c, M, capture, type);
  }
  if (!masterFirst) master();
}

void CTimeMachineQuib::SendOneFrInSyncGroup(sSetMember& s, unsigned long c, unsigned long M, bool capture,
                                            uint32_t type) {
  sTMFrameMeta* sm = SetMeta(s);
  if (!sm) return;
  // The white balance is applied just before sending, so it uses the values SlaveAwbShare may have
  // stored for this very set, and it follows the hrOn change made in SendInOrder.
  SlaveAWBProcess(*sm);
  Descr_t& d = descr[c];
  bool keepSyncEntry = false;
  if (s.entry->preview) {
    if (type == 1) return;
    OutputPreviewFrame(d, kFrameSlots, s.entry->d.slots, s.entry->d.extraLength, s.entry->d.extra, s.evictedImage,
                       s.evictedHostMeta, M);
    // In a capture this member is only a preview, so the entry stored for it is taken back out and
    // not left for a later still.
    if (capture && s.stored) {
      DropEntry(d, s.stored);
      s.stored = nullptr;
    }
  } else {
    sFrameDescriptor* he = nullptr;
    if (!capture)
      he = d.history.Empty() ? nullptr : d.history.At(0);
    else
      he = d.retain || d.history.Empty() ? s.stored : d.history.At(0);
    // True in the first of the two passes of a type 2 request, while another pass still has to
    // come; entry and sync entry must then survive.
    bool const secondPass = type == 0 && sm->captureFrameTypeRequest == 2;
    if (he) {
      if (!d.retain && !secondPass && he != s.stored)
        for (unsigned i = 0; i < d.history.Size(); ++i)
          if (d.history.At(i) == he) d.history.RemoveAt(i);
      CaptureProcess(d, he, sm->captureFrameType, M);
      // Cleared so that SetRelease does not handle an entry that has been given to CaptureProcess.
      if (he == s.stored && !secondPass) s.stored = nullptr;
    }
    keepSyncEntry = secondPass;
  }
  if (!keepSyncEntry) {
    Release(s.evictedImage);
    Release(s.evictedHostMeta);
    SyncEntryDrop(s.entry);
  }
}

// Sets which members count as a pair, then writes the sync words from the result. Master 1 pairs
// with channel 0, master 0 with channel 4, and master 4 with none. Every other member counts
// alone, and so does the master if its partner is missing.
void CTimeMachineQuib::AssignPairedChannelsForPDE(sSetMember* set, unsigned long M) {
  sTMFrameMeta* mm = SetMeta(set[M]);
  descr[M].syncCount = 1;
  mm->independentProcess = 1;
  auto others = [&](unsigned long except) {
    for (unsigned long c = 0; c < channels; ++c)
      if (c != M && c != except && set[c].entry) {
        descr[c].syncCount = 1;
        SetMeta(set[c])->independentProcess = 1;
      }
  };
  auto pair = [&](unsigned long partner) {
    // channels never exceeds the descriptor table; the bound says so here too.
    bool const present = partner < channels && partner < timemachine::kChannels;
    sTMFrameMeta* pm = present ? SetMeta(set[partner]) : nullptr;
    if (!pm) return;
    // The pair is processed together; a slave-mode partner of a preview
    // counts alone.
    pm->independentProcess = 0;
    mm->independentProcess = 0;
    // Such a partner gets count 1, and the master keeps the 1 it was given at the start; otherwise
    // both get 2.
    if (descr[partner].slaveCamProcMode && set[M].entry->preview) {
      descr[partner].syncCount = 1;
    } else {
      descr[partner].syncCount = 2;
      descr[M].syncCount = 2;
    }
  };
  if (M == 1) {
    pair(0);
    others(0);
  } else if (M == 0) {
    pair(4);
    others(4);
  } else if (M == 4) {
    others(M);
  }
  // The host metadata's sync words, the master's last.
  for (unsigned long k = 0; k <= channels; ++k) {
    // The extra last turn stands for the master, whose normal turn is skipped: with 3 channels and
    // master 1 the order is 0, 2, 1.
    unsigned long const c = k == channels ? M : k;
    if ((k < channels && c == M) || !set[c].entry) continue;
    CBuffer* hb = set[c].entry->d.slots[kSlotHostMeta];
    uint64_t size = 0;
    uint8_t* p = hb ? fw->Plane(hb, 0, &size) : nullptr;
    if (uint8_t* inSec = CTMHostBlock(p, size).Section(kHmInput, kHmInputSize))
      Wr32(inSec + 504, SyncTagWithCount(SetMeta(set[c])->syncTag, descr[c].syncCount));
  }
}

// --- Group stills ----------------------------------------------------------------------------

CTimeMachine::sFrameDescriptor* CTimeMachineQuib::GetSlaveFrame(unsigned long ch, uint32_t tag) {
  // The tag must already be cut to 24 bits, as only the stored side is masked here. If the channel
  // retains, the entry found stays in the history; if not, it leaves it and the caller has to see
  // to its release.
  Descr_t& d = descr[ch];
  for (unsigned i = 0; i < d.history.Size(); ++i) {
    sTMFrameMeta const* m = EntryMeta(d.history.At(i));
    if (!m || (m->syncTag & 0xFFFFFF) != tag) continue;
    sFrameDescriptor* found = d.history.At(i);
    if (!d.retain) {
      // Drops the frames older than the match: found at index 2, entries 0 and 1 are popped and
      // released, and the match, now at index 0, is removed without being released.
      for (unsigned k = 0; k < i; ++k) {
        sFrameDescriptor* old = nullptr;
        d.history.Pop(&old);
        ReleaseOneFrame(old);
      }
      d.history.RemoveAt(0);
    }
    return found;
  }
  // Without a match a channel that does not retain loses its whole history.
  if (!d.retain) FlushTimeMachine(d);
  return nullptr;
}

// Runs the group capture through its states: 0 idle, 1 looking in the histories, 2 waiting for a
// complete set, 3 output. Event 0 starts it, 1 means a set is ready, 2 means none was found, 3
// ends it. Events that the current state does not expect are ignored.
void CTimeMachineQuib::MultiCapEvent(int event) {
  for (;;) {
    int next = -1;
    switch (multiCapState) {
      case 0:
        next = event == 0 ? 1 : -1;
        break;
      case 1:
        next = event == 2 ? 2 : event == 1 ? 3 : -1;
        break;
      case 2:
        next = event == 1 ? 3 : -1;
        break;
      default:
        next = event == 3 ? 0 : -1;
        break;
    }
    if (next < 0) return;
    multiCapState = next;
    if (next == 1) {
      // The result of the search is the next event, so if the set is found, search, output and
      // return to idle all happen within one call.
      event = CheckQueue();
    } else if (next == 3) {
      OutputMultiCap();
      event = 3;
    } else {
      return;
    }
  }
}

// Tries to build the capture's set from the histories. Returns event 1 with the members in
// heldFrame, or event 2 when the capture has to wait for new frames.
int CTimeMachineQuib::CheckQueue() {
  if (captureMaster == 255 || captureMaster >= channels) return 2;
  unsigned long const M = captureMaster;
  for (auto& h : heldFrame) h = nullptr;
  uint8_t const g = channelGroup[M];
  // A master without a group is the only member of its set.
  uint32_t const members = g < kGroups ? groups[g].configuredMask : 1u << M;
  sTMFrameMeta const* m = EntryMeta(captureEntry);
  if (captureEntry && m) {
    descr[M].syncCount = m->chInSync;
    if (m->chInSync >= 2) {
      heldFrame[M] = captureEntry;
      captureEntry = nullptr;
      for (unsigned long c = 0; c < channels; ++c) {
        if (c == M || !(members >> c & 1) || (stillCaptureMask && !(stillCaptureMask >> c & 1))) continue;
        sFrameDescriptor* slave = GetSlaveFrame(c, m->syncTag & 0xFFFFFF);
        if (!slave) {
          YOMBLE_WRN(dbgLevel, "no frame in slave channel %zu\n", static_cast<size_t>(c));
          // The count follows what was really found: a frame with chInSync 3 and one slave missing
          // goes out with count 2.
          if (descr[M].syncCount) --descr[M].syncCount;
          continue;
        }
        heldFrame[c] = slave;
        if (sTMFrameMeta* sm = EntryMeta(slave)) sm->brM = m->brM;
      }
      // A loop of its own, because the master's count is final only after all slaves have been
      // looked for.
      for (unsigned long c = 0; c < channels; ++c)
        if (c != M && heldFrame[c]) descr[c].syncCount = descr[M].syncCount;
      return 1;
    }
    // The frame was not part of a set. If the channel retains, the entry still belongs to the
    // history and must not be dropped.
    if (!descr[M].retain) DropEntry(descr[M], captureEntry);
    captureEntry = nullptr;
  }
  // No set in the history: the capture takes the next complete one.
  GroupFlush(members);
  return 2;
}

void CTimeMachineQuib::OutputMultiCap() {
  unsigned long const M = captureMaster < channels ? captureMaster : 0;
  sFrameDescriptor* master = heldFrame[M];
  if (!master && captureEntry) master = captureEntry;
  // Both references are cleared before anything is processed; from here the local pointer alone
  // stands for the master's entry.
  heldFrame[M] = nullptr;
  captureEntry = nullptr;
  auto run = [&](sFrameDescriptor* e, unsigned long c, uint32_t type) {
    if (!e) return;
    if (sTMFrameMeta* m = EntryMeta(e)) m->captureFrameType = static_cast<uint8_t>(type);
    CaptureProcess(descr[c], e, type, M);
  };
  if (master) {
    sTMFrameMeta const* mm = EntryMeta(master);
    bool const slavesFirst = descr[M].slavesFirst != 0;
    auto all = [&](uint32_t type) {
      if (!slavesFirst) run(master, M, type);
      for (unsigned long c = 0; c < channels; ++c)
        if (c != M) run(heldFrame[c], c, type);
      if (slavesFirst) run(master, M, type);
    };
    // As in SetSend, a type 2 request goes out twice. All channels retain during the first pass so
    // that the entries survive it, then all take the master's setting for the second;
    // FramesProcess has already made it the same across the group.
    if (mm && mm->captureFrameTypeRequest == 2) {
      uint8_t const saved = descr[M].retain;
      for (unsigned long c = 0; c < channels; ++c) descr[c].retain = 1;
      all(0);
      for (unsigned long c = 0; c < channels; ++c) descr[c].retain = saved;
      all(1);
    } else {
      all(captureFrameTypeAll);
    }
  }
  for (auto& h : heldFrame) h = nullptr;
  // 255 means that no capture is assigned; CheckQueue then answers with event 2.
  captureMaster = 255;
}

int CTimeMachineQuib::FramesProcess(Descr_t& d, int index, int retainIndex, int count, int32_t mode, uint32_t type) {
  // GroupSnapShot raises this flag just around its SnapShot call; requests for a single channel go
  // on to the base.
  if (!groupCapture) return CTimeMachine::FramesProcess(d, index, retainIndex, count, mode, type);
  unsigned long const M = d.channel;
  uint8_t const g = channelGroup[M];
  uint32_t const members = g < kGroups ? groups[g].configuredMask : 0;
  // The list's keep flag and index hold for the whole group.
  for (unsigned long c = 0; c < channels; ++c)
    if (members >> c & 1) {
      descr[c].retain = d.retain;
      descr[c].requestIndex = d.requestIndex;
    }
  int const size = static_cast<int>(d.history.Size());
  if (count < 1) count = 1;
  // The window of count frames that ends at index: index 5 and count 3 give 3 to 5. A window that
  // would start before 0 is moved up, so index 1 and count 3 give 0 to 2. Its end is then cut to
  // the frames present.
  int first = index - count + 1, last = index;
  if (index - count < -1) {
    first = 0;
    last = count - 1;
  }
  if (last >= size) last = size - 1;
  if (first < 0) first = 0;
  captureFrameTypeAll = type;
  // Without retain the loop has to start at 0, since popping always gives the oldest entry and
  // those before the window must be discarded first. With retain the entries are only looked at,
  // so it starts at the window.
  for (int k = d.retain ? first : 0; k <= last; ++k) {
    sFrameDescriptor* e = nullptr;
    if (d.retain) {
      if (k >= static_cast<int>(d.history.Size())) break;
      e = d.history.At(static_cast<unsigned>(k));
      capturePeekIndex = static_cast<uint64_t>(k);
    } else {
      if (!d.history.Pop(&e)) break;
      if (k < first) {
        // An older frame goes, with the oldest of every partner.
        ReleaseOneFrame(e);
        for (unsigned long c = 0; c < channels; ++c)
          if (c != M && (members >> c & 1)) {
            sFrameDescriptor* old = nullptr;
            if (descr[c].history.Pop(&old)) ReleaseOneFrame(old);
          }
        continue;
      }
    }
    if (sTMFrameMeta* m = EntryMeta(e)) {
      m->brM = mode;
      m->captureFrameTypeRequest = static_cast<uint8_t>(type);
      m->captureFrameType = static_cast<uint8_t>(type);
      // Mode -1 stands for no bracketing, so the frame is not marked.
      if (mode != -1) m->bracketFrame = 1;
    }
    if (k == retainIndex && (!d.retain || mode != -1)) RetainedSet(d, e);
    // An entry left from an earlier turn is released before its pointer is overwritten.
    if (captureEntry && captureEntry != e && captureEntry->inUse) ReleaseOneFrame(captureEntry);
    captureEntry = e;
    captureMaster = static_cast<uint8_t>(M);
    // If the set is found, its stills are output before this returns and the state is back at 0
    // for the next frame. If not, the state stays at 2 and SetStore completes the capture later.
    MultiCapEvent(0);
  }
  return 0;
}

// The low 16 bits of the word are the channel, and bits 16 to 30 the mask of channels that take
// part: bits 16 and 18 give mask 0x5. The result goes into the record's status.
uint32_t CTimeMachineQuib::GroupSnapShot(unsigned long ch, uint64_t word, sTimeMachineSnapShot& s) {
  bool const group = (word & kGroupBit) != 0;
  uint32_t const mask = static_cast<uint32_t>(word >> 16) & 0x7FFF;
  // A request for zero frames only sets the mask for later captures and needs the group bit.
  if (s.num == 0) {
    if (!group) {
      YOMBLE_WRN(dbgLevel, "TM: numOfReqFrames zero but multibit is not set\n");
      return 0;
    }
    if (!MaskValid(ch, mask))
      CLogger::Print("channel %u is not valid for still captire channel mask 0x%x\n", static_cast<unsigned>(ch),
                     static_cast<unsigned>(mask));
    stillCaptureMask = reportedMask = mask;
    return 0;
  }
  // All channels take the settings, even for a request without the group bit, because slaves are
  // processed with their own descriptors.
  for (unsigned long c = 0; c < channels; ++c) {
    descr[c].retain = s.retain ? 1 : 0;
    descr[c].bktag = s.bktag;
    descr[c].fstype = s.fstype;
    descr[c].bracketIndex = 0;
  }
  if (!group) return SnapShot(descr[ch], s);
  uint8_t const g = ChannelGroup(ch);
  // The master is unknown until a synchronised frame with prevMS has arrived, or again after the
  // master channel has stopped; the request then ends with status 1.
  if (g >= kGroups || groups[g].master >= channels) {
    CLogger::Print("TM: master chennel has not determined yet for channel %u\n", static_cast<unsigned>(ch));
    return 1;
  }
  if (!MaskValid(ch, mask))
    CLogger::Print("channel %u is not valid for still captire channel mask 0x%x\n", static_cast<unsigned>(ch),
                   static_cast<unsigned>(mask));
  stillCaptureMask = reportedMask = mask;
  unsigned long const M = groups[g].master;
  // A group still needs two started channels and no other group capture under way. The masks are
  // cleared on this exit unless bit 16 of bktag is set.
  if (startedCount < 2 || multiCapState != 0) {
    if (!(s.bktag & 1u << 16)) stillCaptureMask = reportedMask = 0;
    return 1;
  }
  groupCapture = true;
  uint32_t const status = SnapShot(descr[M], s);
  groupCapture = false;
  // With bit 16 of bktag set, the capture settings and masks stay in force for the next request;
  // without it they end with this one.
  if (!(descr[M].bktag & 1u << 16)) {
    for (unsigned long c = 0; c < channels; ++c) ResetCaptureParams(descr[c]);
    stillCaptureMask = reportedMask = 0;
  }
  return status;
}

void CTimeMachineQuib::Info() const {
  CTimeMachine::Info();
  CLogger::Print("  syncEnable=%d groups=%u started=%u captureMaster=%u state=%d\n", static_cast<int>(syncEnable),
                 static_cast<unsigned>(groupCount), static_cast<unsigned>(startedCount),
                 static_cast<unsigned>(captureMaster), multiCapState);
  for (unsigned g = 0; g < groupCount && g < kGroups; ++g)
    CLogger::Print("  group %u: mask 0x%x started 0x%x master %u\n", g, static_cast<unsigned>(groups[g].configuredMask),
                   static_cast<unsigned>(groups[g].startedMask), static_cast<unsigned>(groups[g].master));
}

// --- Commands and lifecycle ----------------------------------------------------------------

bool CTimeMachineQuib::PropertyWrite(Descr_t& d, uint32_t id, uint32_t value) {
  if (!syncDepth) return CTimeMachine::PropertyWrite(d, id, value);
  if (id == kPropSyncEnable) {
    syncEnable = value != 0;
    return true;
  }
  if (id == kPropMasks) {
    // One write sets both masks; reading the property returns stillCaptureMask.
    stillCaptureMask = reportedMask = value;
    return true;
  }
  return CTimeMachine::PropertyWrite(d, id, value);
}

bool CTimeMachineQuib::PropertyRead(Descr_t& d, uint32_t id, uint32_t* value) {
  if (!syncDepth) return CTimeMachine::PropertyRead(d, id, value);
  if (id == kPropSyncEnable) {
    *value = syncEnable;
    return true;
  }
  if (id == kPropMasks) {
    *value = stillCaptureMask;
    return true;
  }
  return CTimeMachine::PropertyRead(d, id, value);
}

unsigned long CTimeMachineQuib::CmdProcessor(uint32_t code, void* args, unsigned long length) {
  // Without sync queues the filter is its base, commands and properties too.
  if (!syncDepth || !args || length < kArgs || code > kCmdMultiCamSessions)
    return CTimeMachine::CmdProcessor(code, args, length);
  // The arguments start with a 64-bit word whose low 16 bits are the channel; the command's own
  // record starts kArgs bytes in, and each case checks its length against own.
  uint64_t word = 0;
  std::memcpy(&word, args, 8);
  unsigned long const ch = static_cast<unsigned long>(word & 0xFFFF);
  uint8_t* a = static_cast<uint8_t*>(args) + kArgs;
  unsigned long const own = length - kArgs;
  bool const channelCmd = code == kCmdSnapShot || code == kCmdSyncFlush || code == kCmdSuspend ||
                          code == kCmdReleaseInternal || code == kCmdEnqueueEnable;
  // The cases below use the channel as an index without checking it again, so a channel out of
  // range must leave here. The two commands that set up groups do not use it.
  if (channelCmd && ch >= channels) return CTimeMachine::CmdProcessor(code, args, length);
  auto refuse = [&](char const* why) {
    YOMBLE_ERR(dbgLevel, "%s: ch=%lu command %u refused: %s\n", name, ch, code, why);
    return kRefused;
  };
  switch (code) {
    case kCmdSnapShot: {
      if (own < sizeof(sTimeMachineSnapShot)) return refuse("record cut short");
      sTimeMachineSnapShot s;
      // Worked on as a local copy and then written back whole, so that the caller finds the status
      // in its own record.
      std::memcpy(&s, a, sizeof s);
      s.status = GroupSnapShot(ch, word, s);
      std::memcpy(a, &s, sizeof s);
      return 0;
    }
    case kCmdSyncFlush: {
      uint8_t const g = channelGroup[ch];
      if (g >= kGroups) {
        YOMBLE_WRN(dbgLevel, "ch %zu not in TM sync, no timemachine flush \n", static_cast<size_t>(ch));
        return 0;
      }
      GroupFlush(groups[g].configuredMask);
      // The channel also leaves the group's started members. The bit is tested first so that a
      // repeated command does not lower the count twice.
      if (groups[g].startedMask >> ch & 1) {
        groups[g].startedMask &= ~(1u << ch);
        if (groups[g].startedCount) --groups[g].startedCount;
      }
      if (heldFrame[ch]) {
        ReleaseOneFrame(heldFrame[ch]);
        heldFrame[ch] = nullptr;
      }
      return 0;
    }
    case kCmdMSControl: {
      if (own < 4) return refuse("record cut short");
      uint32_t mask = 0;
      std::memcpy(&mask, a, 4);
      groups[0] = sSyncGroup{};
      groups[1] = groups[2] = sSyncGroup{};
      groups[0].configuredMask = mask;
      for (unsigned c = 0; c < 4; ++c) channelGroup[c] = 255;
      for (unsigned c = 0; c < 6; ++c)
        if (mask >> c & 1) channelGroup[c] = 0;
      // The group was just reset, so its started members are rebuilt from the channels already
      // running.
      for (unsigned long c = 0; c < channels; ++c)
        if (records[c].started && channelGroup[c] == 0) {
          groups[0].startedMask |= 1u << c;
          ++groups[0].startedCount;
        }
      groupCount = mask ? 1 : 0;
      return 0;
    }
    case kCmdSuspend: {
      if (own < 2) return refuse("record cut short");
      uint16_t on = 0;
      std::memcpy(&on, a, 2);
      uint8_t const g = channelGroup[ch];
      // Outside a synchronised group the command concerns one channel and the base handles it;
      // inside one, all members are suspended or resumed together.
      if (!syncEnable || g >= kGroups) return CTimeMachine::CmdProcessor(code, args, length);
      for (unsigned long c = 0; c < channels; ++c)
        if (groups[g].configuredMask >> c & 1) descr[c].queueSuspended = descr[c].queueSuspendHeld = on != 0;
      return 0;
    }
    case kCmdReleaseInternal:
      ReleaseInternalBuffers(descr[ch]);
      return 0;
    case kCmdEnqueueEnable:
      if (own < 1) return refuse("record cut short");
      descr[ch].historyEnable = a[0] != 0;
      return 0;
    case kCmdMultiCamSessions: {
      if (own < sizeof(sGroupArgs)) return refuse("record cut short");
      sGroupArgs r;
      std::memcpy(&r, a, sizeof r);
      // At most three groups are made; masks past the third are not read.
      uint32_t const n = r.n > kGroups ? kGroups : r.n;
      if (r.create && r.n > kGroups)
        YOMBLE_WRN(dbgLevel, "%s: %u multi-camera sessions asked, %u made\n", name, static_cast<unsigned>(r.n), n);
      // Every call starts by clearing the groups and the assignment of the first four channels.
      // With create zero it ends there, and sync is off.
      syncEnable = r.create != 0;
      for (unsigned k = 0; k < kGroups; ++k) groups[k] = sSyncGroup{};
      for (unsigned c = 0; c < 4; ++c) channelGroup[c] = 255;
      groupCount = 0;
      if (!r.create) return 0;
      groupCount = n;
      for (unsigned k = 0; k < n; ++k) groups[k].configuredMask = r.masks[k];
      for (unsigned c = 0; c < 4; ++c) {
        // A channel's group must be one of the n made, or 255.
        if (r.groups[c] != 255 && r.groups[c] >= n) {
          YOMBLE_ERR(dbgLevel, "%s: ch=%u group %u of %u refused, channel not synchronised\n", name, c,
                     static_cast<unsigned>(r.groups[c]), n);
          // The channel keeps the 255 set above, so its frames take the base path.
          continue;
        }
        channelGroup[c] = r.groups[c];
        // Running channels are entered in their new group at once, as ChannelStarted will not be
        // called for them again just because the groups changed.
        if (c < channels && records[c].started && r.groups[c] != 255) {
          groups[r.groups[c]].startedMask |= 1u << c;
          ++groups[r.groups[c]].startedCount;
        }
      }
      return 0;
    }
    default:
      return CTimeMachine::CmdProcessor(code, args, length);
  }
}

void CTimeMachineQuib::ChannelStarted(unsigned long ch) {
  if (ch >= channels) return;
  sChSyncRecord& r = records[ch];
  // A second start without a stop between must not count the channel twice, neither in total nor
  // in its group.
  if (!r.started) {
    r.started = 1;
    ++startedCount;
    uint8_t const g = channelGroup[ch];
    if (g < kGroups) {
      groups[g].startedMask |= 1u << ch;
      ++groups[g].startedCount;
    }
  }
  // The channel starts as if it had been the white-balance source since frame 0, so a first frame
  // with statMS set does not count as a change in BufferProcessor.
  r.statMSSince = 0;
  r.statMSLatched = 1;
  stillCaptureMask = reportedMask = 0;
  CTimeMachine::ChannelStarted(ch);
}

void CTimeMachineQuib::ChannelStopped(unsigned long ch) {
  if (ch >= channels) return;
  sChSyncRecord& r = records[ch];
  uint8_t const g = channelGroup[ch];
  SyncQueueFlush(ch);
  // Sets that wait for this channel can no longer complete, so the queues of the whole group are
  // emptied and not just its own.
  if (g < kGroups)
    for (unsigned long c = 0; c < channels; ++c)
      if (groups[g].configuredMask >> c & 1) SyncQueueFlush(c);
  if (r.started) {
    r.started = 0;
    if (startedCount) --startedCount;
    // kCmdSyncFlush may have taken the channel out of the group already; testing the bit keeps the
    // count from dropping twice.
    if (g < kGroups && (groups[g].startedMask >> ch & 1)) {
      groups[g].startedMask &= ~(1u << ch);
      if (groups[g].startedCount) --groups[g].startedCount;
    }
  }
  // Group stills are turned down until another frame with prevMS names a new master.
  if (g < kGroups && groups[g].master == ch) groups[g].master = 255;
  if (heldFrame[ch]) {
    ReleaseOneFrame(heldFrame[ch]);
    heldFrame[ch] = nullptr;
  }
  CTimeMachine::ChannelStopped(ch);
  r.statMSSince = 0;
  r.statMSLatched = 1;
  stillCaptureMask = reportedMask = 0;
}
