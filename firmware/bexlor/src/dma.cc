/*
 * Runs one DMA channel: host messages become buffer records, the records are cut into mapped
 * pages, and the shim moves those pages through its FIFO. A record's index travels from free_
 * through pending_, segmenting_, segmented_ and completed_ and back to free_ in Finish; a
 * repeating buffer goes from segmented_ to pending_ again. Page indexes circulate from free_pages_
 * through inflight and the shim to done. The shim takes from inflight and adds to done in
 * interrupt handlers, so pushes and pops on those two rings are made here with interrupts masked.
 */
#include <cstring>

#include "bexlor/bexlor.h"

namespace bexlor {
namespace {

// The copy works at any alignment, so a descriptor or configuration may lie at an odd address. The
// value is taken in the processor's own byte order.
uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

constexpr uint32_t kTraceStart = 0x81000010;
constexpr uint32_t kTraceStop = 0x81000014;

}  // namespace

bool DmaEndpoint::Init(Bexlor* owner, uint32_t number, uint32_t type, uint32_t shim_index, uint32_t direction) {
  owner_ = owner;
  channel = number;
  type_ = type;
  // Record indexes 0 to kTags - 2 circulate, so at most kTags - 1 buffers are held at once; the
  // next Queue gets kErrNoSlot.
  for (uint8_t i = 0; i < kTags - 1; ++i) free_.Push(i);
  // Fifteen page records bound how much buffer memory is mapped at a time: with all of them out,
  // Segment stops until ReleasePage returns one.
  for (uint8_t i = 0; i < 15; ++i) free_pages_.Push(i);
  return shim.Init(owner, this, direction, shim_index, type);
}

void DmaEndpoint::handle(const Message& m) {
  Log(m);
  switch (m.type) {
    case kPing: return Acknowledge(m.tag, kAck, 0, m.type);
    case kValue:
    case kSet: return;  // ignored, no reply
    case kConfigure: return Configure(m);
    case kQueue: return Queue(m);
    case kQuery: return Query(m);
    case kStop: return StopChannel(m);
    // A request takes effect before its acknowledgement: the host may look
    // at the image (a crash log) as soon as it has the reply.
    case kPause:
      if (state != kRunning) return Error(m.tag, kErrState, state);
      shim.Disable();
      state = kPaused;
      return Acknowledge(m.tag, kAck, 0, m.type);
    case kResume:
      if (state != kPaused) return Error(m.tag, kErrState, state);
      state = kRunning;
      // Disable left a half-moved page in the shim, and Start carries on from its moved count; it
      // rewrites the trigger register only when no page is in progress.
      shim.Start();
      return Acknowledge(m.tag, kAck, 0, m.type);
    default: return Error(m.tag, kErrUnknownType);
  }
}

void DmaEndpoint::Configure(const Message& m) {
  // A paused channel is refused as a running one: it still has pages in
  // flight, and reconfiguring its shim would hand the current page back
  // behind the others, out of order.
  if (state == kRunning || state == kPaused) return Error(m.tag, kErrState, state);
  if (!owner_->segments.mapped) return Error(m.tag, kErrRefused);
  const uint8_t* c = owner_->SegmentBytes(m.arg, kShimConfigBytes);
  if (c == nullptr) return owner_->Fatal("Attempt to retrieve DMA buffer outside of segment list.");
  const uint64_t mode = Load64(c);
  const uint32_t size = Load32(c + 8), trigger = Load32(c + 12), limit = Load32(c + 16);
  // The shim treats a trigger or limit above the size as fatal, so the host's mistake is caught
  // here and costs it an error reply instead. Size 512 with trigger 256 and limit 128 passes;
  // trigger 600 is refused. A trigger of 0 is allowed, as the shim raises it to 1.
  if (size == 0 || limit == 0 || size < limit || size < trigger) return Error(m.tag, kErrRefused);
  config_ = {mode, size, trigger, limit};
  // The shim's Configure returns false only after it has called Fatal, so no reply follows.
  if (!ConfiguredAtStart() && !ConfigureShim()) return;
  state = kConfigured;
  Acknowledge(m.tag, kAck, 0, m.type);
}

// For these types Configure just stores the values; Queue programs the shim each time the channel
// goes from kConfigured to kRunning.
bool DmaEndpoint::ConfiguredAtStart() const { return type_ == kAudioLink || type_ == kAudioLink2 || type_ == kPdm; }

bool DmaEndpoint::ConfigureShim() { return shim.Configure(config_.mode, config_.size, config_.trigger, config_.limit); }

// Checks the descriptor before taking a record, so a refusal leaves the rings as they were. The
// segments themselves stay in the list and are read again by Segment. A paused channel accepts
// buffers too, but they wait in pending_ until it resumes.
void DmaEndpoint::Queue(const Message& m) {
  if (state == kNotConfigured) return Error(m.tag, kErrState, state);
  if (m.tag < 1 || m.tag > kTags) return Error(m.tag, kErrNoTag);
  if (!owner_->segments.mapped) return Error(m.tag, kErrRefused);
  const uint8_t* d = owner_->SegmentBytes(m.arg, kDescriptorHeader);
  if (d == nullptr) return owner_->Fatal("Attempt to retrieve DMA buffer outside of segment list.");
  const uint32_t count = Load32(d + kDescriptorCount);
  // Worked out in 64 bits, so a huge count cannot wrap to a small size and pass. The loop below
  // relies on this check to stay inside the list.
  if (owner_->SegmentBytes(m.arg, kDescriptorHeader + uint64_t{count} * kSegmentEntry) == nullptr) {
    return Error(m.tag, kErrRefused);  // its segments run past the list
  }
  if (Load32(d + kDescriptorFlags) & kDescriptorNoMapping) return Error(m.tag, kErrRefused);
  uint64_t total = 0;
  for (uint32_t s = 0; s < count; ++s) total += Load32(d + kDescriptorHeader + s * kSegmentEntry + 8);
  // The record keeps its total in 32 bits. Two segments of 0x80000000 bytes add up to 0x100000000,
  // which would be cut to 0 and complete with nothing moved.
  if (total > ~uint32_t{0}) return Error(m.tag, kErrRefused);
  // The refusal sticks: once a buffer found no slot, later ones are refused even if a slot has
  // come free, so they cannot overtake it. The host lifts this with kQueueClearNoSlot, and the
  // flag is set again if free_ is still empty.
  if (m.flags & kQueueClearNoSlot) no_free_slot_ = false;
  if (no_free_slot_ || free_.Empty()) {
    no_free_slot_ = true;
    return Error(m.tag, kErrNoSlot);
  }
  uint32_t response;
  // Fetched before the record is popped, so a failure here loses no slot.
  if (!owner_->ResponseEntry(channel, m.tag, &response)) return;
  const uint8_t r = free_.Pop();
  BufferRecord& b = buffers_[r];
  b = BufferRecord{};
  b.descriptor = m.arg;
  b.response = response;
  b.start = owner_->port().Now();
  b.total = static_cast<uint32_t>(total);
  b.segments = count;
  b.tag = m.tag;
  b.repeat = (m.flags & kQueueRepeat) != 0;
  pending_.Push(r);
  owner_->Signal();
  if (state == kConfigured) {
    if (ConfiguredAtStart() && !ConfigureShim()) return;
    owner_->Activate(this);
    owner_->port().Trace(kTraceStart, channel);
    state = kRunning;
    // No page has been issued for this buffer yet. If the shim triggers first, it finds inflight
    // empty and disables itself; Segment starts it again with the new pages.
    shim.Start();
  }
  Acknowledge(m.tag, kAck, 0, m.type);
}

// Reports the oldest unfinished buffer: the front of segmented_, else the one being cut, else the
// front of pending_. Its position is the length of its retired pages plus what the shim has moved
// of the current one: 8192 bytes retired and 100 moved give 8292.
void DmaEndpoint::Query(const Message& m) {
  if (state == kNotConfigured) return Error(m.tag, kErrState, state);
  if (state == kConfigured) return Reply(m.tag, kPosition, 0, 0);
  uint32_t position = 0;
  uint8_t tag = 0;
  {
    InterruptMask masked(owner_->port());
    // The shim must stand still while the counts are read, and retire() has to run first so that
    // finished pages are in done.
    const bool was = shim.Disable();
    retire();
    int first = -1;
    for (uint32_t i = 0; i < segmented_.Count() && first < 0; ++i) first = segmented_.At(i);
    if (first < 0) first = segmenting_;
    if (first < 0 && !pending_.Empty()) first = pending_.Front();
    const PageRecord* p = shim.current();
    const uint32_t offset = p != nullptr ? p->moved : 0;
    if (first < 0 && offset != 0) {
      return owner_->Fatal("Endpoint: %d Query - Page Offset should be zero but is %08x!", channel, offset);
    }
    if (first >= 0) {
      tag = buffers_[first].tag;
      position = buffers_[first].done;
      if (p != nullptr && p->owner == first) position += offset;
    }
    if (was) shim.Enable();
  }
  Reply(m.tag, kPosition, tag, position);
}

void DmaEndpoint::Finish(uint8_t record, uint64_t when) {
  BufferRecord& b = buffers_[record];
  retiring_ = record;
  b.completion = when;
  history_retired_[retired_count_++ % kBufferHistory] = b.descriptor;
  owner_->WriteResponse(b.response, b.start, b.completion);
  Reply(b.tag, kComplete, kCompleteFlag, b.done);
  free_.Push(record);
  retiring_ = -1;
}

bool DmaEndpoint::InProgress(uint8_t record) const {
  // segmenting_ is -1 when nothing is being cut, which equals no uint8_t index.
  if (record == segmenting_) return true;
  for (uint32_t i = 0; i < segmented_.Count(); ++i) {
    if (segmented_.At(i) == record) return true;
  }
  return false;
}

// Acknowledges first, then finishes the buffers oldest stage first, repeating ones included, and
// ends with a kComplete that lacks kCompleteFlag. An idle channel gets the same two replies.
void DmaEndpoint::StopChannel(const Message& m) {
  Acknowledge(m.tag, kAck, 0, m.type);
  if (state == kRunning || state == kPaused) {
    {
      InterruptMask masked(owner_->port());
      // Stop puts the half-moved page back on inflight, so it has to come before the loop that
      // empties that ring.
      shim.Stop();
      // Pages still in flight: what the shim moved of them counts, then
      // they go back to the free ring; the done ones retire normally. A
      // page with bytes moved for a buffer no longer in progress has
      // nowhere to count them.
      while (!inflight.Empty()) {
        const uint8_t p = inflight.Pop();
        if (!InProgress(pages[p].owner) && pages[p].moved != 0) {
          return owner_->Fatal("Endpoint: %d Stop - Page Offset should be zero but is %08x!", channel,
                               pages[p].moved);
        }
        if (InProgress(pages[p].owner)) buffers_[pages[p].owner].done += pages[p].moved;
        ReleasePage(p);
      }
      retire();
    }
    const uint64_t now = owner_->port().Now();
    while (!completed_.Empty()) Finish(completed_.Pop(), now);
    while (!segmented_.Empty()) Finish(segmented_.Pop(), now);
    if (segmenting_ >= 0) Finish(static_cast<uint8_t>(segmenting_), now);
    segmenting_ = -1;
    while (!pending_.Empty()) Finish(pending_.Pop(), now);
    segment_ = 0;
    segment_issued_ = 0;
    Deactivate(kTraceStop);
  }
  Reply(m.tag, kComplete, 0, 0);
}

// Back to kConfigured rather than kNotConfigured: the next Queue starts the channel again without
// a new Configure.
void DmaEndpoint::Deactivate(uint32_t trace) {
  state = kConfigured;
  owner_->Deactivate(this);
  owner_->port().Trace(trace, channel);
}

void DmaEndpoint::ReleasePage(uint8_t p) {
  if (pages[p].va != 0) owner_->port().Unmap(pages[p].va);
  pages[p].va = 0;
  free_pages_.Push(p);
}

// Returns false only when nothing is pending. After an empty buffer it returns true with
// segmenting_ already back at -1, which is why Segment tests that again.
bool DmaEndpoint::StartNext() {
  if (pending_.Empty()) return false;
  segmenting_ = pending_.Pop();
  segment_ = 0;
  segment_issued_ = 0;
  BufferRecord& b = buffers_[segmenting_];
  history_started_[started_count_++ % kBufferHistory] = b.descriptor;
  const uint64_t bytes = kDescriptorHeader + uint64_t{b.segments} * kSegmentEntry;
  if (const uint8_t* d = owner_->SegmentBytes(b.descriptor, bytes)) {
    owner_->port().Clean(reinterpret_cast<uint64_t>(d), bytes);
  }
  if (b.total == 0) SegmentingDone();  // nothing to move: complete at once
  return true;
}

void DmaEndpoint::SegmentingDone() {
  segmented_.Push(static_cast<uint8_t>(segmenting_));
  segmenting_ = -1;
  // Its pages may all be done already, with no interrupt to come: the next
  // pass must retire it.
  owner_->Signal();
}

void DmaEndpoint::Segment() {
  bool issued = false;
  while (!free_pages_.Empty() && !inflight.Full()) {
    if (segmenting_ < 0 && !StartNext()) break;
    if (segmenting_ < 0) continue;
    BufferRecord& b = buffers_[segmenting_];
    const uint8_t* d = owner_->SegmentBytes(b.descriptor, kDescriptorHeader + uint64_t{b.segments} * kSegmentEntry);
    if (d == nullptr) return owner_->Fatal("Attempt to retrieve DMA buffer outside of segment list.");
    if (segment_ >= b.segments) {  // every segment issued
      SegmentingDone();
      continue;
    }
    const uint8_t* s = d + kDescriptorHeader + segment_ * kSegmentEntry;
    const uint64_t address = Load64(s) + segment_issued_;
    const uint64_t left = Load32(s + 8) - segment_issued_;
    if (left == 0) {  // an empty segment, or this one is used up
      ++segment_;
      segment_issued_ = 0;
      continue;
    }
    uint64_t n;
    uint32_t style;
    // Splits off the unaligned ends so that the middle pieces hold whole lines and stay within one
    // page. If kLine were 64 and kPage 4096, 10000 bytes at 0x1010 would go as 48 by CPU, then
    // 4032, 4096 and 1792, then the last 32 by CPU, where the 64 computed is cut to what is left.
    if (address % kLine != 0 || left < kLine) {
      n = kLine - address % kLine;
      style = kStyleByCpu;
    } else {
      n = (kPage - address % kPage) / kLine * kLine;
      if (n > left / kLine * kLine) n = left / kLine * kLine;
      style = shim.direction() == 1 ? kStyleTransmit : kStyleReceive;
    }
    if (n > left) n = left;
    const uint8_t p = free_pages_.Pop();
    PageRecord& page = pages[p];
    page = PageRecord{};
    page.style = style;
    page.pa = address;
    page.length = static_cast<uint32_t>(n);
    page.owner = static_cast<uint8_t>(segmenting_);
    if (!owner_->port().MapMemory(address, n, &page.va)) {
      // Nothing was mapped, so the index goes straight back without ReleasePage.
      free_pages_.Push(p);
      return owner_->Fatal("Endpoint: %d cannot map buffer page 0x%llx", channel,
                           static_cast<unsigned long long>(address));
    }
    if (shim.direction() == 1 && style != kStyleByCpu) owner_->port().CleanInvalidate(page.va, n);
    {
      InterruptMask masked(owner_->port());
      // The interrupt handler may take the page as soon as it is pushed, so the record, the
      // mapping and the cache work must be complete by now.
      inflight.Push(p);
    }
    segment_issued_ += n;
    issued = true;
  }
  // A shim that ran out of pages disabled itself; new pages restart it.
  if (issued && state == kRunning && !shim.enabled()) shim.Start();
}

void DmaEndpoint::retire() {
  for (;;) {
    uint8_t p;
    {
      InterruptMask masked(owner_->port());
      if (done.Empty()) break;
      p = done.Pop();
    }
    // The shim puts a page on done only when it is full, so its whole length counts.
    buffers_[pages[p].owner].done += pages[p].length;
    if (shim.direction() == 0) owner_->port().Invalidate(pages[p].va, pages[p].length);
    ReleasePage(p);
  }
  // Only the front is looked at, so buffers retire in the order they were cut. A repeating one
  // starts again behind those already pending, and the host gets no message for the round.
  while (!segmented_.Empty()) {
    BufferRecord& b = buffers_[segmented_.Front()];
    if (b.done < b.total) break;
    const uint8_t r = segmented_.Pop();
    if (b.repeat) {
      b.done = 0;
      b.start = owner_->port().Now();
      pending_.Push(r);
    } else {
      b.completion = owner_->port().Now();
      completed_.Push(r);
    }
    owner_->Signal();
  }
}

void DmaEndpoint::Complete() {
  while (!completed_.Empty() && !owner_->port().OutboxFull()) {
    const uint8_t r = completed_.Pop();
    // Uses the time noted by retire(), so waiting for outbox room does not make the transfer look
    // longer.
    Finish(r, buffers_[r].completion);
  }
  // Completions the outbox has no room for: the next pass waits for its
  // room rather than on the main semaphore alone.
  if (!completed_.Empty()) owner_->Signal();
  // Pages belong to buffers in these stages, so with all of them empty the channel is idle and
  // stops itself. A paused channel is left paused.
  if (completed_.Empty() && segmented_.Empty() && segmenting_ < 0 && pending_.Empty() && state == kRunning) {
    shim.Disable();
    Deactivate(kTraceStop);
  }
}

// A paused channel is given no new pages, but its finished buffers are still reported.
void DmaEndpoint::service() {
  if (state == kRunning) Segment();
  Complete();
}

void DmaEndpoint::dump() {
  Bexlor& b = *owner_;
  b.Print("Endpoint State %s\n", StateName(state));
  auto buffer = [&](uint8_t r) {
    const BufferRecord& x = buffers_[r];
    b.Print("\tSegmentLoc: 0x%08llx\n", static_cast<unsigned long long>(x.descriptor) * kSegmentEntry);
    b.Print("\tCompleted: 0x%08x\n", x.done);
    b.Print("\tLength: 0x%08x\n", x.total);
    b.Print("\tCompTime: 0x%016llx\n", static_cast<unsigned long long>(x.completion));
    b.Print("\tTag: %d\n", x.tag);
  };
  b.Print("Pending Buffers: %d\n", pending_.Count());
  for (uint32_t i = 0; i < pending_.Count(); ++i) buffer(pending_.At(i));
  auto single = [&](const char* title, int record) {
    b.Print("%s", title);
    if (record < 0) {
      b.Print("Empty\n");
    } else {
      buffer(static_cast<uint8_t>(record));
    }
  };
  single("Segmenting Buffer\n", segmenting_);
  b.Print("Segmenting Buffers: %d\n", segmented_.Count());
  for (uint32_t i = 0; i < segmented_.Count(); ++i) buffer(segmented_.At(i));
  // Set only while Finish runs, so a record shows here when the dump comes in the middle of one.
  single("Retiring Buffer\n", retiring_);
  b.Print("Completed Buffers: %d\n", completed_.Count());
  for (uint32_t i = 0; i < completed_.Count(); ++i) buffer(completed_.At(i));
  b.Print("Completed Pages: %d\n", done.Count());
  for (uint32_t i = 0; i < done.Count(); ++i) b.PrintPage(pages[done.At(i)]);
}

}  // namespace bexlor
