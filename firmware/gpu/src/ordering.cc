// The data masters' ordering tables: channels by priority and service,
// the hardware slots their jobs hold, and the service charged per job.
#include "access.h"
#include "gfx/firmware.h"

namespace gfx {

namespace {
// Byte offsets into a table whose first 0x100 bytes hold 32 channel addresses by position. A key
// packs service in bits 0-9, priority in 10-11, job count in 12-16, position in 17-21, the empty
// mark in 22, and the first and last slot of its list in 24-27 and 28-31.
constexpr uint64_t kKeys = 0x100, kKeyIndex = 0x180, kLinks = 0x1a0, kSequence = 0x1a8, kFreeSlots = 0x1ac;
constexpr uint64_t kFreePositions = 0x1b0, kEmptyKeys = 0x1b4, kGeneration = 0x1bc, kResort = 0x1c0;
constexpr uint64_t kJobs = 0x1c4, kJobsByPriority = 0x1c8, kMarkedJobs = 0x1d8, kMarker = 0x1e0;
// Bit 22 marks the entry empty. Its low 12 bits still compare as priority 0 with service 1023, so
// an empty key can sort ahead of a priority 1 key, and scans must test bit 22 rather than stop at
// the first empty entry.
constexpr uint32_t kEmptyKey = 0x4003FF;
constexpr uint32_t kNoPosition = 33;

uint32_t KeyJobs(uint32_t key) { return (key >> 12) & 0x1f; }
// Links are four bits each, eight to a word: slot 10 is in the second word at shift 8.
uint32_t SlotLink(const uint8_t* t, uint32_t slot) { return (Ld32(t, kLinks + 4 * (slot / 8)) >> (4 * (slot % 8))) & 0xf; }
void SetSlotLink(uint8_t* t, uint32_t slot, uint32_t next) {
  const uint64_t at = kLinks + 4 * (slot / 8);
  const uint32_t shift = 4 * (slot % 8);
  St32(t, at, (Ld32(t, at) & ~(0xfu << shift)) | (next & 0xf) << shift);
}
// Subtraction that stops at 0, so a completion count larger than the stored count cannot wrap it.
uint32_t Dec(uint32_t v, uint32_t n) { return v > n ? v - n : 0; }
}  // namespace

// The marker makes this a one-time setup: a table that already carries it keeps its channels and
// counts. An index of 32 means that the position has no key.
void Firmware::OrderingReset(uint8_t* t) {
  if (Ld32(t, kMarker) == 0xABCDABCDu) return;
  __builtin_memset(t, 0, 0x1e4);
  St32(t, kMarker, 0xABCDABCDu);
  St32(t, kFreeSlots, 0xffffffffu);
  St32(t, kFreePositions, 0xffffffffu);
  St32(t, kEmptyKeys, 0xffffffffu);
  for (uint32_t i = 0; i < 32; ++i) {
    St32(t, kKeys + 4 * i, kEmptyKey);
    St8(t, kKeyIndex + i, 32);
  }
}

// The position comes from the channel's own memory, so it counts only if the table holds this
// channel's address there. A stale position, or the 33 left by unlinking, gives -1.
int32_t Firmware::KeyIndexOf(uint8_t* t, uint8_t* ch) {
  const uint32_t pos = Ld32(ch, 0x8c);
  if (pos >= 32 || Ld64(t, 8 * pos) != Va(ch)) return -1;
  const uint32_t k = Ld8(t, kKeyIndex + pos);
  return k < 32 ? static_cast<int32_t>(k) : -1;
}

// Links a channel that has no jobs counted at 0x98 and is not already in the table. Its linked
// word at 0x54 is not enough by itself: the table must agree, or the channel is linked again.
void Firmware::OrderingInsert(uint8_t* t, uint8_t* ch) {
  if (Ld32(ch, 0x98) != 0 || (Ld32(ch, 0x54) != 0 && KeyIndexOf(t, ch) >= 0)) return;
  const uint32_t positions = Ld32(t, kFreePositions), keys = Ld32(t, kEmptyKeys);
  if (positions == 0 || keys == 0) {
    Log("Ordering table full: channel %u not linked", Ld32(ch, 0x44));
    return;
  }
  const uint32_t pos = LowestBit(positions), k = LowestBit(keys);
  St64(t, 8 * pos, Va(ch));
  St32(ch, 0x8c, pos);
  // Service from an earlier generation is dropped, because OrderingRefresh has since zeroed the
  // service of the linked channels. Within the same generation the channel resumes with its old
  // charge.
  if (Ld32(ch, 0x94) != Ld32(t, kGeneration)) {
    St32(ch, 0x90, 0);
    St32(ch, 0x94, Ld32(t, kGeneration));
  }
  // Service 5, priority 2 and position 3 give 0x60805, with no jobs and bit 22 clear.
  const uint32_t key = (Ld32(ch, 0x90) & 0x3ff) | (Ld32(ch, 0x28) & 3) << 10 | pos << 17 | (Ld32(ch, 0x9c) & 1) << 23;
  St32(t, kKeys + 4 * k, key);
  St8(t, kKeyIndex + pos, static_cast<uint8_t>(k));
  St32(t, kFreePositions, positions & ~(1u << pos));
  St32(t, kEmptyKeys, keys & ~(1u << k));
  // The key went into the lowest empty entry, not its sorted place; users that depend on the order
  // sort first when this is set.
  St32(t, kResort, 1);
  St32(ch, 0x54, 1);
}

// Insertion sort on the low 12 bits, so priority outranks service: priority 0 with service 900
// (0x384) precedes priority 1 with service 0 (0x400). Equal keys keep their order. Only keys move;
// positions stay, so the position stored in each channel remains valid.
void Firmware::OrderingSort(uint8_t* t) {
  uint32_t used = 0;
  for (uint32_t i = 0; i < 32; ++i)
    if ((Ld32(t, kKeys + 4 * i) & (1u << 22)) == 0) used = i + 1;
  uint32_t keys[32];
  for (uint32_t i = 0; i < 32; ++i) keys[i] = Ld32(t, kKeys + 4 * i);
  for (uint32_t i = 1; i < used; ++i) {
    const uint32_t k = keys[i];
    uint32_t j = i;
    for (; j > 0 && (keys[j - 1] & 0xfff) > (k & 0xfff); --j) keys[j] = keys[j - 1];
    keys[j] = k;
  }
  uint32_t empty = 0;
  for (uint32_t i = 0; i < 32; ++i) {
    St32(t, kKeys + 4 * i, keys[i]);
    if ((keys[i] & (1u << 22)) != 0) {
      empty |= 1u << i;
    } else {
      St8(t, kKeyIndex + ((keys[i] >> 17) & 0x1f), static_cast<uint8_t>(i));
    }
  }
  St32(t, kEmptyKeys, empty);
  St32(t, kResort, 0);
}

// Before the slot sequence outgrows the 30 bits of a slot priority word,
// the slots in flight are numbered again from 0 in table order.
void Firmware::OrderingSlotUsed(uint8_t* t, uint8_t* ch, uint32_t dm, uint32_t b) {
  const uint32_t sequence = Ld32(t, kSequence) + 1;
  St32(t, kSequence, sequence);
  // This can sort the table, so the channel's key index is looked up only afterwards.
  if (sequence > 0x3FFFFFFE) ReissueSlotPriorities(t, dm, nullptr, -1);
  // Only a linked channel's slot leaves the free set: the completion of a
  // job of a channel the table does not hold (a full table) could not give
  // it back, and the data master would lose the slot for good.
  const int32_t k = KeyIndexOf(t, ch);
  if (k < 0) return;
  St32(t, kFreeSlots, Ld32(t, kFreeSlots) & ~(1u << b));
  const uint64_t at = kKeys + 4 * static_cast<uint32_t>(k);
  uint32_t key = Ld32(t, at);
  const uint32_t jobs = KeyJobs(key);
  // With no jobs the slot fields may be stale, so both are overwritten. Slot 3 and then slot 5
  // give first 3, last 5 and a link from 3 to 5.
  if (jobs == 0) {
    key = (key & ~(0xffu << 24)) | b << 24 | b << 28;
  } else {
    SetSlotLink(t, (key >> 28) & 0xf, b);
    key = (key & ~(0xfu << 28)) | b << 28;
  }
  SetSlotLink(t, b, 12);
  key = (key & ~(0x1fu << 12)) | ((jobs + 1) & 0x1f) << 12;
  St32(t, at, key);
}

// Retires n jobs from the front of the channel's slot list, oldest first, and returns their slots
// to the free set. The counters drop even if the table does not hold the channel.
void Firmware::OrderingJobsDone(uint8_t* t, uint8_t* ch, uint32_t n) {
  const uint32_t priority = Ld32(ch, 0x28) & 3;
  St32(t, kJobs, Dec(Ld32(t, kJobs), n));
  St8(t, kJobsByPriority + priority, static_cast<uint8_t>(Dec(Ld8(t, kJobsByPriority + priority), n)));
  St32(ch, 0x98, Dec(Ld32(ch, 0x98), n));
  if (Ld32(ch, 0x3c) != 0) St32(t, kMarkedJobs, Dec(Ld32(t, kMarkedJobs), n));
  const int32_t k = KeyIndexOf(t, ch);
  if (k < 0) return;
  const uint64_t at = kKeys + 4 * static_cast<uint32_t>(k);
  uint32_t key = Ld32(t, at);
  // The slot list is walked by its job count: a link of 12 may name slot 12.
  for (uint32_t i = 0; i < n && KeyJobs(key) != 0; ++i) {
    const uint32_t first = (key >> 24) & 0xf;
    St32(t, kFreeSlots, Ld32(t, kFreeSlots) | 1u << first);
    // The list's last slot ends it: its link is 12 and the first slot
    // becomes that link.
    if (first == ((key >> 28) & 0xf)) SetSlotLink(t, first, 12);
    key = (key & ~(0xfu << 24)) | SlotLink(t, first) << 24;
    key = (key & ~(0x1fu << 12)) | (KeyJobs(key) - 1) << 12;
  }
  St32(t, at, key);
  // The channel leaves the table only when its job count, the word at 0x78 and its slot list are
  // all zero. Its service and the generation are saved for OrderingInsert to pick up.
  if (Ld32(ch, 0x98) == 0 && Ld32(ch, 0x78) == 0 && KeyJobs(key) == 0) {
    const uint32_t pos = Ld32(ch, 0x8c);
    St32(ch, 0x90, key & 0x3ff);
    St32(t, at, kEmptyKey);
    St64(t, 8 * pos, 0);
    St8(t, kKeyIndex + pos, 32);
    St32(t, kFreePositions, Ld32(t, kFreePositions) | 1u << pos);
    St32(t, kEmptyKeys, Ld32(t, kEmptyKeys) | 1u << k);
    St32(ch, 0x54, 0);
    St32(ch, 0x94, Ld32(t, kGeneration));
    St32(ch, 0x8c, kNoPosition);
    St32(t, kResort, 1);
  }
}

// Adds a sixteenth of the time to the channel's service, at least 1: time 100 adds 6, time 10 adds
// 1. The priority bits are also refreshed from the channel.
void Firmware::OrderingCharge(uint8_t* t, uint32_t dm, uint32_t time, uint8_t* ch, uint32_t units) {
  St32(ch, 0x84, Ld32(ch, 0x88));
  St32(ch, 0x88, units != 0 ? time / units : 0);
  const int32_t k = KeyIndexOf(t, ch);
  if (k < 0) return;
  const uint64_t at = kKeys + 4 * static_cast<uint32_t>(k);
  uint32_t key = Ld32(t, at);
  key = (key & ~(3u << 10)) | (Ld32(ch, 0x28) & 3) << 10;
  uint32_t service = (key & 0x3ff) + (time > 15 ? time >> 4 : 1);
  // A larger sum would carry into the priority bits.
  if (service > 0x3ff) service = 0x3ff;
  key = (key & ~0x3ffu) | service;
  St32(t, at, key);
  // Service only grows here, so the key can only need to move back; comparing it with the next
  // entry is enough.
  if (k < 31) {
    const uint32_t next = Ld32(t, at + 4);
    if ((next & (1u << 22)) == 0 && (next & 0x3ff) < service) St32(t, kResort, 1);
  }
  St32(ch, 0x90, service);
  if (TraceOn(5))
    PostTrace(0x502, 0, Va(ch), (Ld32(ch, 0x28) & 3) << 24 | (dm & 0xff) << 16, Ld32(ch, 0x88), KeyJobs(key));
}

}  // namespace gfx

namespace gfx {

namespace {
constexpr uint64_t kTickCounter = 0x1b8, kComputePreempt = 0x1dc;
// Offsets of a job item's cost, indexed by data master; OrderingRefresh uses another offset for
// one kind of item on data master 1.
constexpr uint64_t kCostAt[3] = {0x588, 0x884, 0x298};
}  // namespace

void Firmware::SetHold(uint32_t queue, uint32_t value) {
  hwq_[queue].hold = value;
  if (TraceOn(4)) PostTrace(0x407, 0, queue, value, 0, 0);
}

// Stopping a data master's lanes is the firmware queue's work; until the
// command-stream interpreter runs it, the request is only counted.

uint32_t Firmware::PreemptionCheck(uint32_t dm) {
  // Compares the first running job's channel with the first key in sorted order that has jobs. A
  // lower number is the better priority, and an equal one does not preempt. Returns 1 if a
  // preemption was requested.
  uint8_t* t = OrderingTable(dm);
  uint8_t* channels[16];
  uint8_t* items[16];
  if (CollectRunningJobs(dm, channels, items) == 0) return 0;
  if (Ld32(t, kResort) != 0) OrderingSort(t);
  const uint32_t current = Ld32(channels[0], 0x28) & 3;
  for (uint32_t i = 0; i < 32; ++i) {
    const uint32_t key = Ld32(t, kKeys + 4 * i);
    if ((key & (1u << 22)) != 0 || KeyJobs(key) == 0) continue;
    uint8_t* other = HostPtr(Ld64(t, 8 * ((key >> 17) & 0x1f)), kChannelSize);
    if (other == nullptr) return 0;
    const uint32_t better = Ld32(other, 0x28) & 3;
    if (better >= current) return 0;
    if (TraceOn(5)) PostTrace(0x509, 0, Va(channels[0]), current, Va(other), better);
    const uint32_t q = QueueOf(dm);
    SetHold(q, 1);
    RequestPreemption(dm, channels[0], 7);
    SetHold(q, 0);
    if (!recovery_flag_) port_->Post(Thread::kInterrupt, 0x8);
    return 1;
  }
  return 0;
}

// Renumbers the slots in flight from 0. With k at 0 or above, that channel's slots go behind the
// others of its priority: a moved channel of priority 1 among priorities 0, 1 and 2 is written
// third. With k at -1 plain table order is used.
void Firmware::ReissueSlotPriorities(uint8_t* t, uint32_t dm, uint8_t* channel, int32_t k) {
  const uint32_t q = QueueOf(dm);
  SetHold(q, 1);
  // The slots are numbered in table order: a table left unsorted (a link
  // or a charge since the last sort) is sorted first, the moved channel's
  // key found again.
  if (Ld32(t, kResort) != 0) {
    OrderingSort(t);
    if (k >= 0 && channel != nullptr) k = KeyIndexOf(t, channel);
  }
  uint32_t sequence = 0;
  auto write_slots = [&](uint32_t key) {
    uint32_t slot = (key >> 24) & 0xf;
    for (uint32_t j = 0; j < KeyJobs(key); ++j) {
      // Priority sits above the sequence: priority 1 with sequence 5 is 0x40000005.
      hwq_[q].slot_priority[slot] = (key >> 10 & 3) << 30 | sequence++;
      slot = SlotLink(t, slot);
    }
  };
  const uint32_t moved = k >= 0 ? Ld32(t, kKeys + 4 * static_cast<uint32_t>(k)) : 0;
  bool placed = k < 0;
  for (uint32_t i = 0; i < 32; ++i) {
    const uint32_t key = Ld32(t, kKeys + 4 * i);
    if ((key & (1u << 22)) != 0 || KeyJobs(key) == 0 || static_cast<int32_t>(i) == k) continue;
    if (!placed && ((key >> 10) & 3) > ((moved >> 10) & 3)) {
      write_slots(moved);
      placed = true;
    }
    write_slots(key);
  }
  if (!placed) write_slots(moved);
  St32(t, kSequence, sequence);
  RequestPreemption(dm, channel, 7);
  SetHold(q, 0);
  if (!recovery_flag_) port_->Post(Thread::kInterrupt, 0x8);
}

void Firmware::OrderingRefresh(uint32_t dm) {
  uint8_t* t = OrderingTable(dm);
  const uint32_t tick = Ld32(t, kTickCounter);
  if (tick % 64 == 0) {
    // Every 64 ticks the service is added to the channel's running total at 0xa0 and restarts from
    // 0. The new generation tells OrderingInsert to do the same for channels outside the table.
    for (uint32_t i = 0; i < 32; ++i) {
      const uint32_t key = Ld32(t, kKeys + 4 * i);
      if ((key & (1u << 22)) != 0) continue;
      if (uint8_t* ch = HostPtr(Ld64(t, 8 * ((key >> 17) & 0x1f)), kChannelSize)) {
        St32(ch, 0xa0, Ld32(ch, 0xa0) + (key & 0x3ff));
        St32(ch, 0x90, 0);
      }
      St32(t, kKeys + 4 * i, key & ~0x3ffu);
    }
    St32(t, kResort, 0);
    St32(t, kGeneration, tick);
  }
  // The preemption check runs on every third tick. The fairness step below also needs a multiple
  // of 8, so it can run only at ticks such as 24 and 48, and only if no preemption was just
  // requested.
  if (tick % 3 == 0 && PreemptionCheck(dm) == 0 && Ld32(t, kComputePreempt) == 0 && tick % 8 == 0 &&
      Ld32(t, kJobs) != 0) {
    uint32_t used = 0;
    for (uint32_t i = 0; i < 32; ++i)
      if ((Ld32(t, kKeys + 4 * i) & (1u << 22)) == 0) used = i + 1;
    uint8_t* channels[16];
    uint8_t* items[16];
    const uint32_t n = used >= 2 ? CollectRunningJobs(dm, channels, items) : 0;
    uint32_t first = 0;
    // On data master 1, priority 0 channels are neither moved back here nor compared against
    // below.
    if (n != 0 && dm == 1 && (Ld32(channels[0], 0x28) & 3) == 0) first = 1;
    if (first < n) {
      if (Ld32(t, kResort) != 0) OrderingSort(t);
      uint8_t* c = channels[first];
      const uint8_t* item = items[first];
      const uint64_t cost_at = dm == 1 && HostPtr(Va(item), 4) != nullptr && Ld32(item, 0) == 2 ? 0x608 : kCostAt[dm];
      // An item whose cost cannot be mapped counts as costing 0.
      const uint64_t cost = HostPtr(Va(item), cost_at + 8) != nullptr ? Ld64(item, cost_at) : 0;
      // The key the running channel would reach once charged for this job: service 40, cost 320
      // and priority 1 give 1024 + 60 = 1084.
      const uint32_t o = static_cast<uint32_t>((Ld32(c, 0x90) + (cost >> 4)) | (Ld32(c, 0x28) & 3) << 10);
      uint32_t looked = 0;
      for (uint32_t i = 0; i < 32 && looked < 2; ++i) {
        const uint32_t key = Ld32(t, kKeys + 4 * i);
        if ((key & (1u << 22)) != 0 || KeyJobs(key) == 0) continue;
        uint8_t* other = HostPtr(Ld64(t, 8 * ((key >> 17) & 0x1f)), kChannelSize);
        if (other == nullptr || other == c) continue;
        const uint32_t priority = Ld32(other, 0x28) & 3;
        if (dm == 1 && priority == 0) continue;
        ++looked;
        // A lead of up to 21 is tolerated, which avoids reordering over small differences. Against
        // a key of 1060, 1084 leads by 24 and the running channel is moved back.
        if (o <= (key & 0xfff) || o - (key & 0xfff) <= 21) continue;
        if (Ld32(other, 0x44) != Ld32(c, 0x44)) {
          if (TraceOn(5)) PostTrace(0x50a, 0, Va(c), o, Va(other), key & 0xfff);
          ReissueSlotPriorities(t, dm, c, KeyIndexOf(t, c));
        }
        break;
      }
    }
  }
  St32(t, kTickCounter, tick + 1);
}

// The four one-byte job counts per priority are read as one word, and m selects bytes of it. Jobs
// must exist under m and nowhere else: with m 0xff00, counts of 0x0200 pass and 0x0201 do not.
void Firmware::ComputePreemptionCheck(uint32_t m) {
  uint8_t* t = OrderingTable(2);
  const uint32_t busy = Ld32(t, kJobsByPriority);
  if ((busy & m) == 0 || (busy & ~m) != 0 || Ld32(t, kComputePreempt) != 0) return;
  if (!GateOpen(false)) return;
  // Set before the request, this makes later calls return early and holds off the fairness step in
  // OrderingRefresh for this table.
  St32(t, kComputePreempt, 1);
  if (TraceOn(5)) PostTrace(0x50c, 0, 2, 1, 0, 0);
  SetHold(2, 1);
  RequestPreemption(2, nullptr, 1);
}

}  // namespace gfx
