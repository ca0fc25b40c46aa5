// The progress check and recovery: the periodic check of the background
// thread (tunables re-read, the hang check of every active lane group by
// its progress signature), the recovery thread's fault and request rows,
// the fault attribution (fault source and page-fault requestor), the
// stall decision, and the recovery itself: the report to the host (event
// record 4), the handshake, the scheduling state initialised again and
// the host's messages let through again.
#include "access.h"
#include "gfx/firmware.h"

namespace gfx {

namespace {
constexpr uint64_t kSignatureSelect = 0x1EC00, kSignatureValue = 0x1EC08;
constexpr uint64_t kFaultSource = 0x11108, kPageFault = 0x17040;

// A signature register range (inclusive, 8-byte steps); bank 0 is the
// first list, banks 1 and 2 the second.
struct SignatureRange {
  uint32_t first, last, bank;
};
constexpr SignatureRange kVertexSignature[] = {
    {0x10b38, 0x10b38, 0}, {0x14cf0, 0x14d00, 0}, {0x14838, 0x14840, 2}, {0x11218, 0x11218, 1}};
constexpr SignatureRange kPixelSignature[] = {{0x10b10, 0x10b10, 0}, {0x16300, 0x16308, 0}, {0x13020, 0x13020, 2},
                                              {0x15150, 0x15150, 2}, {0x15388, 0x15390, 2}, {0x15510, 0x15518, 2},
                                              {0x11228, 0x11228, 1}};
constexpr SignatureRange kComputeSignature[] = {{0x10b60, 0x10b60, 0}, {0x11238, 0x11238, 1}};
struct DmSignature {
  const SignatureRange* ranges;
  uint32_t count;
  uint32_t completion_bits;
  uint64_t counter;
};
constexpr DmSignature kSignatures[3] = {{kVertexSignature, 4, 0x333000, 0x10b38},
                                        {kPixelSignature, 7, 0x7000070, 0x10b10},
                                        {kComputeSignature, 2, 0x1, 0x10b60}};
constexpr uint64_t kHangRecord[3] = {0xefc, 0xe40, 0xd54};
constexpr uint32_t kUnits[3] = {1, 2, 1};
// A vertex or pixel unit is judged at every tenth check, the compute unit
// at every 250th: compute jobs may run long without a sign of progress, and
// the compute watchdog stops one that will not yield long before that.
constexpr uint32_t kWrap[3] = {10, 10, 250};

// Fault block fields.
constexpr uint64_t kState = 0x00, kHostRequest = 0x04, kStallCounts = 0x08, kRecoveries = 0x14;
constexpr uint64_t kJobValid = 0x18, kJobWord = 0x1c, kLaneValid = 0x20, kLane = 0x24, kDmValid = 0x28, kDm = 0x2c;

// Page-fault requestor classes: 0 unexpected, 1 vertex, 2 pixel, 3
// compute, 4 every data master.
uint32_t RequestorClass(uint32_t r) {
  static constexpr uint8_t kAll[] = {1, 5, 14, 16, 17, 32, 33, 48, 49, 64, 65, 80, 81, 96, 97, 112, 113, 128, 129};
  for (uint8_t a : kAll)
    if (r == a) return 4;
  if (r == 2 || (r >= 22 && r <= 25) || (r >= 38 && r <= 41) || (r >= 54 && r <= 57) || (r >= 70 && r <= 73))
    return 1;
  if (r == 3) return 3;
  static constexpr uint8_t kPixel[][2] = {{4, 4},     {18, 19},   {26, 30},   {34, 35},   {42, 46},
                                          {50, 51},   {58, 62},   {66, 67},   {74, 78},   {82, 83},
                                          {90, 94},   {98, 99},   {106, 110}, {114, 115}, {122, 126},
                                          {130, 131}, {138, 142}};
  for (const auto& p : kPixel)
    if (r >= p[0] && r <= p[1]) return 2;
  return 0;
}

// The longest-bound lane of `lanes` (smallest age in wrap-around order),
// 16 when none.
uint32_t LongestBound(const HardwareQueue& h, uint32_t lanes) {
  uint32_t best = 16;
  for (uint32_t l = 0; l < 3; ++l) {
    if ((lanes >> l & 1) == 0) continue;
    if (best == 16 || static_cast<int32_t>(h.lane_age[l] - h.lane_age[best]) < 0) best = l;
  }
  return best;
}

uint32_t QueueFlags(const HardwareQueue& h) {
  const uint32_t preferred = h.bound_lanes & h.lane_mask_words[1];
  const uint32_t lane = LongestBound(h, preferred != 0 ? preferred : h.bound_lanes);
  const uint32_t slot = lane < 3 ? h.lane_slot[lane] & 31 : 16;
  return (h.enabled != 0 ? 1 : 0) | (h.hold != 0 ? 2 : 0) | (h.waiting_lanes != 0 ? 4 : 0) | slot << 3;
}
}  // namespace

// The work item of a job in a slot: the channel ring's entry at the job's
// ring slot index; 0 when the channel has no ring.
uint64_t Firmware::JobItem(const uint8_t* job, uint8_t* ch) {
  ChannelRing ring = {};
  return RingOf(ch, &ring) ? Ld64(ring.ring, 8 * (Ld32(job, 0x2c) % ring.slots)) : 0;
}

// The jobs bound to the lanes of the data master's hardware queue: the
// bound lanes that are also preferred first, then the other bound lanes,
// each set longest-bound first. A lane's slot names the job, which gives
// its channel and work item; a job without a channel is left out.
uint32_t Firmware::CollectRunningJobs(uint32_t dm, uint8_t** channels, uint8_t** items) {
  const HardwareQueue& h = hwq_[QueueOf(dm)];
  const uint32_t preferred = h.bound_lanes & h.lane_mask_words[1];
  const uint32_t sets[2] = {preferred, h.bound_lanes & ~preferred};
  uint32_t found = 0;
  for (uint32_t lanes : sets) {
    for (uint32_t lane = LongestBound(h, lanes); lane < 3; lane = LongestBound(h, lanes)) {
      lanes &= ~(1u << lane);
      const uint32_t slot = h.lane_slot[lane];
      if (slot >= 16) continue;
      const uint8_t* job = JobBlock(dm) + 0x50 + 88 * slot;
      uint8_t* ch = HostPtr(Ld64(job, 0x24), kChannelSize);
      if (ch == nullptr) continue;
      channels[found] = ch;
      items[found] = Ptr(JobItem(job, ch));
      ++found;
    }
  }
  return found;
}

bool Firmware::LaneActive(uint32_t dm, uint32_t lane) const {
  const uint8_t* r = dm_[dm];
  if (r == nullptr) return false;
  if (dm == 0) return lane < 2 && __atomic_load_n(reinterpret_cast<const uint32_t*>(r + 0xcc0 + 24 * lane), __ATOMIC_ACQUIRE) == 1;
  if (dm == 1) {
    const uint32_t w = lane < 3 ? Ld32(r, 0xcd4 + 32 * lane) : 0;
    return w >= 1 && w <= 3;
  }
  return lane == 0 && Ld32(r, 0xcc0) == 1;
}

bool Firmware::SlotIsActive(uint32_t dm, uint32_t group) const {
  const HardwareQueue& h = hwq_[QueueOf(dm)];
  const uint32_t mask = group < 2 ? h.groups[group][0] : 0;
  for (uint32_t c = 0; c < 3; ++c)
    if ((mask >> c & 1) != 0 && LaneActive(dm, c)) return true;
  return false;
}

// Reads the unit's signature; true when any reading differs from the one
// saved (the new ones saved).
bool Firmware::SignatureChanged(uint32_t dm, uint32_t unit) {
  uint64_t* saved = signatures_[dm][unit];
  uint32_t n = 0;
  bool changed = false;
  auto take = [&](uint64_t v) {
    if (n < kSignatureWords) {
      changed |= saved[n] != v;
      saved[n] = v;
    }
    ++n;
  };
  const DmSignature& s = kSignatures[dm];
  for (uint32_t i = 0; i < s.count; ++i) {
    const SignatureRange& r = s.ranges[i];
    for (uint32_t at = r.first; at <= r.last; at += 8) {
      uint64_t selector = at & ~uint64_t{7};
      if (r.bank != 0) selector |= uint64_t{r.bank} << 40 | uint64_t{1} << 44;
      port_->Write64(kSignatureSelect, selector);
      take(port_->Read64(kSignatureValue));
    }
  }
  take(port_->Read64(s.counter));
  if (dm == 1) take(Ld32(dm_[1], 0x24));
  return changed;
}

void Firmware::HangCheck() {
  if (signature_generation_ != generation_) {
    __builtin_memset(signatures_, 0, sizeof signatures_);
    signature_generation_ = generation_;
  }
  bool report = false;
  for (uint32_t d = 0; d < 3; ++d) {
    for (uint32_t u = 0; u < kUnits[d]; ++u) {
      if (!SlotIsActive(d, u)) continue;
      if (d == 0 && VertexLaneRunning()) continue;
      uint8_t* rec = dm_[d] + kHangRecord[d] + 24 * u;
      if (Ld32(rec, 4) >= kWrap[d]) St32(rec, 4, 0);
      const bool check = Ld32(rec, 4) == 0;
      St32(rec, 4, Ld32(rec, 4) + 1);
      if (!check) continue;
      if (TraceOn(1)) PostTrace(0x110, 0, d, 0, 0, 0);
      const uint32_t bits = kSignatures[d].completion_bits;
      if ((port_->Read32(reg::kEventStatus) & bits) != 0) continue;
      const uint32_t state = Ld32(rec, 0);
      const uint64_t now = FwNow();
      if (SignatureChanged(d, u)) {
        St64(rec, 12, now);
        St32(rec, 8, 0);
        if (state != 0) {
          St32(rec, 0, 0);
          report = true;
        }
        continue;
      }
      port_->Take(Lock::kInterrupt, false);
      St64(rec, 12, now);
      if (!SlotIsActive(d, u) || (port_->Read32(reg::kEventStatus) & bits) != 0) {
        if (state != 0) report = true;
        St32(rec, 0, 0);
      } else {
        uint64_t latest = 0;
        for (uint32_t q = 0; q < 3; ++q)
          if (hwq_[q].last_start_time > latest) latest = hwq_[q].last_start_time;
        const uint32_t next = ((now - latest) >> 6) >= 375 ? 2 : 1;
        if (next != state || next == 2) report = true;
        St32(rec, 0, next);
      }
      St32(rec, 8, 0);
      port_->Give(Lock::kInterrupt);
    }
  }
  if (report) port_->Post(Thread::kRecovery, 0x2);
}

void Firmware::ProgressCheck() {
  if ((power_state_ & 2) == 0 || !progress_armed_ || hc_ == nullptr) return;
  ++progress_ticks_;
  if (TraceOn(1)) PostTrace(0x105, 0, progress_ticks_, 0, 0, 0);
  trace_mask_ = Ld32(hc_, 0x00);
  const uint32_t ticks = progress_ticks_;
  auto due = [ticks](uint32_t period) { return period != 0 && ticks % period == 0; };
  if (due(Ld32(hc_, 0x1c))) QueueComputePreempt();
  if (pm_active_ && due(Ld32(config_, 0x32c))) UtilisationSample();
  if (due(Ld32(config_, 0x324))) {
    if (Ld32(config_, 0x2f8) == 0) UtilisationSample();
    DeferredComputePreemption();
    if (Ld32(config_, 0x31c) != 0 && (power_state_ & 0x18) == 0)
      for (uint32_t dm = 1; dm != 3; dm = dm == 1 ? 0 : dm == 0 ? 2 : 3) OrderingRefresh(dm);
    if (Ld32(hc_, 0x40) == 0) SampleUsage(false);
    if (Ld32(hc_, 0x04) == 0) ComputeWatchdog();
    if (Ld32(config_, cfg::kHangCheck) != 0) HangCheck();
  }
  // The host's periodic preemption of the data masters its mask names.
  if (const uint32_t mask = Ld32(hc_, 0x04); mask != 0 && due(Ld16(hc_, 0x66))) {
    static constexpr uint32_t kLanes[3] = {3, 7, 1};
    for (uint32_t dm = 0; dm < 3; ++dm)
      if ((mask >> dm) & 1) RequestPreemption(dm, nullptr, kLanes[dm]);
  }
  if (due(Ld32(config_, 0x30c))) {
    port_->Take(Lock::kInterrupt, false);
    FlushAllContexts();
    port_->Give(Lock::kInterrupt);
  }
  // The compute toggle: bit 0 of 0x10910 flipped, the new bit kept.
  if (due(Ld32(hc_, 0x08))) {
    const uint32_t bit = (port_->Read32(0x10910) & 1) ^ 1;
    port_->Write32(0x10910, (port_->Read32(0x10910) & ~1u) | bit);
    St32(dm_[2], 0xde4, bit);
  }
  if (Ld32(hc_, 0x48) == 1) St32(hc_, 0x48, 2);
  // Arbitration mode 2: the host's arbitration value written once; mode
  // 1: pseudo-random weights every +0x44 ticks.
  if (Ld32(hc_, 0x40) == 2) {
    port_->Write32(0x10918, Ld32(hc_, 0x44));
    St32(hc_, 0x40, 3);
  } else if (Ld32(hc_, 0x40) == 1 && due(Ld32(hc_, 0x44))) {
    RandomArbitration();
  }
  // The performance-state stress: a pseudo-random state (power event 14).
  if (due(Ld32(config_, 0x330))) port_->Post(Thread::kPower, 0x4000);
  if (TraceOn(1)) PostTrace(0x106, 0, progress_ticks_, 0, 0, 0);
  if (Ld32(hc_, 0x24) != 0) UscDump();
}

// The host's request for the shader units' state: each pipe's service and
// debug-status registers logged. The pipe count is the host's
// configuration; at most 64 pipes are read.
void Firmware::UscDump() {
  port_->Take(Lock::kInterrupt, false);
  port_->Take(Lock::kSampling, false);
  uint32_t pipes = Ld32(config_, 0x3dc);
  if (pipes > 64) pipes = 64;
  auto show = [this](const char* name, uint64_t reg) {
    Log("%s: 0x%llx", name, static_cast<unsigned long long>(port_->Read64(reg)));
  };
  for (uint32_t i = 0; i < pipes; ++i) {
    Log("===================================");
    Log("   USC Pipe %u State Overview", i);
    Log("===================================");
    port_->Write32(0x112d8, i);
    show("NEBRIK_CR_USC_VDM_SERV", 0x11218);
    show("NEBRIK_CR_USC_PDM_SERV", 0x11228);
    show("NEBRIK_CR_USC_CDM_SERV", 0x11238);
    port_->Write32(0x11000, i);
    show("NEBRIK_CR_USC_VDM_DEBUG_STATUS", 0x11240);
    show("NEBRIK_CR_USC_PDM_DEBUG_STATUS", 0x11250);
    show("NEBRIK_CR_USC_CDM_DEBUG_STATUS", 0x11260);
  }
  port_->Give(Lock::kSampling);
  port_->Give(Lock::kInterrupt);
  St32(hc_, 0x24, 0);
}

// A compute preemption asked for after a compute start is let go once
// the work it made room for runs (or nothing else waits): the compute
// queue is served again.
void Firmware::DeferredComputePreemption() {
  uint8_t* cdm = OrderingTable(2);
  if (Ld32(cdm, 0x1dc) == 0) return;
  const uint32_t compute = Ld32(cdm, 0x1c8);
  bool vertex_runs = false;
  for (uint32_t l = 0; l < 2; ++l) {
    if (Ld32(dm_[0], 0xcc4 + 24 * l) == 0) continue;
    const uint8_t* ch = HostPtr(Ld64(dm_[0], 0xcc8 + 24 * l), kChannelSize);
    if (ch != nullptr && Ld32(ch, 0x28) == 3) vertex_runs = true;
  }
  const uint32_t others = Ld32(OrderingTable(0), 0x1c8) | Ld32(OrderingTable(1), 0x1c8);
  if (compute != 0 && (compute & 0xffffff) == 0 && !vertex_runs && (others & 0xffffff) != 0) return;
  St32(cdm, 0x1dc, 0);
  if (TraceOn(5)) PostTrace(0x50c, 0, 2, 0, 0, 0);
  if (!GateOpen(false)) return;
  SetHold(2, 0);
  if (!recovery_flag_) port_->Post(Thread::kInterrupt, 0x8);
}

// Compute work that will not yield: the same work item at the head of a
// running compute channel for ten checks is stopped once and reported
// (event record 8 with 1, 2 and the item).
void Firmware::ComputeWatchdog() {
  if (!GateOpen(false)) return;
  uint8_t* rec = dm_[2];
  if (Ld32(rec, 0xcb8) != 1 || Ld32(rec, 0xcc0) != 1 || Ld32(rec, 0xcbc) != 0) {
    watchdog_count_ = 0;
    return;
  }
  const uint32_t slot = hwq_[2].lane_slot[0];
  if (slot >= 16) return;
  const uint8_t* job = JobBlock(2) + 0x50 + 88 * slot;
  uint8_t* ch = HostPtr(Ld64(job, 0x24), kChannelSize);
  if (ch == nullptr) return;
  const uint64_t item = JobItem(job, ch);
  if (Ld32(ch, 0x28) == 3) ++watchdog_count_;
  if (item == 0 || item != watchdog_item_) {
    watchdog_item_ = item;
    watchdog_count_ = item != 0 ? 1 : 0;
    return;
  }
  if (watchdog_count_ < 10) return;
  watchdog_count_ = 0;
  if (QueueComputePreempt() == 0) return;
  ++compute_stops_;
  uint8_t record[kRingRecordSize] = {};
  St32(record, 0, 8);
  St32(record, 4, 1);
  St32(record, 8, 2);
  St64(record, 0xc, item >> 32 | item << 32);
  PostMessage(record);
  if (TraceOn(0)) PostTrace(25, 0, Va(ch), item & 0xffffffff, item >> 32, 0);
}

// The GPU's caches flushed, the firmware's copy of the generation of
// every context the host marks active brought up to date, and the GPU's
// translations invalidated. Both waits end early on a recovery.
void Firmware::FlushAllContexts() {
  port_->Write32(reg::kCacheFlush, 0x1f73f);
  WaitRegisterSet(reg::kCacheFlushStatus, 1);
  if (TraceOn(0)) PostTrace(29, 0, 0, 0, 0, 0);
  if (host_generations_ != nullptr)
    for (uint32_t w = 0; w < kContexts / 32; ++w)
      for (uint32_t active = Ld32(hc_, hc::kActiveContexts + 4 * w); active != 0; active &= active - 1) {
        const uint32_t c = 32 * w + static_cast<uint32_t>(__builtin_ctz(active));
        fw_generations_[c] = Ld32(host_generations_, 4 * c);
      }
  port_->Write32(reg::kMmuInvalidate, 0x804);
  WaitRegisterClear(reg::kMmuInvalidate, 0x804);
}

void Firmware::RecoveryPass(uint32_t bits) {
  if (bits & 0x1) {
    FaultRecovery();
    return;
  }
  if (bits & 0x2) RequestedRecovery();
}

// Recovery row 0x1: a fault interrupt.
void Firmware::FaultRecovery() {
  St32(fault_block_, kState, 2);
  recovery_flag_ = true;
  fault_word_ |= port_->Read32(reg::kEventStatus) & event_mask_;
  if (TraceOn(1)) PostTrace(0x113, 0, 1, 0, 0, 0);
  HandleEvent();
  if (TraceOn(1)) PostTrace(0x114, 0, 1, 0, 0, 0);
}

// Recovery row 0x2: the hang check, the host or a data master asks.
void Firmware::RequestedRecovery() {
  if (TraceOn(1)) PostTrace(0x113, 0, 2, 0, 0, 0);
  if (Ld32(fault_block_, kHostRequest) != 0) {
    St32(fault_block_, kState, 2);
    recovery_flag_ = true;
  }
  HandleEvent();
  if (TraceOn(1)) PostTrace(0x114, 0, 2, 0, 0, 0);
}

void Firmware::AttributeFault() {
  auto clear = [&] {
    for (uint64_t at = kJobValid; at <= kDm; at += 4) St32(fault_block_, at, 0);
  };
  auto name = [&](uint32_t dm, int32_t lane) {
    St32(fault_block_, kDm, dm);
    St32(fault_block_, kDmValid, 1);
    if (lane >= 0) {
      St32(fault_block_, kLane, static_cast<uint32_t>(lane));
      St32(fault_block_, kLaneValid, 1);
    }
  };
  if (variant_ != 0 && (fault_word_ & 0x80000000u) != 0) {
    clear();
    const uint32_t source = port_->Read32(kFaultSource);
    if ((source & 1) != 0) {
      const uint32_t unit = (source >> 2) & 7;
      if (unit <= 2) name(1, -1);
      else if (unit == 4 || unit == 5) name(0, -1);
      else if (unit == 6) name(2, -1);
    }
  }
  if ((fault_word_ & 0x40000000u) == 0) return;
  clear();
  const uint64_t status = port_->Read64(kPageFault);
  const uint32_t requestor = (status >> 8) & 0xff;
  if ((status & 1) == 0 || (requestor >= 0x8f && requestor != 0xff)) return;
  const uint32_t context = (status >> 16) & 0x3f;
  const uint32_t kind = requestor == 0xff ? 4 : RequestorClass(requestor);
  if (kind == 0) {
    Log("Unexpected page fault requestor (%u)", requestor);
    return;
  }
  static constexpr uint32_t kLanes[3] = {2, 3, 1};
  for (uint32_t dm = 0; dm < 3; ++dm) {
    if (kind != 4 && kind != dm + 1) continue;
    for (uint32_t lane = 0; lane < kLanes[dm]; ++lane) {
      if (!LaneActive(dm, lane)) continue;
      uint32_t job;
      if (dm == 0) {
        port_->Write32(0x100e8, lane);
        job = port_->Read32(0x10208);
      } else if (dm == 1) {
        port_->Write32(0x100e0, lane);
        job = port_->Read32(0x10210);
      } else {
        job = port_->Read32(0x10200);
      }
      if (((job >> 8) & 0x3f) == context) {
        name(dm, static_cast<int32_t>(lane));
        return;
      }
    }
  }
}

// The stall decision; true when a recovery is due (state 2).
bool Firmware::DecideStall() {
  uint32_t marks[3] = {Ld32(dm_[0], 0xefc), Ld32(dm_[1], 0xe40), Ld32(dm_[2], 0xd54)};
  if (Ld32(dm_[1], 0xe58) > marks[1]) marks[1] = Ld32(dm_[1], 0xe58);
  bool any_active = false;
  static constexpr uint32_t kLanes[3] = {2, 3, 1};
  for (uint32_t dm = 0; dm < 3; ++dm)
    for (uint32_t l = 0; l < kLanes[dm]; ++l) any_active |= LaneActive(dm, l);
  if (!any_active || (marks[0] | marks[1] | marks[2]) == 0) {
    if (Ld32(fault_block_, kState) == 1) St32(fault_block_, kState, 0);
    if (GpuHasWork()) port_->Post(Thread::kBackground, 0x7);
    return false;
  }
  uint64_t reference = 0;
  for (uint32_t q = 0; q < 3; ++q)
    if (hwq_[q].last_start_time > reference) reference = hwq_[q].last_start_time;
  uint32_t n = 0, a = 0, b = 0;
  bool old = false, recorded = false;
  for (uint32_t dm = 0; dm < 3; ++dm) {
    const HardwareQueue& h = hwq_[QueueOf(dm)];
    for (uint32_t g = 0; g < kUnits[dm]; ++g) {
      if (!SlotIsActive(dm, g)) continue;
      ++n;
      const uint8_t* rec = dm_[dm] + kHangRecord[dm] + 24 * g;
      const uint32_t mark = Ld32(rec, 0);
      if (mark == 1) ++a;
      if (mark == 2) ++b;
      if ((mark == 1 || mark == 2) && Ld64(rec, 12) < reference) old = true;
      if (!recorded) {
        recorded = true;
        const uint32_t lane = LongestBound(h, h.bound_lanes & h.groups[g][0]);
        St32(fault_block_, kJobValid, 1);
        St32(fault_block_, kJobWord, g == 0 ? 0 : h.groups[g - 1][4]);
        St32(fault_block_, kLane, lane < 3 ? lane : 0xffffffffu);
        St32(fault_block_, kLaneValid, 1);
        St32(fault_block_, kDm, dm);
        St32(fault_block_, kDmValid, 1);
      }
    }
  }
  if (n == a || n > a + b || n == 0 || old) {
    St32(fault_block_, kState, 1);
    return false;
  }
  St32(fault_block_, kState, 2);
  recovery_flag_ = true;
  return true;
}

void Firmware::HandleEvent() {
  if (fault_block_ == nullptr || dm_[0] == nullptr) return;
  AttributeFault();
  fault_word_ = 0;
  if (Ld32(fault_block_, kState) != 2 && !DecideStall()) return;
  Recover();
}

// The recovery report's job: the data master and lane the fault block
// names, the job in that lane's slot, its channel and work item.
void Firmware::RecoveryReport(uint8_t* record, const uint64_t* cleared) {
  uint32_t row_word = 0xffffffffu, channel_id = 0;
  if (Ld32(fault_block_, kDmValid) != 0 && Ld32(fault_block_, kDm) < 3) {
    const uint32_t dm = Ld32(fault_block_, kDm);
    const uint32_t lane = Ld32(fault_block_, kLaneValid) != 0 ? Ld32(fault_block_, kLane) : 0;
    const uint32_t slot = lane < 3 ? hwq_[QueueOf(dm)].lane_slot[lane] : 16;
    if (slot < 16) {
      const uint8_t* job = JobBlock(dm) + 0x50 + 88 * slot;
      uint8_t* ch = HostPtr(Ld64(job, 0x24), kChannelSize);
      if (ch != nullptr) {
        channel_id = Ld32(ch, 0x44);
        const uint8_t* item = HostPtr(JobItem(job, ch), 4);
        static constexpr uint32_t kRowAt[4] = {0x570, 0x854, 0x5c8, 0x284};
        const uint32_t type = item != nullptr ? Ld32(item, 0) : 4;
        if (type < 4 && HostPtr(Va(item), kRowAt[type] + 4) != nullptr) row_word = Ld32(item, kRowAt[type]);
      }
    }
  }
  St32(record, 0x00, 4);
  St64(record, 0x04, Ld64(map_queue_, mq::kStamp));
  St32(record, 0x0c, row_word);
  St32(record, 0x18, channel_id);
  St32(record, 0x20, (streams_running_ & 1) | (current_queue_ & 7) << 1);
  const HardwareQueue& fq = hwq_[3];
  St32(record, 0x24, QueueFlags(hwq_[1]) | QueueFlags(hwq_[0]) << 8 | QueueFlags(hwq_[2]) << 16 |
                         (QueueFlags(fq) & 7) << 24 | (fq.lane_slot[0] & 31) << 27);
  St64(record, 0x28, cleared[0]);
  St64(record, 0x30, cleared[1]);
}

// The output buffers of the running vertex jobs (work item +0x454, size
// +0x45c, in the job's VM context) zeroed, oldest job first; the first two
// jobs cleared (their work items) are kept for the report. The number of
// buffers cleared.
uint32_t Firmware::ClearVertexOutputs(uint64_t* cleared) {
  if (!SlotIsActive(0, 0)) return 0;
  uint8_t* channels[16];
  uint8_t* items[16];
  const uint32_t n = CollectRunningJobs(0, channels, items);
  uint32_t count = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* item = HostPtr(Va(items[i]), kVdmItemSize);
    if (item == nullptr) continue;
    const uint64_t va = Ld64(item, 0x454);
    const uint32_t size = Ld32(item, 0x45c);
    if (va == 0 || size == 0) continue;
    if (!ZeroGpuRange(va, Ld32(item, 4), size)) {
      Log("Vertex output GPU_VA_%llX (%u bytes) not mapped: not cleared", static_cast<unsigned long long>(va), size);
      continue;
    }
    if (count < 2) cleared[count] = Va(item);
    ++count;
  }
  return count;
}

void Firmware::Recover() {
  static constexpr uint64_t kMarks[3] = {0xefc, 0xe40, 0xd54};
  for (uint32_t dm = 0; dm < 3; ++dm) {
    const bool marked = Ld32(dm_[dm], kMarks[dm]) != 0 || (dm == 1 && Ld32(dm_[1], 0xe58) != 0);
    if (marked) St32(fault_block_, kStallCounts + 4 * dm, Ld32(fault_block_, kStallCounts + 4 * dm) + 1);
  }
  St32(fault_block_, kRecoveries, Ld32(fault_block_, kRecoveries) + 1);
  uint64_t cleared[2] = {};
  ClearVertexOutputs(cleared);
  port_->HoldInts(true);
  port_->EnableLine(0x10000, false);
  if (Ld8(hc_, hc::kFullReset) != 0) {
    // A full reset: the GPU is taken as off and every power timer stops.
    // Each word is set to its row alone, so the pass runs only that row.
    struct Row {
      Thread thread;
      uint32_t bits;
    };
    const Row rows[3] = {{Thread::kInterrupt, 0x10}, {Thread::kPower, 0x400}, {Thread::kBackground, 0x10}};
    for (const Row& r : rows) {
      port_->ClearEvents(r.thread);
      port_->Post(r.thread, r.bits);
    }
    port_->RaisePriority(Thread::kInterrupt);
    port_->RaisePriority(Thread::kPower);
    port_->RaisePriority(Thread::kBackground);
    if (sampler_run_) {
      sampler_run_ = false;
      sampler_period_ = 0;
      port_->RaisePriority(Thread::kSampler);
    }
    port_->Take(Lock::kCounter, false);
    __builtin_memset(usage_, 0, sizeof usage_);
    port_->Give(Lock::kCounter);
    port_->ClearEvents(Thread::kRecovery);
  }
  if (!wait_for_idle_logged_ && power_record_ != nullptr && Ld32(power_record_, 0x38) != 0) {
    wait_for_idle_logged_ = true;
    Log("%s is NOT Implemented for %s", "ZunfelHALWaitForIdle", "Pexim");
  }
  if (Ld32(fault_block_, kHostRequest) == 0) {
    uint8_t record[kRingRecordSize] = {};
    RecoveryReport(record, cleared);
    const uint64_t args[2] = {0, Ld32(record, 0x18)};
    StatisticsWrite(7, 2, args);
    port_->CleanInvalidateAll();
    PostMessage(record);
  } else {
    port_->CleanInvalidateAll();
  }
  // The handshake: the host acknowledges the report in +0x30.
  St32(map_queue_, 0x20, 1);
  port_->Barrier();
  St64(map_queue_, mq::kStamp, Ld64(map_queue_, mq::kStamp) + 1);
  port_->Barrier();
  while (__atomic_load_n(reinterpret_cast<uint32_t*>(map_queue_ + 0x30), __ATOMIC_ACQUIRE) == 0) port_->Wait(24);
  St32(map_queue_, 0x30, 0);
  // The scheduling state from scratch: the jobs the GPU was running are
  // gone, so their lanes and hang records are cleared with the queues.
  for (uint32_t l = 0; l < 2; ++l) St32(dm_[0], 0xcc0 + 24 * l, 0);
  for (uint32_t l = 0; l < 3; ++l) St32(dm_[1], 0xcd4 + 32 * l, 0);
  St32(dm_[2], 0xcc0, 0);
  for (uint32_t dm = 0; dm < 3; ++dm)
    for (uint32_t u = 0; u < kUnits[dm]; ++u) __builtin_memset(dm_[dm] + kHangRecord[dm] + 24 * u, 0, 20);
  // The performance state's Ortisk hand-shake again, the time in the
  // current state counted, the scheduling state from scratch, and the
  // power-off awaited by an OS deep sleep signalled.
  OrtiskRequestState(0, 1, 1000);
  if (power_record_ != nullptr && perf_state_ < 16) {
    const uint64_t now = FwNow();
    St64(power_record_, 0x70 + 8 * perf_state_,
         Ld64(power_record_, 0x70 + 8 * perf_state_) + (now - Ld64(power_record_, 0x68)));
    St64(power_record_, 0x68, now);
  }
  SchedulerReset();
  port_->Signal(Semaphore::kPowerOffDone);
  pending_events_ = 0;
  recovery_flag_ = false;
  // The fault bits are acknowledged and the event line opened again.
  port_->Write32(reg::kEventAck, port_->Read32(reg::kEventStatus) & event_mask_);
  port_->EnableLine(0x10000, true);
  uint64_t message;
  while (port_->TakeHeldInt(&message)) HandleIntsMessage(message);
  port_->HoldInts(false);
  while (port_->TakeHeldInt(&message)) HandleIntsMessage(message);
  port_->Post(Thread::kBackground, 0x1);
}

}  // namespace gfx
