// The firmware's own command queue (hardware queue 3): blocks of the 8 KB
// firmware command buffer filled with a lane stop or a compute preemption
// and an end, kicked into one of the queue's sixteen slots like a job,
// run by the command-stream interpreter, and retired once the queue has
// dropped their slot. The requests are synchronous: the caller waits
// until the interpreter has run the block, the GPU is marked faulted or a
// recovery begins.
#include "access.h"
#include "gfx/firmware.h"

namespace gfx {

namespace {
// The header's fields (root +0xf8) and its job block (+0x64).
constexpr uint64_t kStart = 0x04, kWrite = 0x08, kPending = 0x0c, kBase = 0x10, kFields = 0x24;
constexpr uint64_t kCommand = 0x28, kChannel = 0x44, kWord4c = 0x4c, kJob = 0x64;
constexpr uint64_t kBlock = 0x64c, kPool = 0x654, kBlockBit = 0x65c, kUseMask = 0x660, kBlockSize = 0x664;
constexpr uint64_t kSlotBlocks = 0x66c, kKickedFirst = 0x634, kKickedLast = 0x63c;
// Of the job block.
constexpr uint64_t kSlotRecords = 0x50, kSlotSize = 88, kFreeSlots = 0x4c, kOccupied = 0x5e0;
// A kicked slot's links: the next slot record, the address of the link
// that points at this one.
constexpr uint64_t kNext = 0x44, kPrevLink = 0x4c;
// The data masters' lane records in their shared records.
constexpr uint64_t kLaneRecords[3] = {0xcbc, 0xcc0, 0xcb8};
}  // namespace

// The firmware job block's slot record at `va`, or null when `va` is not
// one (the kicked list lies in host-shared memory).
uint8_t* Firmware::FwSlotAt(uint64_t va) {
  const uint64_t first = Va(root_ + root::kFwCommandHeader + kJob + kSlotRecords);
  if (va < first || (va - first) % kSlotSize != 0 || (va - first) / kSlotSize >= 16) return nullptr;
  return Ptr(va);
}

// A link of the kicked list: the head's first word or a slot's next link.
uint8_t* Firmware::FwLinkAt(uint64_t va) {
  uint8_t* h = root_ + root::kFwCommandHeader;
  if (va == Va(h + kKickedFirst)) return Ptr(va);
  return va >= kNext && FwSlotAt(va - kNext) != nullptr ? Ptr(va) : nullptr;
}

void Firmware::ResetKickedList() {
  uint8_t* h = root_ + root::kFwCommandHeader;
  St64(h, kKickedFirst, 0);
  St64(h, kKickedLast, Va(h + kKickedFirst));
}

// The slot appended to the kicked list.
void Firmware::LinkKicked(uint8_t* slot) {
  uint8_t* h = root_ + root::kFwCommandHeader;
  uint8_t* last = FwLinkAt(Ld64(h, kKickedLast));
  if (last == nullptr) {
    Log("Firmware queue: kicked list broken, begun again");
    ResetKickedList();
    last = h + kKickedFirst;
  }
  St64(slot, kNext, 0);
  St64(slot, kPrevLink, Va(last));
  St64(last, 0, Va(slot));
  St64(h, kKickedLast, Va(slot) + kNext);
}

// Every slot on the kicked list that the hardware queue has dropped:
// its channel's ring index moved (when it names one), the slot unlinked
// and freed, its blocks given back. A list whose links do not lead from
// slot record to slot record (host-shared memory) is walked no further:
// it is built again from the slots still kicked.
void Firmware::RetireFirmwareBlocks() {
  uint8_t* h = root_ + root::kFwCommandHeader;
  uint8_t* job = h + kJob;
  const uint32_t hw = __atomic_load_n(&hwq_[3].active_slots, __ATOMIC_ACQUIRE);
  uint32_t blocks = 0, walked = 0;
  bool broken = false;
  for (uint64_t p = Ld64(h, kKickedFirst); p != 0;) {
    uint8_t* slot = FwSlotAt(p);
    const uint32_t s = slot != nullptr ? static_cast<uint32_t>((p - Va(job + kSlotRecords)) / kSlotSize) : 16;
    uint8_t* prev = slot != nullptr ? FwLinkAt(Ld64(slot, kPrevLink)) : nullptr;
    if (slot == nullptr || prev == nullptr || Ld64(prev, 0) != p || ++walked > 16 ||
        (Ld32(job, kOccupied) & (1u << s)) == 0) {
      broken = true;
      break;
    }
    const uint64_t next = Ld64(slot, kNext);
    const uint32_t bit = 1u << s;
    if ((hw & bit) == 0) {
      if (uint8_t* ch = HostPtr(Ld64(slot, 0x24), kChannelSize); ch != nullptr && Ld32(slot, 0x30) != 0) {
        ChannelRing ring;
        if (RingOf(ch, &ring)) St32(ring.info, 0x10, (Ld32(slot, 0x2c) + 1) % ring.slots);
      }
      uint8_t* after = next != 0 ? FwSlotAt(next) : nullptr;
      if (next != 0 && after == nullptr) {
        broken = true;
        break;
      }
      if (after != nullptr)
        St64(after, kPrevLink, Va(prev));
      else
        St64(h, kKickedLast, Va(prev));
      St64(prev, 0, next);
      St32(job, kOccupied, Ld32(job, kOccupied) & ~bit);
      St32(job, kFreeSlots, Ld32(job, kFreeSlots) | bit);
      blocks |= Ld32(h, kSlotBlocks + 4 * s);
      St32(h, kSlotBlocks + 4 * s, 0);
    }
    p = next;
  }
  St32(h, kUseMask, Ld32(h, kUseMask) & ~blocks);
  if (!broken) return;
  Log("Firmware queue: kicked list broken, built again");
  ResetKickedList();
  for (uint32_t s = 0; s < 16; ++s)
    if ((Ld32(job, kOccupied) >> s) & 1) LinkKicked(job + kSlotRecords + s * kSlotSize);
}

// A slot and a block for the next commands; false (traced) when there is
// neither, and nothing is written then.
bool Firmware::PrepareFirmwareBlock() {
  uint8_t* h = root_ + root::kFwCommandHeader;
  uint8_t* job = h + kJob;
  if (TraceOn(4)) PostTrace(0x400, 0, 3, 0, Ld32(h, kUseMask), 0);
  if ((Ld32(job, kFreeSlots) & 0xffff) == 0) RetireFirmwareBlocks();
  const uint32_t free = Ld32(job, kFreeSlots) & 0xffff;
  if (free == 0) {
    if (TraceOn(4)) PostTrace(0x402, 0, 3, 0, 0, 0);
    return false;
  }
  St32(job, 0x44, LowestBit(free));
  St32(h, kBlockBit, 0);
  const uint32_t use = Ld32(h, kUseMask);
  const uint32_t size = Ld16(h, kBlockSize);
  const uint32_t b = use != 0xffffffffu ? LowestBit(~uint64_t{use}) : 32;
  const uint64_t block = b < 32 ? Ld64(h, kPool) + uint64_t{b} * size : 0;
  const uint64_t base = Va(fw_command_buffer_);
  // The block must be a whole one of the firmware's own buffer.
  if (b >= 32 || block < base || size == 0 || block + size > base + sizeof fw_command_buffer_) {
    St64(h, kBlock, 0);
    if (TraceOn(4)) PostTrace(0x402, 0, 3, 1, 0, 0);
    if (TraceOn(4)) PostTrace(0x401, 0, 3, use, 0, 0);
    return false;
  }
  St32(h, kUseMask, use | 1u << b);
  St32(h, kBlockBit, 1u << b);
  St64(h, kBlock, block);
  St32(h, kFields, 0);
  St64(h, kChannel, 0);
  St32(h, kStart, static_cast<uint32_t>(block - base));
  St32(h, kWrite, static_cast<uint32_t>(block - base));
  St64(h, kWord4c, 0x1000000);
  return true;
}

void Firmware::KickFirmwareBlock() {
  uint8_t* h = root_ + root::kFwCommandHeader;
  uint8_t* job = h + kJob;
  HardwareQueue& q = hwq_[3];
  const uint32_t s = Ld32(job, 0x44) & 15;
  uint8_t* slot = job + kSlotRecords + s * kSlotSize;
  __builtin_memcpy(slot + 4, h + kFields, 0x40);
  St8(slot, 1, 0);
  St32(job, kFreeSlots, Ld32(job, kFreeSlots) & ~(1u << s));
  St32(job, kOccupied, Ld32(job, kOccupied) | 1u << s);
  LinkKicked(slot);
  St32(h, kSlotBlocks + 4 * s, Ld32(h, kBlockBit));
  PublishSlot(q, s, slot);
  if (TraceOn(4)) PostTrace(0x403, 0, 3, s, 0, 0);
  St32(h, kPending, 0);
  St32(job, 0x44, 16);
  if (!recovery_flag_) port_->Post(Thread::kInterrupt, 0x8);
}

// Writes `bytes` of commands at the write offset of the current block.
void Firmware::PutFirmwareCommands(const uint8_t* commands, uint32_t bytes) {
  uint8_t* h = root_ + root::kFwCommandHeader;
  const uint32_t at = Ld32(h, kWrite);
  __builtin_memcpy(fw_command_buffer_ + at, commands, bytes);
  St32(h, kWrite, at + bytes);
  St32(h, kPending, 1);
  St64(h, kCommand, Ld64(h, kBase) + Ld32(h, kStart));
  St32(h, kStart, at + bytes);
}

bool Firmware::RunFirmwareBlock(const uint8_t* commands, uint32_t bytes) {
  uint8_t* h = root_ + root::kFwCommandHeader;
  // The requests need at most 32 bytes of a block.
  if (bytes + 4 > 64 || bytes + 4 > Ld16(h, kBlockSize) || !PrepareFirmwareBlock()) return false;
  uint8_t block[64] = {};
  __builtin_memcpy(block, commands, bytes);
  St32(block, bytes, 0x40000017);
  PutFirmwareCommands(block, bytes + 4);
  if (TraceOn(4)) PostTrace(0x401, 0, 3, Ld32(h, kUseMask), Ld32(h, kBlockBit), 0);
  const uint32_t s = Ld32(h + kJob, 0x44) & 15;
  KickFirmwareBlock();
  ++preemptions_;
  // Until the interpreter has dropped the slot, the GPU is marked faulted
  // or a recovery begins (the interpreter does not run then).
  while ((__atomic_load_n(&hwq_[3].active_slots, __ATOMIC_ACQUIRE) & (1u << s)) != 0) {
    if (Ld32(fault_block_, 0) == 2 || recovery_flag_) {
      Log("Firmware queue request left unfinished: slot %u", s);
      break;
    }
    port_->Wait(24);
  }
  RetireFirmwareBlocks();
  return true;
}

void Firmware::RequestPreemption(uint32_t dm, uint8_t* channel, uint32_t lanes) {
  if (dm > 2 || ((Ld32(hc_, hc::kPreemptDisabled) >> dm) & 1) != 0) return;
  uint8_t stop[28] = {};
  St32(stop, 0, 0x30u + (dm << 24) + ((lanes & 0xf) << 28));
  St64(stop, 4, Va(DmRecord(dm)) + kLaneRecords[dm]);
  St64(stop, 0xc, Va(channel));
  St32(stop, 0x14, 0xffff);
  if (RunFirmwareBlock(stop, sizeof stop) && !recovery_flag_) port_->Post(Thread::kInterrupt, 0x8);
}

uint32_t Firmware::QueueComputePreempt() {
  if (Ld32(DmRecord(2), 0xcc0) != 1) return 0;
  uint8_t preempt[20] = {};
  St32(preempt, 0, 0x02000031);
  St64(preempt, 4, Va(DmRecord(2)) + kLaneRecords[2]);
  St64(preempt, 0xc, 0);
  return RunFirmwareBlock(preempt, sizeof preempt) ? 1 : 0;
}

}  // namespace gfx
