// Data-master starts: the readiness gate, VM context synchronisation, the
// slot choice, the job block and the kick that publishes a job into a
// hardware queue slot; the idle callbacks, the scheduler reset and the
// background-only accounting.
#include "access.h"
#include "gfx/firmware.h"

namespace gfx {

namespace {
constexpr uint64_t kJobBlockAt[3] = {0x24, 0x28, 0x20};
constexpr uint64_t kTableAt[3] = {0xfbc, 0xea4, 0xde8};
constexpr uint64_t kSlotRecords = 0x50, kSlotSize = 88;
constexpr uint64_t kOccupied = 0x5e0, kInitialised = 0x5e4, kListHead = 0x5d0;

// Work-item fields by data master (PDM kind 2 in its own column).
struct ItemFields {
  uint32_t length, context, group, command, command_length, trace;
};
constexpr ItemFields kVdm = {1440, 4, 0xc, 0x464, 0x46c, 0x57c};
constexpr ItemFields kPdm1 = {2208, 4, 0x18, 0xc, 0x14, 0x860};
constexpr ItemFields kPdm2 = {1576, 4, 0x8, 0x490, 0x498, 0x5d4};
constexpr ItemFields kCdm = {688, 8, 0xc, 0x1e8, 0x1f0, 0x290};
}  // namespace

uint8_t* Firmware::JobBlock(uint32_t dm) const { return dm_[dm] + kJobBlockAt[dm]; }
uint8_t* Firmware::OrderingTable(uint32_t dm) const { return dm_[dm] + kTableAt[dm]; }

bool Firmware::VertexLaneRunning() {
  return Ld32(dm_[0], 0xcc4) != 0 || Ld32(dm_[0], 0xcdc) != 0;
}

bool Firmware::ReadyForWork() {
  const uint32_t state = Ld32(fault_block_, 0);
  if (state == 1) {
    bool cleared = false;
    auto consume = [&](uint8_t* rec, uint64_t at) {
      if (Ld32(rec, at) != 0) {
        St32(rec, at, 0);
        cleared = true;
      }
    };
    if (Ld32(dm_[0], 0xcc0) == 0 && Ld32(dm_[0], 0xcd8) == 0) consume(dm_[0], 0xefc);
    if (Ld32(dm_[1], 0xcd4) == 0 && Ld32(dm_[1], 0xcf4) == 0 && Ld32(dm_[1], 0xd14) == 0) {
      consume(dm_[1], 0xe40);
      consume(dm_[1], 0xe58);
    }
    if (Ld32(dm_[2], 0xcc0) == 0) consume(dm_[2], 0xd54);
    if (cleared) port_->Post(Thread::kRecovery, 0x2);
  }
  if (state != 0) return false;
  return Ld32(dm_[0], 0xefc) == 0 && Ld32(dm_[1], 0xe40) == 0 && Ld32(dm_[1], 0xe58) == 0 &&
         Ld32(dm_[2], 0xd54) == 0;
}

bool Firmware::GateOpen(bool vertex) {
  if ((power_state_ & 0x18) != 0) return vertex ? false : VertexLaneRunning() && ReadyForWork();
  if (ReadyForWork()) return true;
  return !vertex && VertexLaneRunning() && ReadyForWork();
}

void Firmware::EndIdle(uint32_t i, uint64_t now) {
  if (idle_[i].idle != 0) {
    idle_[i].total += now - idle_[i].since;
    idle_[i].idle = 0;
  }
  if (idle_[3].idle != 0) {
    idle_[3].total += now - idle_[3].since;
    idle_[3].idle = 0;
  }
}

void Firmware::OpenIdle(uint32_t i, uint64_t now) {
  if (idle_[i].idle == 0) {
    idle_[i].idle = 1;
    idle_[i].since = now;
  }
  const bool both = idle_[(i + 1) % 3].idle != 0 && idle_[(i + 2) % 3].idle != 0;
  if ((idle_[3].idle != 0) != both) {
    idle_[3].idle = both ? 1 : 0;
    if (both) {
      idle_[3].since = now;
    } else {
      idle_[3].total += now - idle_[3].since;
    }
  }
}

void Firmware::Idle(uint32_t dm) {
  if (Ld32(JobBlock(dm), kOccupied) != 0) return;
  OpenIdleFor(dm, FwNow());
}

// The data master's hang-check counts cleared and its idle period opened.
void Firmware::OpenIdleFor(uint32_t dm, uint64_t now) {
  static constexpr uint64_t kCounts[3][2] = {{0xf00, 0}, {0xe44, 0xe5c}, {0xd58, 0}};
  for (uint64_t at : kCounts[dm])
    if (at != 0) St32(dm_[dm], at, 0);
  OpenIdle(dm, now);
}

void Firmware::ReclaimSlots(uint32_t dm) {
  uint8_t* job = JobBlock(dm);
  const uint32_t hw = __atomic_load_n(&hwq_[QueueOf(dm)].active_slots, __ATOMIC_ACQUIRE);
  uint32_t occupied = Ld32(job, kOccupied);
  for (uint32_t m = 0; m < 16; ++m) {
    if ((occupied & (1u << m)) == 0) continue;
    uint8_t* slot = job + kSlotRecords + m * kSlotSize;
    const uint32_t b = 1u << (Ld8(slot, 0) & 15);
    if ((hw & b) != 0) continue;
    St8(slot, 1, 1);
    occupied &= ~b;
    St32(job, 0x4c, Ld32(job, 0x4c) | b);
  }
  St32(job, kOccupied, occupied);
}

// The job block's header: ordering word with the channel's priority, the
// command, the channel and entry, and the tag word at +0x3c.
void Firmware::FillJobHeader(uint8_t* job, const uint8_t* table, uint8_t* ch, uint8_t* entry,
                             uint32_t priority, uint64_t command, uint32_t tag) {
  St32(job, 4, (Ld32(table, 0x1a8) & 0x3fffffffu) | priority << 30);
  St64(job, 8, command);
  St64(job, 0x10, 0);
  St64(job, 0x18, 0);
  St32(job, 0x20, 0);
  St64(job, 0x24, Va(ch));
  St32(job, 0x2c, Ld32(entry, 0x20));
  St32(job, 0x30, 0);
  St64(job, 0x34, Va(entry));
  St32(job, 0x3c, tag);
}

uint32_t Firmware::Start(uint32_t dm, uint8_t* ch, uint8_t* item_ptr, uint8_t* entry) {
  if (!GateOpen(dm == 0)) return 0;
  if (dm == 1 && (Ld32(entry, 0xc) & 1) != 0) return RestartLaunch(ch, item_ptr, entry);
  if (dm == 0) {
    // The parameter-buffer command the channel attached to this entry,
    // applied once (bit 0 marks it done).
    const uint64_t attachment = Ld64(entry, 0x18);
    if (attachment != 0 && (attachment & 1) == 0) {
      PbAttachment(attachment);
      St64(entry, 0x18, attachment | 1);
    }
  }
  const uint64_t item_va = Va(item_ptr);
  const uint8_t* head = HostPtr(item_va, 4);
  if (head == nullptr) return 1;
  const uint32_t kind = Ld32(head, 0);
  const ItemFields* f = nullptr;
  if (dm == 0) {
    if (kind != 0) return 1;  // the skip word: nothing to run
    f = &kVdm;
  } else if (dm == 1) {
    if (kind != 1 && kind != 2) return 1;
    f = kind == 1 ? &kPdm1 : &kPdm2;
  } else {
    if (kind != 3) return 1;
    f = &kCdm;
  }
  uint8_t* item = HostPtr(item_va, f->length);
  if (item == nullptr) return 1;
  if (uint8_t* group = HostPtr(Ld64(item, f->group), kGroupSize)) {
    if (uint8_t* list = HostPtr(Ld64(ch, 0x10), kListHeadSize)) LinkGroup(list, group);
  }
  SyncContext(Ld32(item, f->context));
  dm_context_[dm] = Ld32(item, f->context);
  if (dm == 0) {
    // The vertex job's parameter buffer (item +0x14 number, +0x18
    // descriptor, +0x20 record) bound under its number, whether or not a
    // slot is free for the job yet.
    const uint32_t number = Ld32(item, 0x14);
    uint8_t* d = HostPtr(Ld64(item, 0x18), kPbDescriptorSize);
    if (number < 127 && d != nullptr) {
      St32(d, 8, number);
      PbBind(d, number, HostPtr(Ld64(item, 0x20), 0xC4));
    }
  }
  uint8_t* job = JobBlock(dm);
  uint8_t* table = OrderingTable(dm);
  const uint32_t free = Ld32(job, 0x4c), allowed = Ld32(table, 0x1ac);
  const uint32_t usable = free & allowed & 0xffff;
  if (usable == 0) {
    St32(job, 0x44, 16);
    if (TraceOn(4)) PostTrace(0x406, 0, QueueOf(dm), free, allowed, 0);
    return 0;
  }
  const uint32_t s = LowestBit(usable);
  const uint32_t priority = Ld32(ch, 0x28) & 3;
  St32(job, 0x44, s);
  if (dm == 0) slot_item_[s] = item_va;
  const uint64_t command = Ld64(item, f->command);
  FillJobHeader(job, table, ch, entry, priority, command, dm == 2 ? Ld8(item, 0x26f) : 0);
  const uint32_t length = Ld32(item, f->command_length);
  if (HostPtr(command, length) != nullptr) {
    port_->CleanInvalidate(command, length);
    port_->Barrier();
  }
  OrderingSlotUsed(table, ch, dm, s);
  UpdateBackgroundState(1, priority);
  EndIdle(dm, FwNow());
  const uint32_t busy = Ld32(table, 0x1c8);
  KickJob(dm, Ld32(item, f->trace));
  // The common tail: a job of a better priority preempts the running one;
  // compute work of a worse priority makes room for it.
  if ((busy == 0 || priority > LowestBit(busy) / 8) && !ArbitrationDisabled()) UpdateArbitration();
  const uint32_t mask = Ld32(ch, 0x30);
  if (dm == 1 && (busy & mask) != 0 && (busy & ~mask) == 0 && Ld32(ch, 0x34) != 1) PreemptionCheck(1);
  if (dm == 2 && (busy & mask) != 0 && (busy & ~mask) == 0) PreemptionCheck(2);
  ComputePreemptionCheck(mask);
  if (dm == 2) {
    static constexpr uint32_t kBelow[4] = {0, 0xff, 0xffff, 0xffffff};
    uint8_t* cdm = OrderingTable(2);
    if (((Ld32(OrderingTable(0), 0x1c8) | Ld32(OrderingTable(1), 0x1c8)) & kBelow[priority]) != 0 &&
        Ld32(cdm, 0x1dc) == 0 && GateOpen(false)) {
      St32(cdm, 0x1dc, 1);
      if (TraceOn(5)) PostTrace(0x50c, 0, 2, 1, 0, 0);
      SetHold(2, 1);
      RequestPreemption(2, nullptr, 1);
    }
  }
  St32(table, 0x1c4, Ld32(table, 0x1c4) + 1);
  St8(table, 0x1c8 + priority, Ld8(table, 0x1c8 + priority) + 1);
  St32(ch, 0x98, Ld32(ch, 0x98) + 1);
  if (Ld32(ch, 0x3c) != 0) St32(table, 0x1d8, Ld32(table, 0x1d8) + 1);
  return 1;
}

// A fragment entry's partial render: published once ahead of its
// dependency, which it takes back; no ordering, background or counter
// update, but the common tail of a start. 2: the entry stays at the head
// of its channel.
uint32_t Firmware::RestartLaunch(uint8_t* ch, uint8_t* item_ptr, uint8_t* entry) {
  uint8_t* item = HostPtr(Va(item_ptr), kPdm1.length);
  if (item == nullptr || Ld32(item, 0) != 1) return 2;
  const uint32_t group = (Ld32(entry, 0xc) >> 1) & 0x3fffffffu;
  if (group >= 8) return 2;
  SyncContext(Ld32(item, kPdm1.context));
  St32(item, 0x808, 1);
  ReclaimSlots(1);
  uint8_t* job = JobBlock(1);
  uint8_t* table = OrderingTable(1);
  const uint32_t free = Ld32(job, 0x4c), allowed = Ld32(table, 0x1ac);
  if ((free & allowed & 0xffff) == 0) {
    St32(job, 0x44, 16);
    if (TraceOn(4)) PostTrace(0x406, 0, QueueOf(1), free, allowed, 0);
    return 0;
  }
  const uint32_t s = LowestBit(free & allowed & 0xffff);
  const uint32_t priority = Ld32(ch, 0x28) & 3;
  const uint64_t command = Ld64(item, kPdm1.command);
  St32(job, 0x44, s);
  FillJobHeader(job, table, ch, entry, priority, command, 0);
  const uint32_t length = Ld32(item, kPdm1.command_length);
  if (HostPtr(command, length) != nullptr) {
    port_->CleanInvalidate(command, length);
    port_->Barrier();
  }
  St32(DmRecord(1), 0xd84 + 24 * group, Ld32(DmRecord(1), 0xd84 + 24 * group) + 1);
  EndIdle(1, FwNow());
  port_->Take(Lock::kEntry, false);
  St32(entry, 0, Ld32(entry, 0) + 1);
  St32(entry, 0xc, Ld32(entry, 0xc) & 0x80000000u);
  port_->Give(Lock::kEntry);
  const uint32_t busy = Ld32(table, 0x1c8);
  KickJob(1, Ld32(item, kPdm1.trace));
  // The pixel start's tail: arbitration, the pixel preemption check and
  // the compute preemption check, from the jobs in flight before the kick.
  if ((busy == 0 || priority > LowestBit(busy) / 8) && !ArbitrationDisabled()) UpdateArbitration();
  const uint32_t mask = Ld32(ch, 0x30);
  if ((busy & mask) != 0 && (busy & ~mask) == 0 && Ld32(ch, 0x34) != 1) PreemptionCheck(1);
  ComputePreemptionCheck(mask);
  return 2;
}

// Publishes job slot `s` (its own copy in `slot`) into hardware-queue
// slot `s`: the lane-mask word the channel's mask index selects (the word
// below it when the channel's +0x34 is 1) narrows the channel's shared
// lane mask (without a channel, the firmware's own word) and becomes the
// slot's initial mask; the slot goes active last. The firmware queue's
// slots carry no work entry.
void Firmware::PublishSlot(HardwareQueue& q, uint32_t s, const uint8_t* slot) {
  uint8_t* ch = HostPtr(Ld64(slot, 0x24), kChannelSize);
  uint32_t word = q.lane_mask_words[0];
  uint32_t* shared = &fw_shared_lane_mask_[&q - hwq_];
  if (ch != nullptr) {
    const uint32_t index = Ld32(ch, 0x38) < 4 ? Ld32(ch, 0x38) : 0;
    word = Ld32(ch, 0x34) == 1 ? (index == 0 ? q.alt_lane_mask : q.lane_mask_words[index - 1]) : q.lane_mask_words[index];
    shared = reinterpret_cast<uint32_t*>(ch + 0x48);
  }
  port_->Take(Lock::kInterrupt, false);
  *shared &= word;
  q.slots[s].start = q.slots[s].current = Ld64(slot, 8);
  q.slots[s].lane_mask = word;
  q.slots[s].entry = q.state == 3 ? 0 : Ld64(slot, 0x34);
  q.slot_priority[s] = Ld32(slot, 4);
  q.slot_lane_mask[s] = shared;
  __atomic_fetch_or(&q.active_slots, 1u << s, __ATOMIC_RELEASE);
  port_->Give(Lock::kInterrupt);
}

void Firmware::KickJob(uint32_t dm, uint32_t trace_argument) {
  uint8_t* job = JobBlock(dm);
  HardwareQueue& q = hwq_[QueueOf(dm)];
  const uint32_t s = Ld32(job, 0x44) & 15;
  uint8_t* slot = job + kSlotRecords + s * kSlotSize;
  __builtin_memcpy(slot + 4, job + 4, 0x40);
  St8(slot, 1, 0);
  St32(job, 0x4c, Ld32(job, 0x4c) & ~(1u << s));
  St32(job, kOccupied, Ld32(job, kOccupied) | 1u << s);
  PublishSlot(q, s, slot);
  ++progress_;
  if (TraceOn(4)) PostTrace(0x403, 0, QueueOf(dm), s, Ld32(job, 0x4c), trace_argument);
  St32(job, 0x44, 16);
  if (!recovery_flag_) port_->Post(Thread::kInterrupt, 0x8);
}

void Firmware::InitJobSlots(uint8_t* job, uint32_t queue) {
  if (Ld32(job, kInitialised) == 0) {
    for (uint32_t i = 0; i < 16; ++i) St8(job + kSlotRecords + i * kSlotSize, 0, static_cast<uint8_t>(i));
    St64(job, kListHead, 0);
    St64(job, kListHead + 8, Va(job + kListHead));
    St32(job, kOccupied, 0);
    St32(job, 0x4c, Ld32(job, 0x4c) | 0xffff);
    St32(job, 0, queue);
    St32(job, kInitialised, 1);
  } else {
    HardwareQueue& q = hwq_[queue & 3];
    const uint32_t occupied = Ld32(job, kOccupied);
    for (uint32_t s = 0; s < 16; ++s) {
      uint8_t* slot = job + kSlotRecords + s * kSlotSize;
      if ((occupied & (1u << s)) == 0 || Ld8(slot, 1) != 0) continue;
      PublishSlot(q, s, slot);
    }
  }
  St32(job, 0x44, 16);
}

void Firmware::ResetHardwareQueues() {
  // The interpreter's state goes with the queues: no stream keeps a
  // register or a condition from before the reset.
  __builtin_memset(stream_regs_, 0, sizeof stream_regs_);
  condition_ = streams_running_ = current_queue_ = current_slot_ = 0;
  __builtin_memset(hwq_, 0, sizeof hwq_);
  // The shared lane masks of slots without a channel: all lanes until a
  // slot's lane-mask word narrows them.
  for (uint32_t& m : fw_shared_lane_mask_) m = 0xffffffffu;
  static constexpr uint32_t kState[4] = {1, 0, 2, 3};
  static constexpr uint32_t kGroups[4] = {2, 1, 1, 1};
  static constexpr uint32_t kW550[4][2] = {{1, 2}, {1, 1}, {1, 0}, {1, 0}};
  const uint32_t flags = Ld32(config_, cfg::kDmFlags);
  for (uint32_t q = 0; q < 4; ++q) {
    HardwareQueue& h = hwq_[q];
    for (uint32_t& l : h.lane_slot) l = 16;
    h.state = kState[q];
    h.group_count = kGroups[q];
    h.word_550 = kW550[q][0];
    h.word_558 = kW550[q][1];
    if (q == 3) {
      h.groups[0][0] = 1;
      h.available_lanes() = 1;
      h.preferred_lanes() = 0;
      h.alt_lane_mask = 0;
      h.lane_mask_words[0] = 1;
      continue;
    }
    const uint32_t d = q == 0 ? 1 : q == 1 ? 0 : 2;
    if (q == 0) {
      h.lane_group[2] = 1;
      const uint32_t g0[5] = {3, 1, 2, 0, 0};
      __builtin_memcpy(h.groups[0], g0, sizeof g0);
      h.groups[1][0] = 4;
    } else {
      h.groups[0][0] = q == 1 ? 3 : 1;
    }
    if ((flags >> d) & 1) {
      h.available_lanes() = 1;
      h.preferred_lanes() = 0;
      h.alt_lane_mask = h.lane_mask_words[0] = 1;
      continue;
    }
    const uint32_t m = Ld32(config_, cfg::kDmMasks + 4 * d);
    static constexpr uint32_t kUnion[3] = {3, 7, 1};  // VDM, PDM, CDM lanes
    static constexpr uint32_t kA[3] = {0, 4, 0}, kB[3] = {3, 3, 1};
    uint32_t avail = kUnion[d] & m, a = kA[d] & avail, b = kB[d] & avail, pref = d == 1 ? 4 & m : 0;
    if (b == 0) {
      b = a;
      pref = 0;
    } else if (a == 0) {
      a = b;
    }
    h.available_lanes() = avail;
    h.preferred_lanes() = pref;
    h.alt_lane_mask = a;
    h.lane_mask_words[0] = b;
  }
  __builtin_memset(fw_command_buffer_, 0, sizeof fw_command_buffer_);
}

void Firmware::SchedulerReset() {
  ResetHardwareQueues();
  InitJobSlots(JobBlock(0), 1);
  InitJobSlots(JobBlock(1), 0);
  InitJobSlots(JobBlock(2), 2);
  uint8_t* header = root_ + root::kFwCommandHeader;
  St32(header, 0x20, 16);
  St32(header, 0x18, 0x2000);
  St32(header, 0x1c, 3);
  St64(header, 0x10, Va(fw_command_buffer_));
  hwq_[3].jump_base = Va(fw_command_buffer_);
  if (Ld16(root_, 0x75c) == 0) {
    St16(root_, 0x75c, 0x200);
    St64(root_, 0x744, 0);
    St64(root_, 0x74c, Va(fw_command_buffer_));
    St64(root_, 0x754, 0xffff000000000000ull);
  }
  InitJobSlots(root_ + 0x15c, 3);
  ResetKickedList();
  St32(root_, root::kFwCommandHeader, 1);
  for (HardwareQueue& q : hwq_) q.enabled = 1;
  for (uint32_t d = 0; d < 3; ++d) OrderingReset(OrderingTable(d));
}

void Firmware::UpdateBackgroundState(uint32_t active, uint32_t p) {
  uint8_t* pr = power_record_;
  const uint64_t now = FwNow();
  auto foreground = [&] {
    if (Ld32(pr, 0x1088) != 0) St64(pr, 0x10a4, now);
    St32(pr, 0x1088, 0);
  };
  if (active != 0 && p != 3) {
    foreground();
    return;
  }
  uint32_t w = active != 0 ? 0xffu << (8 * p) : 0;
  uint32_t marked = 0;
  for (uint32_t d = 0; d < 3; ++d) {
    w |= Ld32(OrderingTable(d), 0x1c8);
    marked += Ld32(OrderingTable(d), 0x1d8);
  }
  if ((w & 0xff000000u) != 0 && (w & 0x00ffffffu) == 0 && marked == 0) {
    if (Ld32(pr, 0x1088) == 0) {
      St64(pr, 0x10ac, now);
      St32(pr, 0x10c4, Ld32(pr, 0x10c4) + static_cast<uint32_t>(now - Ld32(pr, 0x10a4)));
    }
    St32(pr, 0x1088, 1);
  } else {
    foreground();
  }
}

void Firmware::EndIdlePeriods() {
  bool any = false;
  for (uint32_t d = 0; d < 3; ++d) {
    if (Ld32(OrderingTable(d), 0x1c4) == 0) continue;
    any = true;
    EndIdle(d, FwNow());
  }
  if (any && !recovery_flag_) port_->Post(Thread::kInterrupt, 0x8);
}

void Firmware::UtilisationSample() {
  uint64_t percent[4];
  for (uint32_t i = 0; i < 4; ++i) {
    IdleRecord& r = idle_[i];
    const uint64_t now = FwNow();
    if (r.idle != 0) {
      r.total += now - r.since;
      r.since = now;
    }
    const uint64_t window = now - r.window_start;
    r.window_start = now;
    uint64_t p = 100;
    if (window != 0) p = r.total >= window ? 0 : 100 - r.total * 100 / window;
    r.percent = static_cast<uint32_t>(p);
    r.total = 0;
    percent[i] = p;
  }
  const uint64_t args[5] = {percent[0], percent[1], percent[2], percent[3], FwNow()};
  StatisticsWrite(4, 5, args);
}

}  // namespace gfx
