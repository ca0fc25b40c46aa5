/*
 * Answers firmware register accesses through handlers installed once in the constructor; most of
 * them overwrite a register so that the request already reads as finished. Accepted job starts
 * pass through Scripted, which may swallow them as a hang, then through Start, which counts them
 * and either latches event bits in 0x10a08 or parks them while starts are held. Whatever changes
 * the status, the mask or the wiring must call Drive afterwards, or the interrupt line goes stale.
 * The public methods take the device mutex; Start, Scripted and Drive take no lock themselves.
 */
#include "gpu/register_file.h"

#include <mutex>

namespace gpu {

namespace {
constexpr uint64_t kEventStatus = 0x10a08, kEventAck = 0x10a10, kInvalidate = 0x17020;
constexpr uint64_t kFlush = 0x18030, kFlushStatus = 0x18038, kEventMask = 0x10a00;
constexpr uint64_t kComputeStart = 0x10180, kVertexStart = 0x10100, kFragmentStart = 0x10040;
constexpr uint64_t kVertexLane = 0x100E8, kFragmentLane = 0x100E0;
constexpr uint64_t kComputeStop = 0x14038, kComputeStopped = 0x14040, kVertexStop = 0x14C50, kVertexStopped = 0x14C60;
constexpr uint64_t kFragmentStop = 0x16020, kFragmentEnded = 0x16058;
constexpr uint64_t kContextStore = 0x145F0, kContextLoad = 0x145E8, kComputeResume = 0x10188;
constexpr uint64_t kVertexBinding = 0x14438, kFragmentBinding = 0x14440;
constexpr uint64_t kVertexOomAck = 0x14CE0, kVertexResume = 0x14CE8, kVertexResumeHandshake = 0x14638;
constexpr uint64_t kSignatureSelect = 0x1EC00, kSignatureValue = 0x1EC08, kPageFault = 0x17040, kVertexJob = 0x10208;
constexpr uint64_t kPbRowSelect = 0x14448, kPbRowReady = 0x14450, kPbReadBack = 0x14458, kPbCompletion = 0x14460;
}  // namespace

RegisterFile::RegisterFile() : soc::Device("gpu", kRegisterSize) {
  OnWrite(kInvalidate, [this](soc::Access&) {
    ++invalidates_;
    SetReg<uint32_t>(kInvalidate, 0);
  });
  OnWrite(kFlush, [this](soc::Access& a) {
    ++flushes_;
    Store(a);
    SetReg<uint32_t>(kFlushStatus, 1);
  });
  // Ones written here clear the matching status bits and the written value itself is not stored.
  // With status 0x3010, writing 0x1000 leaves 0x2010, and the line stays up if the mask still
  // enables one of those bits.
  OnWrite(kEventAck, [this](soc::Access& a) {
    SetReg<uint32_t>(kEventStatus, Reg<uint32_t>(kEventStatus) & ~static_cast<uint32_t>(a.Value()));
    Drive();
  });
  // Status bits latch even while masked, so enabling one here can assert the line for an event
  // that came earlier.
  OnWrite(kEventMask, [this](soc::Access& a) {
    Store(a);
    Drive();
  });
  // Every read while running yields a new value, selector plus a growing count, so a poller sees
  // progress. After a swallowed start it returns the bare selector each time, which looks like a
  // hung GPU.
  OnRead(kSignatureValue, [this](soc::Access& a) {
    const uint64_t selector = Reg<uint64_t>(kSignatureSelect);
    a.SetValue(frozen_ ? selector : selector + ++signature_clock_);
  });
  OnWrite(kComputeStart, [this](soc::Access& a) {
    if ((a.Value() & 1) == 0) return;
    // Cleared before the hang check, so a job that hangs also reads as not stopped until a stop
    // request sets the bit.
    SetReg<uint32_t>(kComputeStopped, Reg<uint32_t>(kComputeStopped) & ~2u);
    if (!Scripted()) return;
    Start(1u);
  });
  OnWrite(kVertexStart, [this](soc::Access& a) {
    const uint32_t lane = Reg<uint32_t>(kVertexLane) & 1;
    // The register reads back 0 whatever was written; the decision below uses the access's own
    // value.
    SetReg<uint32_t>(kVertexStart, 0);
    if (a.Value() != 1) return;
    SetReg<uint32_t>(kVertexStopped, Reg<uint32_t>(kVertexStopped) & ~2u);
    if (!Scripted()) return;
    // A scripted fault wins over a scripted out-of-memory, which then stays armed for the next
    // vertex start.
    if (fault_next_ != 0) {
      const uint64_t context = (Reg<uint32_t>(kVertexJob) >> 8) & 0x3f;
      // Bit 0 marks the fault valid, the requestor sits from bit 8 and the context from bit 16.
      // Requestor 5 with 0x300 in the job register gives context 3 and the value 0x30501.
      SetReg<uint64_t>(kPageFault, 1 | uint64_t{fault_next_ - 1} << 8 | context << 16);
      fault_next_ = 0;
      Start(1u << 30);
      return;
    }
    if (oom_next_) {
      oom_next_ = false;
      // Remembers which lane is starved, so that only a resume of that lane finishes the job. Lane
      // 1 raises bit 17 here and bits 13 and 21 after the resume.
      oom_lanes_ |= 1u << lane;
      Start(1u << (16 + lane));
      return;
    }
    Start(1u << (12 + lane) | 1u << (20 + lane));
  });
  OnWrite(kVertexResume, [this](soc::Access& a) {
    const uint32_t lane = Reg<uint32_t>(kVertexLane) & 1;
    // A resume for a lane that is not starved is ignored; otherwise it would report a job end that
    // no start asked for.
    if ((a.Value() & 1) == 0 || (oom_lanes_ & 1u << lane) == 0) return;
    oom_lanes_ &= ~(1u << lane);
    Start(1u << (12 + lane) | 1u << (20 + lane));
  });
  OnWrite(kFragmentStart, [this](soc::Access& a) {
    // The remainder keeps the lane in 0 to 2, so the shifts stay inside their event bits: lane 2
    // raises bits 6 and 26.
    const uint32_t lane = Reg<uint32_t>(kFragmentLane) % 3;
    SetReg<uint32_t>(kFragmentStart, 0);
    if (a.Value() != 1) return;
    if (!Scripted()) return;
    SetReg<uint32_t>(kFragmentEnded, Reg<uint32_t>(kFragmentEnded) | 1u);
    Start(1u << (4 + lane) | 1u << (24 + lane));
  });
  // Handshakes the GPU completes at once: the vertex context store and
  // load (0x145F0, 0x145E8) and the compute resume (0x10188) clear their
  // request bit; a binding-point write (0x14438, 0x14440) reports done in
  // bit 16.
  for (uint64_t r : {kContextStore, kContextLoad, kComputeResume, kVertexOomAck, kVertexResumeHandshake})
    OnWrite(r, [this, r](soc::Access&) { SetReg<uint32_t>(r, 0); });
  // The register number is captured by value because the handler runs long after the loop variable
  // is gone. Writing 5 reads back as 0x10005.
  for (uint64_t r : {kVertexBinding, kFragmentBinding})
    OnWrite(r, [this, r](soc::Access& a) { SetReg<uint32_t>(r, static_cast<uint32_t>(a.Value()) | 1u << 16); });
  // Parameter-buffer rows: a read-back or completion request is done at
  // once, a row select with its request bit reports the row ready.
  for (uint64_t r : {kPbReadBack, kPbCompletion})
    OnWrite(r, [this, r](soc::Access& a) { SetReg<uint32_t>(r, static_cast<uint32_t>(a.Value()) & ~1u); });
  OnWrite(kPbRowSelect, [this](soc::Access& a) {
    Store(a);
    if ((a.Value() & 1) != 0) SetReg<uint32_t>(kPbRowReady, Reg<uint32_t>(kPbRowReady) | 1);
  });
  // The hardware sampler drains at once (0x10d00 bit 0 clears); a counter
  // snapshot request (0x10ae0) moves the counter blocks' snapshot 0x10ac8.
  OnWrite(0x10d00, [this](soc::Access&) { SetReg<uint32_t>(0x10d00, 0); });
  OnWrite(0x10ae0, [this](soc::Access&) { SetReg<uint64_t>(0x10ac8, Reg<uint64_t>(0x10ac8) + 0x40); });
  // Stop requests: the job shows as stopped.
  OnWrite(kComputeStop, [this](soc::Access&) { SetReg<uint32_t>(kComputeStopped, Reg<uint32_t>(kComputeStopped) | 2u); });
  OnWrite(kVertexStop, [this](soc::Access&) { SetReg<uint32_t>(kVertexStopped, Reg<uint32_t>(kVertexStopped) | 2u); });
  OnWrite(kFragmentStop, [this](soc::Access&) { SetReg<uint32_t>(kFragmentEnded, Reg<uint32_t>(kFragmentEnded) & ~1u); });
}

// Counts every call, so a vertex job that ran out of memory counts once at its start and again at
// its resume. Held bits are merged: two held starts on one lane raise their events once but count
// as two.
void RegisterFile::Start(uint32_t bits) {
  ++starts_;
  if (hold_) {
    held_ |= bits;
    ++held_count_;
    return;
  }
  SetReg<uint32_t>(kEventStatus, Reg<uint32_t>(kEventStatus) | bits);
  Drive();
}

void RegisterFile::Drive() { line_.Set((Reg<uint32_t>(kEventStatus) & Reg<uint32_t>(kEventMask)) != 0); }

void RegisterFile::Connect(soc::InterruptSink* sink, unsigned line) {
  std::lock_guard lock(mutex());
  line_.Connect(sink, line);
  // Brings a newly wired sink up to date with events that are already pending.
  Drive();
}

void RegisterFile::HoldStarts(bool hold) {
  std::lock_guard lock(mutex());
  hold_ = hold;
}

// Every accepted start unfreezes the signature first, so a hang lasts only until the next one. The
// swallowed start still counts in starts_, but raises no event and is not held.
bool RegisterFile::Scripted() {
  frozen_ = false;
  if (!hang_next_) return true;
  hang_next_ = false;
  frozen_ = true;
  ++starts_;
  return false;
}

void RegisterFile::HangNext() {
  std::lock_guard lock(mutex());
  hang_next_ = true;
}

void RegisterFile::PageFaultNext(uint32_t requestor) {
  std::lock_guard lock(mutex());
  // Stored plus one so that 0 can mean no fault is armed, while requestor 0 remains usable.
  fault_next_ = (requestor & 0xff) + 1;
}

void RegisterFile::OutOfMemoryNext() {
  std::lock_guard lock(mutex());
  oom_next_ = true;
}

// Leaves hold_ as it is: later starts are still parked until HoldStarts(false), which in turn does
// not raise the events already held.
uint32_t RegisterFile::ReleaseStarts() {
  std::lock_guard lock(mutex());
  const uint32_t n = held_count_;
  SetReg<uint32_t>(kEventStatus, Reg<uint32_t>(kEventStatus) | held_);
  held_ = 0;
  held_count_ = 0;
  Drive();
  return n;
}

uint32_t RegisterFile::starts() const {
  std::lock_guard lock(mutex());
  return starts_;
}

void RegisterFile::RaiseEvents(uint32_t bits) {
  std::lock_guard lock(mutex());
  SetReg<uint32_t>(kEventStatus, Reg<uint32_t>(kEventStatus) | bits);
  Drive();
}

uint32_t RegisterFile::invalidates() const {
  std::lock_guard lock(mutex());
  return invalidates_;
}

uint32_t RegisterFile::flushes() const {
  std::lock_guard lock(mutex());
  return flushes_;
}

PowerBlock::PowerBlock() : soc::Device("gpu-power", kPowerBlockSize) {
  // Keeping the low four bits drops the request bit: a write of 0x12 reads back as 2.
  OnWrite(0x1000, [this](soc::Access& a) { SetReg<uint32_t>(0x1000, static_cast<uint32_t>(a.Value()) & 0xf); });
}

}  // namespace gpu
