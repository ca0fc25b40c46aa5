// Data-master completion: finished items linked into their completion
// groups, the channel's consumed index moved on, due groups retired (GPU
// caches flushed, stamps written, an event record of type 1), and the
// halted pixel channel that the host must act on (type 8).
#include "access.h"
#include "gfx/firmware.h"

namespace gfx {

namespace {
constexpr uint64_t kSeq = 0, kContext = 4, kExpected = 8, kDone = 0xc, kThreshold = 0x10, kCounts = 0x14;
constexpr uint64_t kFlags = 0x20, kPending[3] = {0x24, 0x48, 0x6c}, kLinked = 0x90, kNext = 0x94, kLinkAt = 0x9c;
constexpr uint32_t kWalkLimit = 1024;

struct DoneFields {
  uint32_t length, group, record, bit, flags, value, context, cost, trace;
};
constexpr DoneFields kVdm = {1440, 0xc, 0x55c, 0x574, 0x578, 0x56c, 4, 0x588, 0x57c};
constexpr DoneFields kPdm1 = {2208, 0x18, 0x840, 0x858, 0x85c, 0x850, 4, 0x884, 0x860};
constexpr DoneFields kPdm2 = {1576, 0x8, 0x5b4, 0x5cc, 0x5d0, 0x5c4, 4, 0x608, 0};
constexpr DoneFields kCdm = {688, 0xc, 0x270, 0x288, 0x28c, 0x280, 8, 0x298, 0x290};
}  // namespace

void Firmware::LinkGroup(uint8_t* head, uint8_t* group) {
  if (TraceOn(1)) PostTrace(0x109, 0, Va(head), Va(group), 0, 0);
  if (Ld32(group, kLinked) != 0) return;
  if (TraceOn(1)) PostTrace(0x10c, 0, Va(head), Va(group), 0, 0);
  if (Ld64(head, 8) == 0) St64(head, 8, Va(head));
  uint8_t* after = nullptr;
  uint64_t link = Ld64(head, 8);
  for (uint32_t steps = 0; link != Va(head) && steps < kWalkLimit; ++steps) {
    uint8_t* g = HostPtr(link - kNext, kGroupSize);
    if (g == nullptr) break;
    if (static_cast<int32_t>(Ld32(group, kSeq) - Ld32(g, kSeq)) >= 1) {
      after = g;
      break;
    }
    link = Ld64(g, kLinkAt);
  }
  uint8_t* at = after != nullptr ? after + kNext : head;
  const uint64_t next = Ld64(at, 0);
  St64(group, kNext, next);
  St64(group, kLinkAt, Va(at));
  St64(at, 0, Va(group));
  if (uint8_t* n = HostPtr(next, kGroupSize)) {
    St64(n, kLinkAt, Va(group + kNext));
  } else {
    St64(head, 8, Va(group + kNext));
  }
  St32(group, kLinked, 1);
}

void Firmware::RetireGroups(uint8_t* head, uint32_t argument) {
  const bool all = Ld32(head, 0x10) != 0 || retire_threshold_enable_ == 0;
  uint64_t mask[2] = {0, 0};
  bool stamps = false;
  const bool faulted = Ld32(fault_block_, 0) == 2;
  uint8_t* g = HostPtr(Ld64(head, 0), kGroupSize);
  for (uint32_t steps = 0; g != nullptr && steps < kWalkLimit; ++steps) {
    const bool complete = Ld32(g, kDone) == Ld32(g, kExpected);
    const uint32_t threshold = Ld32(g, kThreshold);
    const bool due = complete || all || Ld32(g, kCounts) >= threshold || Ld32(g, kCounts + 4) >= threshold ||
                     Ld32(g, kCounts + 8) >= threshold || Ld32(g, kFlags) != 0;
    if (!due) break;
    uint8_t* next = HostPtr(Ld64(g, kNext), kGroupSize);
    St32(g, kCounts, 0);
    St32(g, kCounts + 4, 0);
    St32(g, kCounts + 8, 0);
    St32(g, kFlags, 0);
    if (complete) {
      if (TraceOn(1)) {
        PostTrace(0x10b, 0, 0, Va(g), 0, 0);
        PostTrace(0x10d, 0, Va(head), Va(g), 0, argument);
      }
      uint8_t* at = HostPtr(Ld64(g, kLinkAt), 8);
      if (at != nullptr) {
        St64(at, 0, Ld64(g, kNext));
        if (next != nullptr) {
          St64(next, kLinkAt, Va(at));
        } else {
          St64(head, 8, Va(at));
        }
      }
      St32(g, kLinked, 0);
    }
    if ((Ld32(g, kPending[0]) | Ld32(g, kPending[1]) | Ld32(g, kPending[2])) != 0) {
      port_->Take(Lock::kInterrupt, false);
      port_->Write32(reg::kCacheFlush,
                     0x7000u | (Ld32(g, kSeq) & 0x3f) << 17 | (Ld32(g, kContext) & 0xff) << 24);
      WaitRegisterSet(reg::kCacheFlushStatus, 1);
      port_->Give(Lock::kInterrupt);
    }
    for (uint32_t d = 0; d < 3; ++d) {
      const uint32_t pending = Ld32(g, kPending[d]);
      for (uint32_t bit = 0; bit < 4; ++bit) {
        if ((pending & (1u << bit)) == 0) continue;
        const uint64_t ptr_at = kPending[d] + 4 + 8 * bit;
        uint8_t* record = HostPtr(Ld64(g, ptr_at), 32);
        St64(g, ptr_at, 0);
        if (record == nullptr) continue;
        port_->CleanInvalidate(Va(record), 32);
        const uint32_t index = Ld32(record, 0x14);
        if (index > 127) {
          Log("Stamp record with index %u dropped", index);
          continue;
        }
        mask[index >> 6] |= uint64_t{1} << (index & 63);
        stamps = true;
        if (!faulted) {
          if (uint8_t* stamp = HostPtr(Ld64(record, 0), 4)) St32(stamp, 0, Ld32(record, 0x10));
          if (TraceOn(0)) PostTrace(10 + 2 * d, 0, Ld32(record, 0x10), index, Ld64(record, 8), argument);
        }
      }
      St32(g, kPending[d], 0);
    }
    g = next;
  }
  if (!stamps) return;
  if (TraceOn(0))
    PostTrace(0x28, 0, mask[0] & 0xffffffff, mask[0] >> 32, mask[1] & 0xffffffff, mask[1] >> 32);
  uint8_t record[kRingRecordSize] = {};
  St32(record, 0, 1);
  St64(record, 4, mask[0]);
  St64(record, 0xc, mask[1]);
  PostMessage(record);
}

void Firmware::LinkStamp(uint32_t dm, uint8_t* group, uint8_t* item, Accumulator* acc) {
  const uint32_t kind = Ld32(item, 0);
  const DoneFields& f = dm == 0 ? kVdm : dm == 2 ? kCdm : kind == 1 ? kPdm1 : kPdm2;
  if (group != nullptr) {
    if (TraceOn(1)) PostTrace(0x10a, 0, dm, Va(group), 0, Ld32(item, f.value));
    const uint32_t bit = Ld32(item, f.bit);
    if (bit <= 3) {
      St64(group, kPending[dm] + 4 + 8 * bit, Va(item + f.record));
      St32(group, kPending[dm], Ld32(group, kPending[dm]) | 1u << bit);
    } else {
      Log("Work item VA_%lX: stamp bit %u dropped", static_cast<unsigned long>(Va(item)), bit);
    }
    St32(group, kContext, Ld32(item, f.context));
    St32(group, kDone, Ld32(group, kDone) + 1);
    St32(group, kCounts + 4 * dm, Ld32(group, kCounts + 4 * dm) + 1);
    St32(group, kFlags, Ld32(group, kFlags) | Ld32(item, f.flags));
  }
  acc->cost += static_cast<uint32_t>(Ld64(item, f.cost));
  acc->items += 1;
  port_->CleanInvalidate(Va(item), f.length);
}

// A unit's busy counter (vertex and pixel units through the indirect
// pair, compute directly) charged to its record: the difference from the
// last sample (modulo 2^64) to the record's total and, when a host
// accumulator is attached, to that too. A reading of 0 charges nothing.
void Firmware::ChargeUnit(uint32_t dm, uint32_t unit) {
  static constexpr uint64_t kSelect[2] = {0x10938, 0x10930};
  uint64_t v = 0;
  if (dm == 2) {
    v = port_->Read64(0x10928);
  } else {
    port_->Write64(0x1ec00, kSelect[dm] | uint64_t{unit} << 48);
    v = port_->Read64(0x1ec08);
  }
  if (v == 0) return;
  port_->Take(Lock::kCounter, false);
  Counter& c = counters_[dm][unit];
  const uint64_t delta = v - c.baseline;
  if (c.external != 0) {
    if (uint8_t* acc = HostPtr(c.external, 8)) {
      St64(acc, 0, Ld64(acc, 0) + delta);
    } else {
      Log("Busy-time accumulator VA_%llX not mapped: detached", static_cast<unsigned long long>(c.external));
      c.external = 0;
    }
  }
  c.total += delta;
  c.baseline = 0;
  port_->Give(Lock::kCounter);
}

// The busy time of the lanes in `lanes` (vertex 0, pixel 1; compute 2 has
// its one record) up to now.
void Firmware::AccumulateBusyTime(uint32_t dm, uint32_t lanes) {
  if (dm > 2) return;
  port_->Take(Lock::kCounter, false);
  if (dm == 2) {
    ChargeUnit(2, 0);
  } else {
    for (uint32_t l = 0; l < 3; ++l)
      if ((lanes >> l) & 1) ChargeUnit(dm, l);
  }
  port_->Give(Lock::kCounter);
}

// The busy time of a lane charged, and its host accumulator attached
// (`accumulator` non-zero) or detached; under the counter lock.
void Firmware::BusyTimeBoundary(uint32_t dm, uint32_t lane, uint64_t accumulator) {
  if (dm > 2 || lane >= 3) return;
  port_->Take(Lock::kCounter, false);
  AccumulateBusyTime(dm, 1u << lane);
  counters_[dm][dm == 2 ? 0 : lane].external = accumulator;
  port_->Give(Lock::kCounter);
}

// The data master's hardware usage counters: each unit's reading is
// charged to its totals, then the totals go to the usage accumulator of
// the level being charged.
void Firmware::UsageCounters(uint32_t dm) {
  static constexpr uint32_t kUnits[3] = {2, 3, 1};
  for (uint32_t u = 0; u < kUnits[dm]; ++u) ChargeUnit(dm, u);
  port_->Take(Lock::kCounter, false);
  uint64_t sum = 0;
  for (Counter& c : counters_[dm]) {
    sum += c.total & 0xffffffffu;
    c.total = 0;
  }
  usage_[dm][charged_level_[dm] & 3] += sum;
  port_->Give(Lock::kCounter);
}

void Firmware::FirstItemReclaim(uint32_t dm, Accumulator* acc) {
  if (acc->first_done != 0) return;
  if (idle_power_down_ == 0) {
    ReclaimSlots(dm);
    if (Ld32(JobBlock(dm), 0x5e0) == 0) Idle(dm);
  }
  ReclaimSlots(dm);
  acc->first_done = 1;
}

uint32_t Firmware::Complete(uint32_t dm, Accumulator* acc, uint8_t* ch, uint8_t* item_ptr, uint32_t phase,
                            uint8_t* entry) {
  if (phase == 2) {
    if (dm == 1 && acc->pixel_count != 0) {
      const uint64_t count = acc->pixel_count;
      StatisticsWrite(5, 1, &count);
      acc->pixel_count = 0;
    }
    return 1;
  }
  if (phase == 1) {
    if (acc->items == 0) return 1;
    if (dm == 1 && acc->pb != nullptr) PbReleaseIfDone(acc->pb, acc->trace_argument);
    if (stopped_) return 0;
    UsageCounters(dm);
    uint8_t* table = OrderingTable(dm);
    OrderingCharge(table, dm, (acc->cost + 12) / 24, ch, acc->items);
    OrderingJobsDone(table, ch, acc->items);
    if (const uint32_t in_flight = Ld32(table, 0x1c8);
        (in_flight == 0 || LowestBit(in_flight) / 8 < (Ld32(ch, 0x28) & 3)) && !ArbitrationDisabled())
      UpdateArbitration();
    ChannelRing cr;
    if (RingOf(ch, &cr)) St32(cr.info, 0, (acc->ring_index + 1) % cr.slots);
    if (Ld32(ch, 0x98) == 0 && Ld32(ch, 0x54) == 0) port_->CleanInvalidate(Va(ch), kChannelSize);
    if (uint8_t* list = HostPtr(Ld64(ch, 0x10), kListHeadSize)) RetireGroups(list, acc->trace_argument);
    const uint32_t pixels = acc->pixel_count;
    *acc = Accumulator{};
    acc->pixel_count = pixels;
    return 1;
  }
  FirstItemReclaim(dm, acc);
  const uint64_t item_va = Va(item_ptr);
  const uint8_t* head = HostPtr(item_va, 4);
  if (head == nullptr) return 1;
  const uint32_t kind = Ld32(head, 0);
  const DoneFields* f = dm == 0 ? &kVdm : dm == 2 ? &kCdm : kind == 1 ? &kPdm1 : &kPdm2;
  uint8_t* item = HostPtr(item_va, f->length);
  // An item that stops the row (a halted channel, or the host must act
  // first) is not done: the consumed index stays before it, so the host
  // does not take its ring slot back while it is still to complete.
  const bool can_halt = dm == 2 || (dm == 1 && kind == 1);
  if (item != nullptr && can_halt && Ld32(ch, 0x80) != 0) {
    if (TraceOn(0)) PostTrace(0x1b, 0, Va(ch), Ld32(ch, 0x80), 0, 0);
    return 0;
  }
  if (item != nullptr && dm == 1 && kind == 1 && Ld32(item, 0x80c) != 0 && Ld32(item, 0x818) != 0 &&
      Ld32(item, 0x810) == 0) {
    St32(item, 0x810, 1);
    St32(ch, 0x80, 1);
    uint8_t record[kRingRecordSize] = {};
    const uint64_t v = Ld64(item, 0x850);
    St32(record, 0, 8);
    St32(record, 4, 0);
    St32(record, 8, 1);
    St64(record, 0xc, v >> 32 | v << 32);
    PostMessage(record);
    if (TraceOn(0)) PostTrace(0x2d, 0, 0, Va(ch), v >> 32, v & 0xffffffff);
    return 0;
  }
  if (entry != nullptr) acc->ring_index = Ld32(entry, 0x20);
  if (item == nullptr) return 1;
  if (dm == 0 && kind != 0) return 1;  // skipped: no group
  if (dm == 1 && kind != 1 && kind != 2) return 1;
  if (f->trace != 0) acc->trace_argument = Ld32(item, f->trace);
  if (dm != 1 || kind == 1) St32(DmRecord(dm), dm == 2 ? 0xd50 : 0x20, Ld32(DmRecord(dm), dm == 2 ? 0xd50 : 0x20) + 1);
  if (dm == 1 && kind == 1) {
    acc->pixel_count += Ld32(item, 0x80c);
    uint8_t* d = HostPtr(Ld64(item, 0x20), kPbDescriptorSize);
    uint8_t* record = HostPtr(Ld64(item, 0x28), 0xc4);
    if (d != nullptr && record != nullptr) PbHighWater(d, record);
    acc->pb = d;
  }
  LinkStamp(dm, HostPtr(Ld64(item, f->group), kGroupSize), item, acc);
  return 1;
}

// Before the GPU is powered off: the idle periods opened and copied to the
// host's utilisation buffer; the items the channels still hold completed
// (the data master's channel list, host memory: at most 64 channels, each
// ring checked); the pixel count; every parameter-buffer binding
// released; the occupied slots' current positions saved in their slot
// records, and the firmware queue's finished blocks retired.
void Firmware::PowerOffSweep() {
  static constexpr uint32_t kChannelWalk = 64;
  const uint64_t now = FwNow();
  for (uint32_t dm = 0; dm < 3; ++dm) OpenIdleFor(dm, now);
  if (utilisation_ != nullptr) __builtin_memcpy(utilisation_ + 4, idle_, sizeof idle_);
  for (uint32_t dm = 0; dm < 3 && !stopped_; ++dm) {
    Accumulator acc = {};
    FirstItemReclaim(dm, &acc);
    uint64_t va = Ld64(dm_[dm], 0x10);
    for (uint32_t n = 0; va != 0 && n < kChannelWalk && !stopped_; ++n) {
      uint8_t* ch = HostPtr(va, kChannelSize);
      ChannelRing ring;
      if (ch == nullptr || !RingOf(ch, &ring)) {
        Log("Channel VA_%lX refused: %s", static_cast<unsigned long>(va), "not mapped at the power-off");
        break;
      }
      const uint32_t write = Ld32(ring.info, 0x10);
      uint32_t at = Ld32(ring.info, 0);
      if (at < ring.slots && write < ring.slots) {
        for (; at != write; at = (at + 1) % ring.slots) {
          const uint32_t last = acc.ring_index;
          acc.ring_index = at;
          if (Complete(dm, &acc, ch, Ptr(Ld64(ring.ring, 8 * at)), 0, nullptr) == 0) {
            acc.ring_index = last;
            break;
          }
        }
        if (acc.items != 0) Complete(dm, &acc, ch, nullptr, 1, nullptr);
      }
      va = Ld64(ch, 0x68);
    }
    if (dm == 1) Complete(1, &acc, nullptr, nullptr, 2, nullptr);
  }
  if (stopped_) return;
  port_->Take(Lock::kInterrupt, false);
  ParameterBufferCleanup(nullptr);
  port_->Give(Lock::kInterrupt);
  for (uint32_t dm = 0; dm < 3; ++dm) {
    ReclaimSlots(dm);
    SaveSlotPositions(JobBlock(dm), hwq_[QueueOf(dm)]);
  }
  RetireFirmwareBlocks();
  SaveSlotPositions(root_ + root::kFwCommandHeader + 0x64, hwq_[3]);
}

// Each occupied slot of a job block takes its hardware slot's priority
// word, current position and call return address, where a publish after
// the power-up resumes it.
void Firmware::SaveSlotPositions(uint8_t* job, const HardwareQueue& q) {
  const uint32_t occupied = Ld32(job, 0x5e0);
  for (uint32_t m = 0; m < 16; ++m) {
    if ((occupied & (1u << m)) == 0) continue;
    uint8_t* slot = job + 0x50 + 88 * m;
    const uint32_t s = Ld8(slot, 0) & 15;
    St32(slot, 4, q.slot_priority[s]);
    St64(slot, 8, q.slots[s].current);
    St64(slot, 0x10, q.slots[s].return_address);
  }
}

}  // namespace gfx
