/*
 * Holds back the buffers of a frame until nobody but the sink retains them, then gives them to the
 * host together and in order. A buffer arriving on a synchronised input is retained, hooked and
 * added to a record queued for its channel; buffers of the other inputs go to the host at once.
 * The release hook only wakes the sink, and the queue check then hands over finished records from
 * the head. The channels share one fixed array of records and the queues hold pointers into it, so
 * a record must leave its queue before it is freed.
 */
#include "camera/sync_sink.h"

#include <cstring>

#include "camera/linear_allocator.h"
#include "yomble/logger.h"

namespace {
// Copied rather than dereferenced, because the metadata offsets need not be aligned.
uint32_t Rd32(uint8_t const* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint16_t Rd16(uint8_t const* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
// The host metadata's header: the section offsets that lie inside the
// plane, 0 for an absent or out-of-plane one.
struct HostMeta {
  uint8_t* p = nullptr;
  uint64_t size = 0;
  // Offset of the `need` bytes the header word at byte `word` names, or 0.
  uint32_t Section(uint32_t word, uint64_t need) const {
    if (!p || size < uint64_t{word} + 4) return 0;
    uint32_t const off = Rd32(p + word);
    // The sum is taken in 64 bits so a large offset cannot wrap. With a plane of 1000 bytes,
    // offset 500 and need 508 reach 1008 and give 0.
    return off && uint64_t{off} + need <= size ? off : 0;
  }
};
// The first two are byte positions of header words that hold a section's offset, not the offsets
// themselves.
constexpr uint32_t kMainSection = 20, kChecksum = 208, kCrcLimit = 512;
}  // namespace

// The channel count is capped because it bounds the indexing of the per-channel queues and
// counters.
CSyncSink::CSyncSink(char const* name_, unsigned long channels_, ISinkBuffers* host_)
    : name(name_), channels(channels_ > kMaxChannels ? kMaxChannels : channels_), host(host_) {}

// Release hook of a held buffer. A retain count of 1 means only the sink's own hold is left, so
// the head record may be ready; the hand-over itself is left to the queue check.
void CSyncSink::SyncBuffer::Callback(void* context, CBuffer* buffer) {
  auto* r = static_cast<SyncBuffer*>(context);
  if (!r || !r->owner) return;
  CSyncSink* s = r->owner;
  // Only a hook this sink set names one of its records.
  if (s->OwnRecord(r) && s->host->GetRetain(buffer) == 1) s->host->Wake();
}

// Compares addresses without reading through the context, since another user's hook may have set
// it. A record that is not in use does not count.
CSyncSink::SyncBuffer* CSyncSink::OwnRecord(void* context) {
  for (SyncBuffer& r : records)
    if (&r == context) return r.inUse ? &r : nullptr;
  return nullptr;
}

// Recomputes the main section's CRC in place. The checksum area holds the 16-bit CRC and then the
// 16-bit length it covers; false means a section is absent, empty or outside the plane.
bool CSyncSink::FixChecksum(CBuffer* b) {
  HostMeta h;
  h.p = host->Plane0(b, &h.size);
  uint32_t const c = h.Section(kChecksum, 4);
  if (!c) return false;
  uint16_t const length = Rd16(h.p + c + 2);
  uint32_t const s = h.Section(kMainSection, length);
  if (!s || !length) return false;
  // The section need not be word aligned in the plane: the words checked
  // are copied out first.
  uint32_t words[kCrcLimit / 4] = {};
  // A length of 700 copies 512 bytes, the same limit that is passed to the CRC.
  unsigned long const n = length < kCrcLimit ? length : kCrcLimit;
  std::memcpy(words, h.p + s, n);
  auto const crc = static_cast<uint16_t>(CRC16Truncated(words, length, kCrcLimit));
  if (Rd16(h.p + c) != crc) std::memcpy(h.p + c, &crc, 2);
  return true;
}

// Queues a fresh record for the channel. When the queue is full its oldest record is dropped
// without reaching the host, which also frees a record for the search below.
CSyncSink::SyncBuffer* CSyncSink::GetSyncBuffer(unsigned long ch, void const* extra, uint64_t extraLength,
                                                uint64_t input) {
  auto& q = queues[ch];
  if (q.Full()) {
    if (dbgLevel >= 10) CLogger::Print("ERR: sync buffer for ch=%lu is full!!\n", ch);
    CLogger::Print("ch=%lu SyncBufQSize=%u\n", ch, q.Size());
    SyncBuffer* head = nullptr;
    q.Pop(&head);
    CLogger::Print("  SyncBufQ Head: buffers=%llu are dropped to avoid out-of-order delivery\n",
                   static_cast<unsigned long long>(head->count));
    for (uint64_t i = 0; i < head->count; ++i)
      CLogger::Print("    ID=%ld, RetainCnt=%d\n", Kind(head->buffers[i]), host->GetRetain(head->buffers[i]));
    Free(head);
    ++drops[ch];
    waterMark[ch] = kQueue;
  } else if (q.Size() >= waterMark[ch]) {
    // The mark counts the record about to be pushed: with three queued and a mark of 3 it becomes
    // 4.
    waterMark[ch] = q.Size() + 1;
  }
  SyncBuffer* r = nullptr;
  for (SyncBuffer& k : records)
    if (!k.inUse) {
      r = &k;
      break;
    }
  // With no free record the caller holds none of the frame's buffers and just releases them.
  if (!r) return nullptr;
  *r = SyncBuffer{};
  r->inUse = true;
  r->owner = this;
  r->input = input;
  // The extra data of the record's message: at most 40 bytes are kept.
  r->extraLength = extraLength > kExtra ? kExtra : extraLength;
  if (extra && r->extraLength) std::memcpy(r->extra, extra, r->extraLength);
  q.Push(r);
  return r;
}

void CSyncSink::BufferProcessor(uint64_t input, unsigned long count, CBuffer* const* buffers, uint64_t extraLength,
                                void const* extra) {
  // The input number packs channel and position: kInputs + 2 is position 2 of channel 1.
  uint64_t const ch = input / kInputs, pos = input % kInputs;
  if (count > kBuffers) count = kBuffers;
  if (ch >= channels) {
    CLogger::Print("ERR: [%s] input %llu past the sink's channels: buffers released\n", name,
                   static_cast<unsigned long long>(input));
    for (unsigned long i = 0; i < count; ++i)
      if (buffers[i]) host->Release(buffers[i]);
    return;
  }
  // A delivery without buffers serves as a prompt to check the queues.
  if (!count) {
    CheckSyncBufferQ();
    return;
  }
  if (extraLength > kExtra) extraLength = kExtra;
  CBuffer* collected[kBuffers];
  unsigned long n = 0;
  // Buffers without a host pool are left out here but still released at the end.
  for (unsigned long i = 0; i < count; ++i)
    if (buffers[i] && host->HostPoolId(buffers[i]) >= 0) collected[n++] = buffers[i];
  // The frame's record: the one any of its buffers already belongs to
  // (the scaler's buffer comes first, the host metadata that joined the
  // record on another input after it).
  SyncBuffer* r = nullptr;
  for (unsigned long i = 0; i < n && !r; ++i) r = OwnRecord(host->HookContext(collected[i]));
  bool const synchronised = pos == 0 || pos == 2 || pos == 3 || pos == 6;
  if (synchronised && n) {
    if (!r) r = GetSyncBuffer(static_cast<unsigned long>(ch), extra, extraLength, input);
    for (unsigned long i = 0; r && i < n; ++i) {
      bool held = false;
      for (uint64_t k = 0; k < r->count; ++k) held |= r->buffers[k] == collected[i];
      // A buffer already in the record is not retained twice, as its second hold would keep the
      // record from ever matching its count.
      if (held || r->count >= kBuffers) continue;
      host->Retain(collected[i]);
      // The hook's context is what lets a later delivery of the same buffer find this record.
      host->HookSet(collected[i], &SyncBuffer::Callback, r);
      r->buffers[r->count++] = collected[i];
      r->state = 1;
    }
  } else if (n) {
    for (unsigned long i = 0; i < n; ++i)
      if (Kind(collected[i]) == 0) FixChecksum(collected[i]);
    host->GiveAccessToHost(input, n, collected, extraLength, extra);
  }
  for (unsigned long i = 0; i < count; ++i)
    if (buffers[i]) host->Release(buffers[i]);
  // Checked only after the delivery's own references are gone, because they would keep the retain
  // counts above one.
  CheckSyncBufferQ();
}

// A head record is ready when its retain counts add up to its buffer count, one hold each. Three
// buffers at 1, 1 and 2 give 4 and must wait; an emptied record gives 0 and passes.
void CSyncSink::CheckSyncBufferQ() {
  for (unsigned long ch = 0; ch < channels; ++ch)
    while (!queues[ch].Empty()) {
      SyncBuffer* head = queues[ch].At(0);
      uint64_t sum = 0;
      for (uint64_t i = 0; i < head->count; ++i) sum += static_cast<uint64_t>(host->GetRetain(head->buffers[i]));
      head->sum = sum;
      // A waiting head blocks the later records of its channel, which keeps delivery in order; the
      // other channels are still checked.
      if (sum != head->count) break;
      HandOver(ch);
    }
}

// Does not test the retain counts itself: the queue check does so beforehand, while the stop paths
// flush whatever is queued.
void CSyncSink::HandOver(unsigned long ch) {
  SyncBuffer* r = nullptr;
  if (!queues[ch].Pop(&r)) return;
  if (r->count) {
    for (uint64_t i = 0; i < r->count; ++i)
      if (Kind(r->buffers[i]) == 0) FixChecksum(r->buffers[i]);
    // A record of host metadata alone does not go to the host.
    if (r->count > 1 || Kind(r->buffers[0]) != 0) {
      if (host->GiveAccessToHost(r->input, r->count, r->buffers, r->extraLength, r->extra) != 0)
        CLogger::Print("ERR: [%s] ch=%lu: the host hand-over of %llu buffers failed\n", name, ch,
                       static_cast<unsigned long long>(r->count));
      TimeOutput(ch, r);
    }
  }
  Free(r);
}

void CSyncSink::LetGo(SyncBuffer* r) {
  for (uint64_t i = 0; i < r->count; ++i) {
    // The hook is removed before the release, so that release cannot call back into this record.
    host->HookSet(r->buffers[i], nullptr, nullptr);
    host->Release(r->buffers[i]);
    r->buffers[i] = nullptr;
  }
  r->state = 0;
  r->count = 0;
  r->sum = 0;
}

void CSyncSink::Free(SyncBuffer* r) {
  LetGo(r);
  r->inUse = false;
}

void CSyncSink::TimeOutput(unsigned long ch, SyncBuffer* r) {
  CBuffer* timed = nullptr;
  long kind = 0;
  for (uint64_t i = 0; i < r->count && !timed; ++i) {
    kind = Kind(r->buffers[i]);
    if (kind == 0 || kind == 8 || kind == 28) timed = r->buffers[i];
  }
  if (!timed) return;
  uint64_t const now = host->TimeCode();
  HostMeta h;
  h.p = host->Plane0(timed, &h.size);
  // 508 bytes cover the last word read below, at offset 504.
  uint32_t const s = h.Section(kMainSection, 508);
  if (s && dbgLevel > 20) {
    uint32_t const hostFrame = Rd32(h.p + 12);
    uint32_t frame = Rd32(h.p + s + 504) & 0xFFFFFF;
    if (!frame) frame = hostFrame;
    uint32_t const interval = Rd32(h.p + s + 48) >> 8;
    // An interval of 30 logs frames 30, 60 and so on; an interval of 0 logs frame 0 alone.
    if (interval ? frame % interval == 0 : frame == 0) {
      uint64_t const stamp = Rd32(h.p + 4);
      CLogger::Print("SINK: ID=%ld, ch=%d, frame=%d,%d, latency=%d (us), cadence=%d (us)\n", kind,
                     static_cast<int>(Rd16(h.p + s + 458)), static_cast<int>(hostFrame), static_cast<int>(frame),
                     static_cast<int>((now - stamp) / 6), lastOutput[ch] ? static_cast<int>((now - lastOutput[ch]) / 6) : 0);
    }
  }
  // Updated even when nothing is printed, so the cadence is measured from the previous timed
  // output.
  lastOutput[ch] = now;
}

// Flushes the channel's own queue, then empties the records on its face-source master whose first
// buffer came from this channel.
void CSyncSink::ChannelStopped(unsigned long ch) {
  if (ch >= channels) return;
  while (!queues[ch].Empty()) HandOver(ch);
  unsigned long master = 0;
  if (!host->FaceSourceMaster(ch, &master) || master >= channels || master == ch) return;
  auto& q = queues[master];
  for (unsigned i = 0; i < q.Size(); ++i) {
    SyncBuffer* r = q.At(i);
    // Dividing the pool number by 31 gives the channel: pool 65 belongs to channel 2, with kind 3
    // as the remainder.
    if (!r->count || host->HostPoolId(r->buffers[0]) < 0 ||
        static_cast<unsigned long>(host->HostPoolId(r->buffers[0]) / 31) != ch)
      continue;
    // The record is still queued on the master, so it is emptied but not freed; the queue check
    // removes it when it reaches the head.
    LetGo(r);
  }
}

void CSyncSink::Info() const {
  for (unsigned long ch = 0; ch < channels; ++ch) {
    auto const& q = queues[ch];
    CLogger::Print("ch=%ld SyncBufQSize=%ld, waterMark=%ld,drops=%ld\n", static_cast<long>(ch),
                   static_cast<long>(q.Size()), static_cast<long>(waterMark[ch]), static_cast<long>(drops[ch]));
    if (q.Empty()) continue;
    SyncBuffer const* head = q.At(0);
    CLogger::Print("  SyncBufQ Head: buffers=%ld\n", static_cast<long>(head->count));
    for (uint64_t i = 0; i < head->count; ++i)
      CLogger::Print("    ID=%ld, RetainCnt=%ld\n", host->HostPoolId(head->buffers[i]) % 31,
                     static_cast<long>(host->GetRetain(head->buffers[i])));
  }
}

void CSyncSink::Stopped() {
  // Everything queued goes to the host, a face-source channel's buffers on
  // its master too: no channel's stop lets them go first.
  for (unsigned long ch = 0; ch < channels; ++ch)
    while (!queues[ch].Empty()) HandOver(ch);
}
