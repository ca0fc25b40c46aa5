// The command-stream interpreter: binds the hardware queues' published
// slots to the data masters' lanes, runs each slot's stream word by word
// (register writes, reads and polls, loads and stores to host memory,
// jumps and calls, the start and finish commands of the three data
// masters, context stores and restores, lane stops), parks a lane that
// waits for a GPU event and resumes it when the event is pending, and
// ends a job by completing its stamp entry and writing its stamp.
//
// Streams are host memory: every address a command names goes through
// the host ranges (or a GPU window the stream mapped), every register it
// names must lie inside the register window, every register field must
// name R0 to R3. A command that breaks one of these ends its slot with no
// stamp and asks for a recovery. A run executes at most kRunBudget
// commands; a stream that is still going then keeps its place and the
// run is posted again.
#include "access.h"
#include "gfx/firmware.h"
#include "nimbra/format.h"

namespace gfx {

namespace {

// One past the last slot number. It also stands for "no lane", which is why bound slots are tested
// with "< 16" before they index anything.
constexpr uint32_t kNoSlot = 16;

// The values are the low six bits of a command's first word, so their order is the stream format:
// inserting a name in the middle would renumber those after it. The first run goes from 1 to 40,
// with kEnd at 23, and the second starts at 48.
enum Op : uint32_t {
  kWaitEvent = 1, kSignal, kWriteReg8, kWriteReg32, kWriteReg64, kWriteRegList, kReadReg8, kReadReg32, kReadReg64,
  kPollReg32, kPollReg64, kJumpBase, kStore32, kStore64, kLoad32, kLoad64, kMapMemory, kStoreRelative,
  kLoadRelative, kSetCondition, kAlu, kAddImmediate, kEnd, kTimestamp, kTrace, kBindParameterBuffer,
  kStoreContext, kRestoreContext, kCall, kReturn, kBranch, kSampleRegion, kRenderCounter, kRegisterList,
  kStartVertex, kFinishVertex, kStartFragment, kFinishFragment, kStartFragmentContinued, kFinishFragmentQuick,
  kStopLanes = 48, kPreemptCompute, kStartCompute, kFinishCompute,
};

// What a command did, and how a slot's turn ended.
enum Flow : uint32_t {
  // The refusals come last and in the order of kRefusal, because ExecuteSlot picks the text by
  // subtracting kFlowBadField. kFlowBadAddress is 8 and kFlowBadField 6, giving entry 2, "address
  // not in mapped memory". A new refusal needs a text in the same position.
  kFlowNext, kFlowJumped, kFlowWait, kFlowReleased, kFlowEnd, kFlowEndLeave,
  kFlowBadField, kFlowBadRegister, kFlowBadAddress, kFlowBadLanes,
};
constexpr const char* kRefusal[] = {
    "register field out of range", "register outside the window", "address not in mapped memory",
    "lane records not in mapped memory",
};
enum TurnEnd : uint32_t { kTurnWaiting, kTurnEnded, kTurnLeaveQueue, kTurnOutOfBudget };

// Both bounds are inclusive: Bits(w, 11, 8) is a four-bit field with mask 0xf. Shifting 2 by the
// width less one, instead of 1 by the width, keeps a full 32-bit field valid: 2u << 31 is 0, and 0
// - 1 is all ones.
uint32_t Bits(uint32_t w, uint32_t hi, uint32_t lo) { return (w >> lo) & ((2u << (hi - lo)) - 1); }

// The register lists of the start commands.
constexpr uint16_t kVertexU32[11] = {0x4C88, 0x0130, 0x0120, 0x0128, 0x4C78, 0x4C68,
                                     0x4C70, 0x4C80, 0x4CA8, 0x0170, 0x0168};
// Position matters in all these lists: entry i receives value i of the array the start command
// points to. Reordering a list sends the host's values to the wrong registers, and changing its
// length also changes the array size that the start command checks.
constexpr uint16_t kVertexU64[13] = {0x0140, 0x4820, 0x4C98, 0x4CA0, 0x0148, 0x0138, 0x0108,
                                     0x0110, 0x0118, 0x4C38, 0x4C30, 0x4C20, 0x1850};
constexpr uint16_t kFragmentU32[17] = {0x5378, 0x5380, 0x5120, 0x5128, 0x5130, 0x5138, 0x5140, 0x5148, 0x6038,
                                       0x0050, 0x5300, 0x5308, 0x5358, 0x4658, 0x4610, 0x4648, 0x6030};
constexpr uint16_t kFragmentU64[33] = {0x0008, 0x5368, 0x5370, 0x0018, 0x5108, 0x5100, 0x5110, 0x5020, 0x5210,
                                       0x5320, 0x5310, 0x5318, 0x5328, 0x5330, 0x5338, 0x5340, 0x5400, 0x5420,
                                       0x5408, 0x5428, 0x53C0, 0x5410, 0x53C8, 0x5430, 0x53D0, 0x5418, 0x53D8,
                                       0x5438, 0x6040, 0x6090, 0x6048, 0x0038, 0x1890};
constexpr uint16_t kContinuedU32[15] = {0x5378, 0x5380, 0x5120, 0x5128, 0x5130, 0x5138, 0x5140, 0x5148,
                                        0x6038, 0x6030, 0x0050, 0x5300, 0x5308, 0x5358, 0x4648};
constexpr uint16_t kContinuedU64[31] = {0x0008, 0x5368, 0x5370, 0x0018, 0x5108, 0x5100, 0x5110, 0x5020,
                                        0x5210, 0x5320, 0x5310, 0x5318, 0x5328, 0x5330, 0x5338, 0x5340,
                                        0x5400, 0x5420, 0x5408, 0x5428, 0x53C0, 0x5410, 0x53C8, 0x5430,
                                        0x53D0, 0x5418, 0x53D8, 0x5438, 0x6040, 0x0038, 0x1890};
constexpr uint16_t kComputeU64[3] = {0x4020, 0x4000, 0x18D0};
// Offsets in the register window are 0x10000 plus these.
constexpr uint64_t R(uint16_t low) { return 0x10000u + low; }

// Parameter-buffer record offset -> vertex and fragment registers (0: none).
struct PbField {
  uint16_t at;
  uint32_t vertex, fragment;
};
// ProgramPb walks this table for either unit and skips a zero register, so the field at 0xB0 is
// programmed for vertex work only. SaveVertexPb uses the same table to copy registers back into
// the record.
constexpr PbField kPbFields[] = {
    {0x00, 0x14520, 0x14528}, {0x08, 0x14570, 0x14578}, {0x10, 0x17200, 0x17230}, {0x18, 0x17208, 0x17238},
    {0x20, 0x17210, 0x17240}, {0x28, 0x17218, 0x17248}, {0x30, 0x17260, 0x17280}, {0x38, 0x17268, 0x17288},
    {0x40, 0x17270, 0x17290}, {0x48, 0x17278, 0x17298}, {0x50, 0x172B0, 0x172B8}, {0x58, 0x172C0, 0x172C8},
    {0x60, 0x172D0, 0x172D8}, {0x68, 0x172A0, 0x172A8}, {0xA0, 0x14560, 0x14568}, {0xB0, 0x145F8, 0},
};
constexpr uint64_t kPbRecordSize = 0xB8;
// The vertex parameter-buffer registers a resume programs, in its order.
constexpr PbField kVertexResume[] = {
    {0xA0, 0x14560, 0}, {0x60, 0x172D0, 0}, {0x68, 0x172A0, 0}, {0x08, 0x14570, 0}, {0x00, 0x14520, 0},
    {0x58, 0x172C0, 0}, {0x30, 0x17260, 0}, {0x38, 0x17268, 0}, {0x40, 0x17270, 0}, {0x48, 0x17278, 0},
    {0x50, 0x172B0, 0}, {0x10, 0x17200, 0}, {0x18, 0x17208, 0}, {0x20, 0x17210, 0}, {0x28, 0x17218, 0},
};

// Vertex context registers and where the context record keeps them.
constexpr uint32_t kVertexContext[11][2] = {
    {0x173E0, 0x84}, {0x17360, 0x64}, {0x17368, 0x6C}, {0x17370, 0x74}, {0x17378, 0x7C}, {0x172E0, 0x44},
    {0x172E8, 0x4C}, {0x172F0, 0x54}, {0x172F8, 0x5C}, {0x14C38, 0x2C}, {0x14C30, 0x34},
};
// Covers the last pair of the table and the 32-bit word at 0xC0 that StartVertex clears for a
// fresh job.
constexpr uint64_t kVertexContextSize = 0xC4;
constexpr uint32_t kFragmentContext[4][2] = {{0x16300, 0x04}, {0x16308, 0x0C}, {0x14660, 0x108}, {0x14618, 0x110}};
// The registers read on a store differ from those written on a restore, while the record offsets
// are the same: 0x16300 is saved at 0x04 and comes back through 0x16100. Keep the offsets of the
// two tables in step.
constexpr uint32_t kFragmentRestore[4][2] = {{0x16100, 0x04}, {0x16108, 0x0C}, {0x14658, 0x108}, {0x14610, 0x110}};
constexpr uint64_t kFragmentContextSize = 0x118;

}  // namespace

// The length of the command at `w`, or 0 when its operands make it
// invalid (a register-list count past the limit).
static uint32_t CommandLength(uint32_t w) {
  // Lengths are in bytes and include the first word. Where a source field equals 2 the operand
  // follows the command as an immediate, hence the longer form: a 32-bit store is 4 + 8 for word
  // and address, 16 with its immediate. ExecuteSlot both checks and steps by this value, so it
  // must agree with the offsets the handlers read.
  switch (w & 0x3f) {
    case kWriteReg8:
    case kWriteReg32: return Bits(w, 11, 8) == 2 ? 8 : 4;
    case kWriteReg64: return Bits(w, 11, 8) == 2 ? 12 : 4;
    case kWriteRegList: case kPollReg32: case kLoad32: case kLoad64: case kMapMemory: case kStoreContext:
    case kRestoreContext: case kCall: case kRenderCounter: return 12;
    case kPollReg64: case kSampleRegion: case kPreemptCompute: return 20;
    case kStore32: return Bits(w, 31, 28) == 2 ? 16 : 12;
    case kStore64: return Bits(w, 31, 28) == 2 ? 20 : 12;
    case kStoreRelative: return Bits(w, 27, 24) != 2 ? 8 : (w >> 31) != 0 ? 16 : 12;
    case kLoadRelative: return 8;
    case kAlu: return Bits(w, 30, 27) == 2 ? 12 : 4;
    case kTimestamp: case kTrace: return 36;
    case kRegisterList: {
      const uint32_t n = w >> 7;
      // Each list entry takes 16 bytes, so three entries make 52. The limit bounds how much memory
      // a single command can span.
      return n <= Firmware::kMaxRegisterList ? 4 + 16 * n : 0;
    }
    case kStartVertex: return 88;
    case kFinishVertex: return 84;
    case kStartFragment: return 132;
    case kFinishFragment: return 116;
    case kStartFragmentContinued: return 92;
    case kFinishFragmentQuick: return 68;
    case kStopLanes: return 28;
    case kStartCompute: case kFinishCompute: return 68;
    default: return 4;
  }
}

// Among `lanes` (those in preferredLanes first), the one bound longest
// ago: ages compare by their signed distance from the age counter, ties
// keep the lower lane.
static uint32_t OldestLane(const HardwareQueue& h, uint32_t lanes) {
  // The preferred lanes narrow the choice only if at least one of them is in the set. The signed
  // distance survives a wrap of the counter: with the counter at 1, an age of 0xFFFFFFFF is at -2
  // and an age of 0 at -1, so the first is the older. An empty set returns kNoSlot.
  const uint32_t preferred = lanes & h.lane_mask_words[1];
  const uint32_t pool = preferred != 0 ? preferred : lanes;
  uint32_t best = kNoSlot;
  for (uint32_t l = 0; l < 3; ++l) {
    if ((pool >> l & 1) == 0) continue;
    if (best == kNoSlot ||
        static_cast<int32_t>(h.lane_age[l] - h.age_counter) < static_cast<int32_t>(h.lane_age[best] - h.age_counter))
      best = l;
  }
  return best;
}

// The offset must be a multiple of the width and end inside the register window mapped as region
// 3.
bool Firmware::RegisterOk(uint64_t offset, uint32_t width) const {
  return offset % width == 0 && offset + width <= regions_[3].size;
}

// Resolves an address a stream names by trying the mapped host ranges, then the firmware's own
// command buffer, then the GPU windows in use. Null means the address belongs to none of them, and
// command handlers turn that into a refusal.
uint8_t* Firmware::StreamPtr(uint64_t va, uint64_t length) const {
  if (uint8_t* p = HostPtr(va, length)) return p;
  const uint64_t own = Va(fw_command_buffer_);
  if (va >= own && length <= sizeof fw_command_buffer_ && va - own <= sizeof fw_command_buffer_ - length)
    return Ptr(va);
  for (const auto& context : gpu_slots_) {
    for (const GpuSlot& s : context) {
      if (!s.used) continue;
      // A window is usable from the byte that was asked for up to the end of its last page. With
      // s.va 0x100 into the window and two 16 KB pages, the end is 0x8000 into the window. The
      // slots of all port contexts are searched, not just the caller's.
      const uint64_t end = (s.va & ~(kHostPage - 1)) + uint64_t{s.pages} * kHostPage;
      if (va >= s.va && va < end && length <= end - va) return Ptr(va);
    }
  }
  return nullptr;
}

// Polls without a time limit until the masked value matches; a recovery is the only other way out,
// and it returns false. Callers that ignore the result simply carry on, so a match must not be
// assumed once a recovery has begun.
bool Firmware::Spin(uint64_t offset, uint64_t mask, uint64_t value, bool wide) {
  for (;;) {
    const uint64_t v = wide ? port_->Read64(offset) : port_->Read32(offset);
    if ((v & mask) == value) return true;
    if (recovery_flag_) return false;
    port_->Wait(24);
  }
}

// A handshake with a time limit; past it, the forced-progress sequence
// (0x19000 and the low byte of 0x19028) pushes the GPU on until the
// condition holds or a recovery begins.
void Firmware::TimedHandshake(uint64_t offset, uint32_t bits, bool set, uint32_t microseconds) {
  const uint32_t want = set ? bits : 0;
  for (uint32_t i = 0; i < microseconds; ++i) {
    if ((port_->Read32(offset) & bits) == want) return;
    port_->Wait(24);
  }
  // One more read after the last wait, so a condition that came true during it does not set off
  // the forced sequence.
  if ((port_->Read32(offset) & bits) == want) return;
  port_->Write32(0x19000, 0x100);
  port_->Write32(0x19028, (port_->Read32(0x19028) & ~0xffu) | 1);
  Spin(offset, bits, want, false);
  // Reached whether Spin matched or a recovery ended it, so the low byte of 0x19028 does not keep
  // the 1 written above.
  port_->Write32(0x19000, 0x100);
  port_->Write32(0x19028, port_->Read32(0x19028) & ~0xffu);
}

// Undoes a binding: the lane bit returns to the slot's shared mask, the slot stops being busy, and
// the lane's waiting, yielded and stopping marks go. With end set the slot also loses its mask
// pointer and cannot be bound until it gets a new one; without it the slot can be picked up again
// from its current position.
void Firmware::ReleaseLane(uint32_t q, uint32_t lane, bool end) {
  HardwareQueue& h = hwq_[q];
  const uint32_t slot = h.lane_slot[lane];
  if (slot < 16) {
    if (uint32_t* shared = h.slot_lane_mask[slot]) {
      *shared |= 1u << lane;
      // Binding narrowed the shared mask to the lane's group. Once all lanes of that group are
      // back, the slot's full mask returns. With lane mask 7 and group 3, binding lane 0 leaves 2;
      // releasing it gives 3, which equals the group, so the mask is 7 again.
      const uint32_t group = h.groups[h.lane_group[lane] & 1][0];
      if (*shared == group) *shared = h.slots[slot].lane_mask;
    }
    h.busy_slots &= ~(1u << slot);
    if (end) h.slot_lane_mask[slot] = nullptr;
  }
  // Ending the lane also ends its stop request, so slots that StopLanes excluded on its account
  // become eligible again.
  uint32_t& stopping = h.lane_mask_words[3];
  if (stopping & (1u << lane)) {
    h.stop_exclude[lane] = 0;
    stopping &= ~(1u << lane);
  }
  h.bound_lanes &= ~(1u << lane);
  h.waiting_lanes &= ~(1u << lane);
  yielded_[q] &= ~(1u << lane);
  h.lane_slot[lane] = kNoSlot;
}

// Puts the slot back to the beginning of its stream and frees the lane, for work that was
// withdrawn before it ran. The slot number must be read before ReleaseLane, which overwrites it,
// and the slot keeps its lane mask so that it can be bound again.
void Firmware::RewindQueueLane(uint32_t q, uint32_t lane) {
  HardwareQueue& h = hwq_[q];
  const uint32_t slot = h.lane_slot[lane];
  if (slot < 16) h.slots[slot].current = h.slots[slot].start;
  h.wait_events[lane] = 0;
  h.waiting_lanes &= ~(1u << lane);
  h.skip_stamp = 0;
  ReleaseLane(q, lane, false);
}

// The slot's job can go no further: its lane and slot are given up with
// no stamp, and a recovery is asked for.
void Firmware::RefuseStream(uint32_t q, uint32_t lane, uint64_t at, const char* why) {
  HardwareQueue& h = hwq_[q];
  const uint32_t slot = h.lane_slot[lane];
  Log("Command stream refused: queue %u slot %u at 0x%llx: %s", q, slot, static_cast<unsigned long long>(at), why);
  ++refused_streams_;
  h.skip_stamp = 0;
  // Clearing the active bit keeps the slot from being chosen again at the same bad command.
  if (slot < 16) h.active_slots &= ~(1u << slot);
  ReleaseLane(q, lane, true);
  port_->Post(Thread::kRecovery, 0x2);
}

void Firmware::CommandProcessing(uint32_t kind, bool from_signal) {
  if (kind == 2) {
    pending_events_ &= ~(1u << 29);
    return;
  }
  if (kind == 0) {
    VertexEvents(from_signal);
    return;
  }
  if (kind != 3 || recovery_flag_) return;
  // The flag lives in host memory and may change while streams run. It is read once so that Take
  // and Give stay paired.
  const bool sampling = root_ != nullptr && Ld8(root_, root::kSamplingActive) != 0;
  if (sampling) port_->Take(Lock::kSampling, false);
  RunCommandStreams();
  if (sampling) port_->Give(Lock::kSampling);
}

// One run over the four queues: each resumes lanes whose wait is over, binds further slots to free
// lanes and executes them until nothing can proceed. The budget is shared by all four queues.
// current_queue_ and current_slot_ name what is executing and are reset to "no slot" on the way
// out.
void Firmware::RunCommandStreams() {
  streams_running_ = 1;
  uint32_t budget = kRunBudget;
  for (uint32_t q = 0; q < 4; ++q) {
    HardwareQueue& h = hwq_[q];
    current_queue_ = q;
    current_slot_ = kNoSlot;
    if (__atomic_load_n(&h.active_slots, __ATOMIC_ACQUIRE) == 0) continue;
    for (;;) {
      uint32_t lane = kNoSlot;
      // Resume the oldest waiting lane whose event is pending; the lanes of
      // a group whose oldest lane still waits are passed over.
      if (h.waiting_lanes != 0 && h.bound_lanes != 0) {
        // Candidates are examined oldest first. A lane that is not due removes its whole group
        // from the set, so a younger lane cannot overtake an older waiting lane of its group,
        // while lanes of another group still get their chance.
        uint32_t candidates = h.bound_lanes;
        while (candidates != 0) {
          const uint32_t best = OldestLane(h, candidates);
          if (best == kNoSlot) break;
          // Wait bits are kept as lane 0 would see them and shifted here by the lane: 0x1000000 on
          // lane 2 tests bit 26. A lane that ran out of budget has no event to wait for and is due
          // through yielded_ instead.
          const bool due = (pending_events_ & (h.wait_events[best] << best)) != 0 || (yielded_[q] >> best & 1) != 0;
          if (due) {
            lane = best;
            break;
          }
          const uint32_t g = h.lane_group[best] & 1;
          candidates &= ~(h.groups[g][0] | 1u << best);
        }
        if (lane != kNoSlot && h.lane_slot[lane] >= 16) break;
      }
      if (lane == kNoSlot) {
        // Bind a new slot to a free lane.
        const uint32_t free_lanes = h.available_lanes() & ~h.bound_lanes;
        if (free_lanes == 0) break;
        // Only published slots that no lane is running qualify. While a lane is being stopped, the
        // slots named in its stop_exclude are held back too, so that work does not take a free
        // lane in the meantime.
        uint32_t candidates = h.active_slots & ~h.busy_slots;
        for (uint32_t l = 0; l < 3; ++l)
          if (h.lane_mask_words[3] & (1u << l)) candidates &= ~h.stop_exclude[l];
        uint32_t slot = kNoSlot, mask = 0;
        for (uint32_t s = 0; s < 16; ++s) {
          if ((candidates & (1u << s)) == 0 || h.slot_lane_mask[s] == nullptr) continue;
          const uint32_t m = *h.slot_lane_mask[s] & free_lanes & 7;
          if (m == 0) continue;
          // The smallest priority value wins, and the strict comparison leaves equal priorities to
          // the lower slot number.
          if (slot == kNoSlot || h.slot_priority[s] < h.slot_priority[slot]) {
            slot = s;
            mask = m;
          }
        }
        if (slot == kNoSlot) break;
        lane = LowestBit(mask);
        // Until release, the slot is limited to the other lanes of this lane's group. ReleaseLane
        // adds the bit back and relies on this narrowing to recognise a complete group.
        const uint32_t group = h.groups[h.lane_group[lane] & 1][0];
        *h.slot_lane_mask[slot] &= group & ~(1u << lane);
        h.busy_slots |= 1u << slot;
        h.bound_lanes |= 1u << lane;
        // The counter gives each binding a later age than the previous one, which is the order
        // OldestLane compares.
        h.lane_age[lane] = h.age_counter++;
        h.lane_slot[lane] = slot;
      }
      current_slot_ = h.lane_slot[lane];
      // Admission: while a stop is being issued only waiting lanes run.
      h.run_now = h.enabled;
      if (h.hold != 0 && (h.waiting_lanes & (1u << lane)) == 0) h.run_now = 0;
      // The lane is handed back with the slot's position untouched, so a slot refused admission
      // continues later from the same command.
      if (h.run_now == 0) {
        h.skip_stamp = 0;
        ReleaseLane(q, lane, false);
        break;
      }
      // Queues 0 and 1 each have a lane select register, and accesses such as 0x14438 refer to the
      // lane selected last. It has to be written before the slot's commands touch the hardware.
      if (q == 0) port_->Write32(0x100E0, lane);
      if (q == 1) port_->Write32(0x100E8, lane);
      const uint32_t outcome = ExecuteSlot(q, lane, &budget);
      // The remaining queues are left for the posted run too. It starts again at queue 0, and the
      // lane that was cut off is found there through yielded_.
      if (outcome == kTurnOutOfBudget) {
        port_->Post(Thread::kInterrupt, 0x8);
        streams_running_ = 0;
        current_slot_ = kNoSlot;
        return;
      }
      if (outcome == kTurnLeaveQueue) break;
      // With all available lanes waiting, neither a resume nor a new binding can make progress
      // until another event arrives.
      if (h.waiting_lanes == h.available_lanes()) break;
    }
  }
  current_slot_ = kNoSlot;
  streams_running_ = 0;
}

// Runs commands of one bound slot until it waits, ends, is refused or the budget is gone. The
// position moves on only after a command has completed, so each early exit leaves it at a command
// that can be executed again. After an outcome other than waiting or out of budget the lane has
// already been released.
uint32_t Firmware::ExecuteSlot(uint32_t q, uint32_t lane, uint32_t* budget) {
  HardwareQueue& h = hwq_[q];
  const uint32_t slot = h.lane_slot[lane];
  QueueSlot& s = h.slots[slot];
  h.waiting_lanes &= ~(1u << lane);
  yielded_[q] &= ~(1u << lane);
  for (;;) {
    if (*budget == 0) {
      // Keep the place: the lane is resumed first on the next run.
      h.waiting_lanes |= 1u << lane;
      // Clearing the wait bits keeps an old event from being matched; yielded_ alone makes this
      // lane due.
      h.wait_events[lane] = 0;
      yielded_[q] |= 1u << lane;
      return kTurnOutOfBudget;
    }
    --*budget;
    const uint64_t at = s.current;
    // Fetching takes two steps because the length is known only from the first word. The second
    // lookup covers the complete command, so handlers may read operands within its length without
    // checking again; addresses found in those operands still need their own lookup.
    const uint8_t* head = StreamPtr(at, 4);
    if (head == nullptr || (at & 3) != 0) {
      RefuseStream(q, lane, at, "command not in mapped memory");
      return kTurnEnded;
    }
    const uint32_t w = Ld32(head, 0);
    const uint32_t length = CommandLength(w);
    const uint8_t* c = length != 0 ? StreamPtr(at, length) : nullptr;
    if (c == nullptr) {
      RefuseStream(q, lane, at, length == 0 ? "register list too long" : "command not in mapped memory");
      return kTurnEnded;
    }
    Turn t = {q, lane, slot, at, c, w, length};
    const uint32_t r = Command(t);
    switch (r) {
      case kFlowNext: s.current = at + length; break;
      case kFlowJumped: break;
      case kFlowWait:
        // The position stays on the waiting command. It is executed again on resume and tests its
        // event anew.
        s.current = at;
        h.waiting_lanes |= 1u << lane;
        return kTurnWaiting;
      case kFlowReleased: return kTurnEnded;
      case kFlowEndLeave: return kTurnLeaveQueue;
      case kFlowEnd: return kTurnEnded;
      default: RefuseStream(q, lane, at, kRefusal[r - kFlowBadField]); return kTurnEnded;
    }
  }
}

// Picks an operand: field 2 is the immediate that follows the command, and 0, 1 and 3 are stream
// registers, so R2 cannot be named as a source here. A field above 3 fails and leaves the output
// untouched.
bool Firmware::Source(uint32_t field, uint64_t immediate, uint64_t* out) const {
  if (field == 2) {
    *out = immediate;
    return true;
  }
  if (field > 3) return false;
  *out = stream_regs_[field];
  return true;
}

// The lane record of the current lane in the array at `va`.
uint8_t* Firmware::LaneRecord(const Turn& t, uint64_t va, uint64_t size) const {
  // Records are laid out one per lane, so lane 2 with 24-byte records is at va + 48. Zero is
  // rejected before the lane offset is added, since the sum would no longer look like null.
  return va == 0 ? nullptr : StreamPtr(va + t.lane * size, size);
}

// Executes one command and tells ExecuteSlot what to do with the position. Handlers that jump set
// slot.current themselves and return kFlowJumped; those returning kFlowNext leave it alone, as the
// caller adds the command's length.
uint32_t Firmware::Command(Turn& t) {
  HardwareQueue& h = hwq_[t.q];
  QueueSlot& slot = h.slots[t.slot];
  const uint8_t* c = t.c;
  const uint32_t w = t.w;
  const uint32_t type = w & 0x3f;
  const uint64_t reg = w >> 12;
  switch (type) {
    case kWaitEvent: {
      // The event is consumed when seen, so one event lets one wait through. A field of 0x10 means
      // bit 4 for lane 0 and bit 5 for lane 1, matching the 4 + lane bit that StartFragment
      // raises. wait_events keeps the unshifted field because RunCommandStreams applies the shift
      // itself.
      const uint32_t bits = (w >> 6) << t.lane;
      h.wait_events[t.lane] = w >> 6;
      if ((pending_events_ & bits) == 0) return kFlowWait;
      pending_events_ &= ~bits;
      return kFlowNext;
    }
    case kSignal: {
      // Bit 25 chooses the target, and mask bits the target does not take are dropped. With bit 25
      // clear, mask 0x21 posts 1 to the background thread and 1 to the sampler.
      const uint32_t mask = Bits(w, 31, 26);
      if (Bits(w, 25, 25) != 0) {
        if (mask & 0x9) port_->Post(Thread::kInterrupt, mask & 0x9);
      } else {
        if (mask & 0x7) port_->Post(Thread::kBackground, mask & 0x7);
        if (mask & 0x20) port_->Post(Thread::kSampler, 1);
      }
      return kFlowNext;
    }
    case kWriteReg8:
    case kWriteReg32:
    case kWriteReg64: {
      const uint32_t width = type == kWriteReg8 ? 1 : type == kWriteReg32 ? 4 : 8;
      uint64_t v = 0;
      if (!Source(Bits(w, 11, 8), type == kWriteReg64 ? Ld64(c, 4) : Ld32(c, 4), &v)) return kFlowBadField;
      if (!RegisterOk(reg, width)) return kFlowBadRegister;
      if (width == 1) {
        // A byte is written by changing its 32-bit word: register 0x13 becomes word 0x10 with a
        // shift of 24. The other three bytes are written back as they were read.
        const uint64_t word = reg & ~uint64_t{3};
        const uint32_t shift = 8 * (reg & 3);
        port_->Write32(word, (port_->Read32(word) & ~(0xffu << shift)) | (static_cast<uint32_t>(v & 0xff) << shift));
      } else if (width == 4) {
        port_->Write32(reg, static_cast<uint32_t>(v));
      } else {
        port_->Write64(reg, v);
      }
      return kFlowNext;
    }
    case kWriteRegList: {
      const uint32_t n = w >> 24;
      const bool wide = Bits(w, 23, 22) == 2;
      const uint32_t size = wide ? 12 : 8;
      const uint8_t* list = StreamPtr(Ld64(c, 4), uint64_t{n} * size);
      if (list == nullptr && n != 0) return kFlowBadAddress;
      // The registers are checked in a pass of their own, so a list with one bad entry writes
      // nothing at all.
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t r = Ld32(list, i * size);
        if (!RegisterOk(r, wide ? 8 : 4)) return kFlowBadRegister;
      }
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t r = Ld32(list, i * size);
        if (wide) {
          port_->Write64(r, Ld64(list, i * size + 4));
        } else {
          port_->Write32(r, Ld32(list, i * size + 4));
        }
      }
      return kFlowNext;
    }
    case kReadReg8:
    case kReadReg32:
    case kReadReg64: {
      const uint32_t width = type == kReadReg8 ? 1 : type == kReadReg32 ? 4 : 8;
      if (!RegisterOk(reg, width)) return kFlowBadRegister;
      uint64_t v;
      if (width == 1) {
        v = (port_->Read32(reg & ~uint64_t{3}) >> (8 * (reg & 3))) & 0xff;
      } else {
        v = width == 4 ? port_->Read32(reg) : port_->Read64(reg);
      }
      // The destination is a single bit, so register reads land in R0 or R1.
      stream_regs_[Bits(w, 11, 11)] = v;
      return kFlowNext;
    }
    case kPollReg32:
      if (!RegisterOk(reg, 4)) return kFlowBadRegister;
      Spin(reg, Ld32(c, 4), Ld32(c, 8), false);
      return kFlowNext;
    case kPollReg64:
      if (!RegisterOk(reg, 8)) return kFlowBadRegister;
      Spin(reg, Ld64(c, 4), Ld64(c, 12), true);
      return kFlowNext;
    case kJumpBase:
      if (Bits(w, 7, 7) != 0 && condition_ == 0) return kFlowNext;
      // The target counts from the queue's jump base, with an unsigned 24-bit offset, unlike
      // kBranch, which is relative to the command. Bit 7 makes the jump depend on the condition.
      slot.current = h.jump_base + (w >> 8);
      return kFlowJumped;
    case kStore32:
    case kStore64: {
      const uint32_t width = type == kStore32 ? 4 : 8;
      uint64_t v = 0;
      if (!Source(Bits(w, 31, 28), width == 4 ? Ld32(c, 12) : Ld64(c, 12), &v)) return kFlowBadField;
      uint8_t* p = StreamPtr(Ld64(c, 4), width);
      if (p == nullptr) return kFlowBadAddress;
      if (width == 4) {
        St32(p, 0, static_cast<uint32_t>(v));
      } else {
        St64(p, 0, v);
      }
      return kFlowNext;
    }
    case kLoad32:
    case kLoad64: {
      const uint32_t width = type == kLoad32 ? 4 : 8;
      const uint8_t* p = StreamPtr(Ld64(c, 4), width);
      if (p == nullptr) return kFlowBadAddress;
      stream_regs_[w >> 31] = width == 4 ? Ld32(p, 0) : Ld64(p, 0);
      return kFlowNext;
    }
    case kMapMemory: {
      const uint32_t dest = Bits(w, 31, 29);
      if (dest > 3) return kFlowBadField;
      const uint64_t gpu_va = Ld64(c, 4);
      const uint32_t context = Bits(w, 13, 6);
      // The size field has 14 bits, at most 16383 bytes, so a mapping touches no more than two 16
      // KB pages. A mapping that fails does not end the slot. To unmap, the stream has to repeat
      // the same GPU address and context, because UnmapGpuRange looks for an exact match.
      if (Bits(w, 28, 28) != 0) {
        uint8_t* p = MapGpuRange(gpu_va, context, Bits(w, 27, 14));
        stream_regs_[dest] = Va(p);
      } else {
        stream_regs_[dest] = 0;
        UnmapGpuRange(gpu_va, context);
      }
      return kFlowNext;
    }
    case kStoreRelative: {
      const uint32_t base = Bits(w, 30, 28), src = Bits(w, 27, 24);
      const bool wide = (w >> 31) != 0;
      uint64_t v = 0;
      if (base > 3 || !Source(src, wide ? Ld64(c, 8) : Ld32(c, 8), &v)) return kFlowBadField;
      // The displacement is an unsigned 32-bit value added to the full 64-bit register. The sum is
      // looked up as a whole, so the base register itself need not point into mapped memory.
      uint8_t* p = StreamPtr(stream_regs_[base] + Ld32(c, 4), wide ? 8 : 4);
      if (p == nullptr) return kFlowBadAddress;
      if (wide) {
        St64(p, 0, v);
      } else {
        St32(p, 0, static_cast<uint32_t>(v));
      }
      return kFlowNext;
    }
    case kLoadRelative: {
      const uint32_t base = Bits(w, 30, 28);
      const bool wide = (w >> 31) != 0;
      if (base > 3) return kFlowBadField;
      const uint8_t* p = StreamPtr(stream_regs_[base] + Ld32(c, 4), wide ? 8 : 4);
      if (p == nullptr) return kFlowBadAddress;
      stream_regs_[Bits(w, 27, 27)] = wide ? Ld64(p, 0) : Ld32(p, 0);
      return kFlowNext;
    }
    case kSetCondition: {
      const uint32_t r = Bits(w, 30, 27);
      if (r > 3) return kFlowBadField;
      const bool nonzero = stream_regs_[r] != 0;
      // Bit 31 gives the sense of the test: set means true for a nonzero register, clear means
      // true for zero. The result stays in force for later conditional jumps, calls, returns and
      // branches until it is set again.
      condition_ = (w >> 31) != 0 ? nonzero : !nonzero;
      return kFlowNext;
    }
    case kAlu: {
      const uint32_t a = Bits(w, 26, 23), b = Bits(w, 30, 27), op = Bits(w, 22, 19);
      uint64_t second = 0;
      if (a > 3 || !Source(b, Ld64(c, 4), &second)) return kFlowBadField;
      const uint64_t first = stream_regs_[a];
      uint64_t v;
      // Shift counts are reduced modulo 64, since a shift by 64 or more is undefined in C++. An
      // operation above 4 leaves the destination unchanged.
      switch (op) {
        case 0: v = first & second; break;
        case 1: v = first | second; break;
        case 2: v = first ^ second; break;
        case 3: v = first >> (second & 63); break;
        case 4: v = first << (second & 63); break;
        default: return kFlowNext;
      }
      stream_regs_[w >> 31] = v;
      return kFlowNext;
    }
    case kAddImmediate: {
      const uint32_t src = Bits(w, 30, 27);
      if (src > 3) return kFlowBadField;
      stream_regs_[w >> 31] = stream_regs_[src] + Bits(w, 26, 11);
      return kFlowNext;
    }
    case kEnd: return End(t);
    case kTimestamp: return Timestamp(t);
    case kTrace: {
      const uint32_t code = w >> 16;
      if ((w >> 24) < 32 && TraceOn(w >> 24)) PostTrace(code, 0, Ld64(c, 4), Ld64(c, 12), Ld64(c, 20), Ld64(c, 28));
      return kFlowNext;
    }
    case kBindParameterBuffer: {
      const uint32_t lane = Bits(w, 29, 26), number = Bits(w, 24, 17);
      if (lane > 2 || number > 127) return kFlowBadField;
      const bool vertex = Bits(w, 25, 25) != 0;
      // The first three entries belong to the vertex lanes and the next three to the fragment
      // lanes, so fragment lane 1 uses entry 4. The value 127 means that nothing is bound.
      uint32_t& point = pb_binding_[(vertex ? 0 : 3) + lane];
      if (Bits(w, 30, 30) != 0) {
        port_->Write32(vertex ? 0x14438 : 0x14440, PbRowOf(number));
        point = number;
        return kFlowNext;
      }
      if (number != 127) PbUnbind(number);
      // Number 127 acts as a wildcard and clears whatever this lane has bound. A specific number
      // clears the entry only if it is still the one recorded, so a late unbind does not drop a
      // newer binding.
      if ((w >> 31) != 0 && (point == number || (number == 127 && point != 127))) point = 127;
      return kFlowNext;
    }
    case kStoreContext:
    case kRestoreContext: {
      const uint32_t part = w >> 28;
      if (part > 1) return kFlowNext;
      uint8_t* rec = StreamPtr(Ld64(c, 4), part == 0 ? kVertexContextSize : kFragmentContextSize);
      if (rec == nullptr) return kFlowBadAddress;
      if (type == kStoreContext) {
        if (part == 0) StoreVertex(rec);
        else StoreFragment(rec);
      } else {
        if (part == 0) RestoreVertex(rec);
        else RestoreFragment(rec);
      }
      return kFlowNext;
    }
    case kCall:
      if (Bits(w, 30, 30) != 0 && condition_ == 0) return kFlowNext;
      // There is one return address per slot, so calls do not nest: a second call before the
      // return replaces the first address. The 12 is the length of this command.
      slot.return_address = t.at + 12;
      slot.current = Ld64(c, 4);
      return kFlowJumped;
    case kReturn:
      if ((w >> 31) != 0 && condition_ == 0) return kFlowNext;
      slot.current = slot.return_address;
      return kFlowJumped;
    case kBranch:
      if (Bits(w, 7, 7) != 0 && condition_ == 0) return kFlowNext;
      // The upper 24 bits are a signed byte offset from this command, not from the next. The word
      // 0xFFFFF81F is an unconditional branch by -8; the shift has to be done on the signed value
      // to keep the sign.
      slot.current = t.at + static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(w) >> 8));
      return kFlowJumped;
    case kSampleRegion:
      return SampleRegion(c, w) ? kFlowNext : kFlowBadAddress;
    case kRenderCounter: {
      uint8_t* render = StreamPtr(Ld64(c, 4), 0x838);
      if (render == nullptr) return kFlowBadAddress;
      if ((w >> 31) != 0) return ApplyRenderSetup(render) ? kFlowNext : kFlowBadAddress;
      uint8_t* counter = StreamPtr(Ld64(render, 0x20), 0x70);
      if (counter == nullptr) return kFlowBadAddress;
      // Counts the render as finished and clears the word at 0x808, one of the two that
      // ApplyRenderSetup uses to decide what to program.
      St32(counter, 0x6c, Ld32(counter, 0x6c) + 1);
      St32(render, 0x808, 0);
      return kFlowNext;
    }
    case kRegisterList: {
      const uint32_t n = w >> 7;
      // All registers and addresses are checked before the first transfer, so a refused list has
      // changed neither side. Bit 6 then sets the direction: registers to memory when set, memory
      // to registers when clear.
      for (uint32_t i = 0; i < n; ++i) {
        if (!RegisterOk(Ld32(c, 4 + 16 * i + 8), 8)) return kFlowBadRegister;
        if (StreamPtr(Ld64(c, 4 + 16 * i), 8) == nullptr) return kFlowBadAddress;
      }
      for (uint32_t i = 0; i < n; ++i) {
        uint8_t* p = StreamPtr(Ld64(c, 4 + 16 * i), 8);
        const uint32_t r = Ld32(c, 4 + 16 * i + 8);
        if (Bits(w, 6, 6) != 0) {
          St64(p, 0, port_->Read64(r));
        } else {
          port_->Write64(r, Ld64(p, 0));
        }
      }
      return kFlowNext;
    }
    case kStartVertex: return StartVertex(t);
    case kFinishVertex: return FinishVertex(t);
    case kStartFragment: return StartFragment(t, false);
    case kStartFragmentContinued: return StartFragment(t, true);
    case kFinishFragment: return FinishFragment(t);
    case kFinishFragmentQuick: return FinishFragmentQuick(t);
    case kStopLanes: return StopLanes(t);
    case kPreemptCompute: return PreemptCompute(t);
    case kStartCompute: return StartCompute(t);
    case kFinishCompute: return FinishCompute(t);
    default: return kFlowNext;  // no-ops
  }
}

// Ends the slot's turn on its lane: completes the stamp entry recorded by the finish command,
// gives the lane back and moves past this word. Bit 30 also retires the slot, and bit 31 makes the
// run leave the queue. The steps use the stamp state left in the queue, so that state is cleared
// only afterwards.
uint32_t Firmware::End(Turn& t) {
  HardwareQueue& h = hwq_[t.q];
  QueueSlot& slot = h.slots[t.slot];
  if (Bits(t.w, 30, 30) != 0) __atomic_fetch_and(&h.active_slots, ~(1u << t.slot), __ATOMIC_ACQ_REL);
  // skip_stamp is set by a fragment finish of kind 1. Such a turn ends without touching the entry,
  // which stays with the slot for a later end.
  if (h.state != 3 && h.skip_stamp == 0) {
    uint64_t address = h.stamp_address;
    if (address != 0 && HostPtr(address, 4) == nullptr) {
      Log("Command stream: stamp address 0x%llx not mapped, no stamp written", static_cast<unsigned long long>(address));
      address = 0;
    }
    if (uint8_t* e = HostPtr(slot.entry, kStampEntrySize)) EndStampEntry(e, address, h.stamp_value);
    // The job's entry ends once; a slot that goes on past its end has none.
    slot.entry = 0;
    ++streams_ended_;
  }
  h.skip_stamp = 0;
  // One finish command, one stamp: the address is not written again by a
  // later end with no finish of its own.
  h.stamp_address = 0;
  // A slot that stays active keeps its lane mask, to be bound again.
  ReleaseLane(t.q, t.lane, Bits(t.w, 30, 30) != 0);
  // A slot that remains active continues with the command after this one when it is next bound.
  slot.current = t.at + 4;
  // The background thread retires what ended (a stream with no finish
  // command of its own wakes it too).
  if (t.q != 3) port_->Post(Thread::kBackground, 0x1);
  return (t.w >> 31) != 0 ? kFlowEndLeave : kFlowEnd;
}

// Marks either edge of a job, chosen by bit 31. The opening one notes the start and attaches the
// busy-time accumulator. The closing one detaches it, reads the start and end times from the
// hardware, and widens the earliest and latest times kept in host memory.
uint32_t Firmware::Timestamp(Turn& t) {
  HardwareQueue& h = hwq_[t.q];
  const uint64_t now = FwNow();
  h.last_start_time = now;
  // The lane's busy time up to here; an opening timestamp attaches the
  // host's accumulator (the work identifier), a closing one detaches it.
  static constexpr uint32_t kBusyDm[4] = {1, 0, 2, 0};
  if ((t.w >> 31) != 0) {
    h.slots[t.slot].time = now;
    BusyTimeBoundary(kBusyDm[t.q], t.lane, Ld64(t.c, 4));
    return kFlowNext;
  }
  BusyTimeBoundary(kBusyDm[t.q], t.lane, 0);
  // Queue 3 has no entry in the two tables below, so it must leave before they are indexed.
  if (t.q > 2) return kFlowNext;
  static constexpr uint64_t kTimes[3] = {0x10850, 0x10860, 0x10870};
  static constexpr uint32_t kCodes[3] = {0x2b, 0x2a, 0x2c};
  constexpr uint64_t k54 = (uint64_t{1} << 54) - 1;
  // Only the low 54 bits are the time. The host's offset is added after masking, so the other bits
  // cannot disturb the sum.
  const uint64_t start = (port_->Read64(kTimes[t.q]) & k54) + time_offset_;
  const uint64_t end = (port_->Read64(kTimes[t.q] + 8) & k54) + time_offset_;
  if (TraceOn(kCodes[t.q] >> 8)) PostTrace(kCodes[t.q], 0, Ld32(t.c, 28), t.lane, start, end);
  const uint64_t pair_va = Ld64(t.c, 12);
  if (pair_va == 0) return kFlowNext;
  const uint8_t* pair = StreamPtr(pair_va, 16);
  if (pair == nullptr) return kFlowBadAddress;
  if (Ld64(pair, 0) != 0) {
    uint8_t* earliest = StreamPtr(Ld64(pair, 0), 8);
    if (earliest == nullptr) return kFlowBadAddress;
    // Zero counts as not yet set, so the first job stores its start and later ones only lower it.
    // The latest time needs no such case, because any nonzero end exceeds zero.
    if (Ld64(earliest, 0) == 0 || Ld64(earliest, 0) > start) St64(earliest, 0, start);
  }
  if (Ld64(pair, 8) != 0) {
    uint8_t* latest = StreamPtr(Ld64(pair, 8), 8);
    if (latest == nullptr) return kFlowBadAddress;
    if (Ld64(latest, 0) < end) St64(latest, 0, end);
  }
  return kFlowNext;
}

// Abandon: the job was stopped; the slot goes on at the skip target the
// next time it is bound, with no stamp.
uint32_t Firmware::Abandon(Turn& t, int32_t skip) {
  // The slot is taken from the turn, as ReleaseLane clears the lane's own record of it. The slot
  // stays active and keeps its lane mask. The skip is signed and counts from the finish command,
  // so it may lead backwards. The caller must not use the lane after this.
  HardwareQueue& h = hwq_[t.q];
  ReleaseLane(t.q, t.lane, false);
  h.skip_stamp = 0;
  h.slots[t.slot].current = t.at + static_cast<uint64_t>(static_cast<int64_t>(skip));
  return kFlowReleased;
}

void Firmware::SyncVmContext(uint32_t dm) {
  if (vm_sync_option_ == 0 || dm > 2) return;
  // The context goes above bit 3 with bit 2 set, so context 5 is written as 0x2C. The wait ends
  // when those same bits read back as zero.
  const uint32_t context = dm_context_[dm] & 0xff;
  if (TraceOn(0)) PostTrace(0x1d, 0, context, 0, 1, 0);
  port_->Write32(reg::kMmuInvalidate, context << 3 | 4);
  Spin(reg::kMmuInvalidate, context << 3 | 4, 0, false);
}

// The whole value array is resolved before the first register is written. The start handlers have
// already looked up the same span, which is why they do not test the result again.
bool Firmware::WriteList32(uint64_t va, const uint16_t* regs, uint32_t n) {
  const uint8_t* v = StreamPtr(va, uint64_t{n} * 4);
  if (v == nullptr) return false;
  for (uint32_t i = 0; i < n; ++i) port_->Write32(R(regs[i]), Ld32(v, 4 * i));
  return true;
}

bool Firmware::WriteList64(uint64_t va, const uint16_t* regs, uint32_t n) {
  const uint8_t* v = StreamPtr(va, uint64_t{n} * 8);
  if (v == nullptr) return false;
  for (uint32_t i = 0; i < n; ++i) port_->Write64(R(regs[i]), Ld64(v, 8 * i));
  return true;
}

void Firmware::ProgramPb(const uint8_t* pb, bool vertex) {
  for (const PbField& f : kPbFields) {
    const uint32_t r = vertex ? f.vertex : f.fragment;
    if (r == 0) continue;
    uint64_t v = Ld64(pb, f.at);
    // Fields from 0xA0 on are written with their low four bits cleared; those below go out
    // unchanged.
    if (f.at >= 0xA0) v &= ~uint64_t{0xf};
    port_->Write64(r, v);
  }
}

// A vertex job resumed on its parameter buffer: the buffer's registers
// in the resume's order, then 0x14550 and 0x14510.
void Firmware::ResumeVertexPb(const uint8_t* pb) {
  for (const PbField& f : kVertexResume) {
    uint64_t v = Ld64(pb, f.at);
    if (f.at >= 0xA0) v &= ~uint64_t{0xf};
    port_->Write64(f.vertex, v);
  }
  port_->Write32(0x14550, 1);
  port_->Write32(0x14510, 1);
}

void Firmware::StoreVertex(uint8_t* rec) {
  // The context registers may be read only after bit 0 of 0x145F0 has cleared again. The record's
  // first word is set last, and StartVertex tests it to choose between a fresh start and a resume.
  port_->Write32(0x145F0, 1);
  Spin(0x145F0, 1, 0, false);
  for (const auto& r : kVertexContext) St64(rec, r[1], port_->Read64(r[0]));
  St32(rec, 0, 1);
}

void Firmware::RestoreVertex(const uint8_t* rec) {
  // Must run after the start command's register lists, which also write 0x14C20, 0x14C30, 0x14C38
  // and 0x10168; in the other order the lists would undo the restored values. The field at 0x24 is
  // not one that StoreVertex fills in.
  for (const auto& r : kVertexContext) port_->Write64(r[0], Ld64(rec, r[1]));
  port_->Write64(0x14C20, Ld64(rec, 0x24) & ~uint64_t{3});
  port_->Write32(0x10168, port_->Read32(0x10168) & ~0x3000u);
}

void Firmware::StoreFragment(uint8_t* rec) {
  for (const auto& r : kFragmentContext) St64(rec, r[1], port_->Read64(r[0]));
  St32(rec, 0, 1);
}

// A stopped fragment job's context stored, traced as the host reads it
// (0x17 and 0x14, both with the event argument and the work).
void Firmware::StoreFragmentContext(uint8_t* rec, uint32_t event, uint64_t work) {
  if (TraceOn(0)) PostTrace(0x17, 0, event, 0, 0, work);
  if (TraceOn(0)) PostTrace(0x14, 0, event, 0, 0, work);
  StoreFragment(rec);
}

void Firmware::RestoreFragment(const uint8_t* rec) {
  for (const auto& r : kFragmentRestore) port_->Write64(r[0], Ld64(rec, r[1]));
  // 0x10038 is also the target of a fragment register list, so this bit survives only if the
  // restore comes after the lists.
  port_->Write32(0x10038, port_->Read32(0x10038) | 0x10);
}

// Adjusts the fragment registers for a render that is split up. The words at 0x808 and 0x80c
// select what is applied, and with both zero nothing is written. It has to follow the register
// lists, because it overrides several of the same registers, 0x15318 and 0x10038 among them.
bool Firmware::ApplyRenderSetup(uint8_t* render) {
  const uint32_t a = Ld32(render, 0x808), b = Ld32(render, 0x80c);
  if (a == 0 && b == 0) return true;
  if (a != 0) {
    port_->Write32(0x15378, Ld32(render, 0x6b4));
    port_->Write32(0x15380, Ld32(render, 0x6b8));
    // Only the record is advanced; b keeps the old value for the rest of this call. The next setup
    // therefore sees that one came before.
    St32(render, 0x80c, b + 1);
  }
  if (b != 0) {
    port_->Write64(0x15368, Ld64(render, 0x620));
    port_->Write64(0x15370, Ld64(render, 0x628));
  }
  uint32_t bit16;
  if (a != 0 && b != 0) {
    bit16 = 0;
  } else if (a != 0) {
    bit16 = Ld32(render, 0x834) & 1;
  } else {
    bit16 = (Ld64(render, 0x648) | Ld64(render, 0x660)) != 0 ? 1 : Ld32(render, 0x830) != 0 ? 1 : 0;
  }
  port_->Write32(0x10038, (port_->Read32(0x10038) & ~(1u << 16)) | bit16 << 16);
  port_->Write32(0x15058, 0);
  if (a != 0) {
    port_->Write32(0x15358, port_->Read32(0x15358) | 0x20);
    port_->Write64(0x15330, Ld64(render, 0x648));
    port_->Write64(0x153C8, Ld64(render, 0x650));
    port_->Write64(0x15340, Ld64(render, 0x668));
    port_->Write64(0x153D8, Ld64(render, 0x670));
  }
  if (b != 0) port_->Write32(0x15308, Ld32(render, 0x6c4) | 0x200);
  // The value starts from the record and gains one flag for each buffer address that is nonzero:
  // bits 19 and 18 for the first word's case, 15 and 14 for the second's. Bits 56 to 59 are
  // dropped in the first case.
  uint64_t v = Ld64(render, 0x630);
  if (a != 0) {
    if (Ld64(render, 0x648) != 0) v |= uint64_t{1} << 19;
    if (Ld64(render, 0x668) != 0) v |= uint64_t{1} << 18;
    v &= ~(uint64_t{0xf} << 56);
  }
  if (b != 0) {
    if (Ld64(render, 0x638) != 0) v |= uint64_t{1} << 15;
    if (Ld64(render, 0x658) != 0) v |= uint64_t{1} << 14;
  }
  port_->Write64(0x15318, v);
  return true;
}

static uint32_t JobWord(const uint8_t* c, uint64_t high, uint64_t low) {
  // The low word gives six bits and the high word starts at bit 8: high 3 and low 0x45 give 0x305.
  return (Ld32(c, low) & 0x3f) | Ld32(c, high) << 8;
}

// Programs the vertex unit for a job and starts it. All addresses are resolved before the first
// register write, so a refused command leaves the hardware as it was. The job's context record
// decides between fresh parameter-buffer state and a resume, and the lane record then tells
// StopLanes which work is running.
uint32_t Firmware::StartVertex(Turn& t) {
  const uint8_t* c = t.c;
  uint8_t* lanes = LaneRecord(t, Ld64(c, 0x1c), 24);
  const uint8_t* pb = StreamPtr(Ld64(c, 0x14), kPbRecordSize);
  const uint64_t ctx_va = Ld64(c, 0x44);
  uint8_t* ctx = StreamPtr(ctx_va, kVertexContextSize);
  if (lanes == nullptr) return kFlowBadLanes;
  if (pb == nullptr || ctx == nullptr || StreamPtr(Ld64(c, 4), 44) == nullptr || StreamPtr(Ld64(c, 0xc), 104) == nullptr)
    return kFlowBadAddress;
  const uint32_t event = Ld32(c, 0x54);
  const uint64_t work = Ld64(c, 0x24);
  port_->Write32(0x10208, JobWord(c, 0x2c, 0x30));
  const uint32_t number = Ld32(c, 0x34);
  port_->Write32(0x14438, PbRowOf(number));
  pb_binding_[t.lane] = number < 127 ? number : 127;
  WriteList32(Ld64(c, 4), kVertexU32, 11);
  WriteList64(Ld64(c, 0xc), kVertexU64, 13);
  // A zero first word means that no context was saved. Otherwise the buffer registers are loaded
  // first, the handshake on 0x145E8 has to finish, and only then is the vertex context restored.
  if (Ld32(ctx, 0) == 0) {
    port_->Write64(0x145F8, Ld64(pb, 0xB0) & ~uint64_t{0xf});
    port_->Write64(0x14560, Ld64(pb, 0xA0) & ~uint64_t{0xf});
    port_->Write32(0x14500, 7);
    St32(ctx, 0xc0, 0);
  } else {
    ResumeVertexPb(pb);
    port_->Write64(0x145F8, Ld64(pb, 0xB0) & ~uint64_t{0xf});
    port_->Write32(0x145E8, 1);
    Spin(0x145E8, 1, 0, false);
    RestoreVertex(ctx);
    if (TraceOn(0)) PostTrace(0x12, 0, event, 1, 0, work);
  }
  St64(lanes, 0xc, work);
  St32(lanes, 0, 0);
  St32(lanes, 4, 1);
  // An empty job never starts the hardware. The event at bit 12 + lane is raised here instead, so
  // that a stream waiting for it still goes on.
  const uint32_t empty = Ld32(c, 0x38);
  if (TraceOn(0)) PostTrace(0, 0, event, 0, t.lane << 4 | Ld32(c, 0x40) << 8 | (empty != 0 ? 1 : 0), work);
  if (empty == 0) {
    port_->Write32(0x10100, 1);
  } else {
    pending_events_ |= 1u << (12 + t.lane);
  }
  return kFlowNext;
}

// The vertex unit's parameter-buffer registers back into the record.
void Firmware::SaveVertexPb(uint8_t* pb) {
  for (const PbField& f : kPbFields) {
    if (f.at == 0xA0 || f.at == 0xB0) continue;
    // Two fields are read back from other registers than they are programmed through: offset 0
    // from 0x14530, and offset 8 from 0x14580, which is a 32-bit read stored zero-extended.
    const uint32_t r = f.at == 0 ? 0x14530 : f.at == 8 ? 0x14580 : f.vertex;
    St64(pb, f.at, f.at == 8 ? port_->Read32(r) : port_->Read64(r));
  }
}

// Settles a vertex job that has left the hardware. A completed one records the stamp for kEnd to
// write; a stopped one saves its context, unless the command says otherwise, and is abandoned with
// no stamp. In both cases the parameter-buffer registers are saved and the lane record is cleared
// first.
uint32_t Firmware::FinishVertex(Turn& t) {
  HardwareQueue& h = hwq_[t.q];
  const uint8_t* c = t.c;
  const uint64_t records = Ld64(c, 0x14);
  uint8_t* first = StreamPtr(records, 24);
  uint8_t* lane = LaneRecord(t, records, 24);
  if (first == nullptr || lane == nullptr) return kFlowBadLanes;
  const uint32_t event = Ld32(c, 0x38);
  const uint64_t work = Ld64(c, 0x1c);
  if (TraceOn(0)) PostTrace(1, 0, event, 0, t.lane, work);
  const int32_t skip = static_cast<int32_t>(Ld32(c, 0x4c));
  if (Ld32(first, 8) == 5) return Abandon(t, skip);
  uint8_t* pb = StreamPtr(Ld64(c, 4), kPbRecordSize);
  uint8_t* counters = StreamPtr(Ld64(c, 0xc), 0x14);
  uint8_t* ctx = StreamPtr(Ld64(c, 0x2c), kVertexContextSize);
  if (pb == nullptr || counters == nullptr || ctx == nullptr) return kFlowBadAddress;
  const bool stopped = (port_->Read32(0x14C60) & 2) != 0;
  if (stopped && Ld32(c, 0x28) == 0) {
    if (TraceOn(0)) PostTrace(0x12, 0, event, 0, 0, work);
    StoreVertex(ctx);
  }
  SaveVertexPb(pb);
  St64(lane, 0xc, 0);
  St32(lane, 4, 0);
  St32(lane, 8, 0);
  // This comes after the save and the clearing, since the lane is gone once Abandon returns, and
  // before the counter and the stamp, which belong to completed jobs only.
  if (stopped) return Abandon(t, skip);
  St32(counters, 0x10, Ld32(counters, 0x10) + 1);
  h.stamp_address = Ld64(c, 0x3c);
  h.stamp_value = Ld32(c, 0x44);
  port_->Post(Thread::kBackground, 0x1);
  return kFlowNext;
}

// Starts fragment work in either form. The continued form has a shorter operand layout, with the
// same items at other offsets, and neither binds nor programs a parameter buffer. As with vertex
// work, the addresses needed are resolved before the hardware is touched.
uint32_t Firmware::StartFragment(Turn& t, bool continued) {
  const uint8_t* c = t.c;
  uint8_t* lane = LaneRecord(t, Ld64(c, 0x1c), 32);
  if (lane == nullptr) return kFlowBadLanes;
  const uint64_t ctx_at = continued ? 0x44 : 0x64, limit_at = continued ? 0x4c : 0x6c;
  const uint32_t event = Ld32(c, continued ? 0x54 : 0x80);
  const uint64_t work = Ld64(c, continued ? 0x24 : 0x3c);
  uint8_t* ctx = StreamPtr(Ld64(c, ctx_at), kFragmentContextSize);
  const uint32_t n32 = continued ? 15 : 17, n64 = continued ? 31 : 33;
  if (ctx == nullptr || StreamPtr(Ld64(c, 4), n32 * 4) == nullptr || StreamPtr(Ld64(c, 0xc), n64 * 8) == nullptr)
    return kFlowBadAddress;
  uint32_t limit_value = 0;
  if (const uint64_t limit_va = Ld64(c, limit_at); limit_va != 0) {
    const uint8_t* limit = StreamPtr(limit_va, 0x14);
    if (limit == nullptr) return kFlowBadAddress;
    if (Ld64(limit, 0) != 0) {
      const uint8_t* count = StreamPtr(Ld64(limit, 0), 4);
      if (count == nullptr) return kFlowBadAddress;
      // The difference is taken as signed, so it stays right across a wrap of the counters. A
      // limit of 5 against a count of 3 gives 2 and passes the value on; a count of 5 gives 0 and
      // leaves it at zero.
      if (static_cast<int32_t>(Ld32(limit, 8) - Ld32(count, 0)) >= 1) limit_value = Ld32(limit, 0x10);
    }
  }
  uint8_t *load = nullptr, *store = nullptr, *done = nullptr, *render = nullptr;
  const uint8_t* pb = nullptr;
  if (!continued) {
    load = StreamPtr(Ld64(c, 0x24), 4);
    store = StreamPtr(Ld64(c, 0x2c), 4);
    done = StreamPtr(Ld64(c, 0x34), 4);
    pb = StreamPtr(Ld64(c, 0x14), kPbRecordSize);
    if (load == nullptr || store == nullptr || done == nullptr || pb == nullptr) return kFlowBadAddress;
    if (Ld32(load, 0) != 0 || Ld32(store, 0) != 0) {
      render = StreamPtr(Ld64(c, 0x44), 0x838);
      if (render == nullptr) return kFlowBadAddress;
    }
  }
  port_->Write32(0x10210, JobWord(c, continued ? 0x2c : 0x4c, continued ? 0x30 : 0x50));
  if (continued) {
    pb_binding_[3 + t.lane] = 127;
    WriteList32(Ld64(c, 4), kContinuedU32, 15);
    WriteList64(Ld64(c, 0xc), kContinuedU64, 31);
  } else {
    const uint32_t number = Ld32(c, 0x54);
    port_->Write32(0x14440, PbRowOf(number));
    pb_binding_[3 + t.lane] = number < 127 ? number : 127;
    ProgramPb(pb, false);
    port_->Write32(0x14558, 1);
    port_->Write32(0x14518, 1);
    WriteList32(Ld64(c, 4), kFragmentU32, 17);
    WriteList64(Ld64(c, 0xc), kFragmentU64, 33);
    if (fragment_finish_option_ != 0) port_->Write32(0x14648, 0);
  }
  if (Ld32(ctx, 0) != 0) {
    if (TraceOn(0)) PostTrace(0x14, 0, event, 1, 0, work);
    RestoreFragment(ctx);
  }
  // Written after the lists and the restore. If ApplyRenderSetup finds something to apply further
  // down, it sets this register to zero again.
  port_->Write32(0x15058, limit_value);
  bool raise;
  if (continued) {
    raise = Ld32(c, 0x34) != 0;
    if (TraceOn(0)) PostTrace(4, 0, event, 0x10, t.lane << 4 | Ld32(c, 0x3c) << 8 | (raise ? 1 : 0), work);
  } else {
    const bool l = Ld32(load, 0) != 0, s = Ld32(store, 0) != 0;
    if (render != nullptr) ApplyRenderSetup(render);
    if (TraceOn(0)) PostTrace(4, 0, event, l ? 1 : 0, t.lane << 4 | Ld32(c, 0x60) << 8 | (Ld32(done, 0) != 0), work);
    // The job is not started on the hardware if it is already marked done, or if it loads or
    // stores a partial result and the command's word at 0x58 is nonzero. Writing 1 to done tells
    // FinishFragment to take its waiting path.
    raise = ((l || s) && Ld32(c, 0x58) != 0) || Ld32(done, 0) != 0;
    if (raise) {
      St32(done, 0, 1);
      if (uint8_t* pdm = DmRecord(1)) St32(pdm, 0x24, Ld32(pdm, 0x24) + 1);
    }
    // StopLanes reads these two words: a lane with 3 at 0x14 or a nonzero word at 0x10 is not
    // withdrawn but asked to stop.
    St32(lane, 0x14, l ? 3 : 1);
    St32(lane, 0x10, raise ? 1 : 0);
  }
  if (raise) {
    // Bit 4 + lane stands in for the hardware's event, as no start is written on this path.
    pending_events_ |= 1u << (4 + t.lane);
    if (port_->Read32(0x14648) & 1) port_->Write32(0x14688, 1);
  } else {
    port_->Write32(0x10040, 1);
  }
  St64(lane, 0x18, work);
  St32(lane, 0, 0);
  if (continued) St32(lane, 0x14, 2);
  return kFlowNext;
}

// Can run twice for one job. The first pass handles a stopped job or starts the final handshake,
// and if it must wait it notes that in the lane record's word at 4. When the event arrives the
// same command is executed again, and that word makes it skip straight to the event test.
uint32_t Firmware::FinishFragment(Turn& t) {
  HardwareQueue& h = hwq_[t.q];
  const uint8_t* c = t.c;
  uint8_t* lane = LaneRecord(t, Ld64(c, 0x34), 32);
  if (lane == nullptr) return kFlowBadLanes;
  uint8_t* done = StreamPtr(Ld64(c, 0x3c), 4);
  const uint8_t* kind = StreamPtr(Ld64(c, 0x44), 4);
  uint8_t* ctx = StreamPtr(Ld64(c, 0x64), kFragmentContextSize);
  if (done == nullptr || kind == nullptr || ctx == nullptr) return kFlowBadAddress;
  const uint32_t event = Ld32(c, 4);
  const uint64_t work = Ld64(c, 0x4c);
  if (Ld32(lane, 4) == 0) {
    if (TraceOn(0)) PostTrace(5, 0, event, t.lane, 0, 0);
    const bool finished = (port_->Read32(0x16058) & 1) != 0;
    // Neither marked done nor finished in hardware: the job was stopped. Its context is saved and
    // the translation caches synchronised before the lane is given up, so that a later start can
    // resume it.
    if (Ld32(done, 0) == 0 && !finished) {
      StoreFragmentContext(ctx, event, work);
      SyncVmContext(1);
      St64(lane, 0x18, 0);
      St32(lane, 0x14, 0);
      return Abandon(t, static_cast<int32_t>(Ld32(c, 0x70)));
    }
    if (Ld32(done, 0) == 0 && fragment_finish_option_ != 0) {
      if (TraceOn(0)) PostTrace(0x2f, 0, event, t.lane, 0, 0);
      port_->Write32(0x14648, 1);
      port_->Write32(0x14658, 0);
      port_->Write32(0x14610, 0);
      port_->Write32(0x14688, 1);
    }
  }
  if (Ld32(done, 0) != 0 || fragment_finish_option_ != 0) {
    const uint32_t bit = 1u << (24 + t.lane);
    if ((pending_events_ & bit) == 0) {
      St32(lane, 4, 1);
      // The lane's own fragment-finished bit (24 + lane once shifted).
      h.wait_events[t.lane] = 0x1000000u;
      return kFlowWait;
    }
    // The event is consumed here, so the next job on this lane cannot mistake it for its own.
    pending_events_ &= ~bit;
  }
  St32(lane, 4, 0);
  if (TraceOn(0)) PostTrace(6, 0, event, 0, t.lane, work);
  if (TraceOn(0)) PostTrace(0x17, 0, event, 0, t.lane, work);
  if (Ld32(kind, 0) == 1) {
    uint8_t* render = StreamPtr(Ld64(c, 0x54), 0x838);
    uint8_t* counter = render != nullptr ? StreamPtr(Ld64(render, 0x20), 0x70) : nullptr;
    if (counter == nullptr) return kFlowBadAddress;
    St32(counter, 0x6c, Ld32(counter, 0x6c) + 1);
    St32(render, 0x808, 0);
    // A kind 1 finish is not the end of the job: it bumps the render's counter and makes the
    // following kEnd leave the stamp and its entry alone.
    h.skip_stamp = 1;
  } else {
    uint8_t* finished = StreamPtr(Ld64(c, 0x24), 4);
    if (finished == nullptr) return kFlowBadAddress;
    St32(finished, 0, Ld32(finished, 0) + 1);
    h.stamp_address = Ld64(c, 0xc);
    h.stamp_value = Ld32(c, 0x14);
    port_->Post(Thread::kBackground, 0x2);
  }
  WakeVertexAfterRender();
  h.wait_events[t.lane] &= ~0x7000000u;
  SyncVmContext(1);
  St64(lane, 0x18, 0);
  St32(lane, 0x14, 0);
  return kFlowNext;
}

// After a render: a vertex lane that shares the render's parameter buffer
// (the buffer rows of 0x14438 and 0x14440 equal, vertex lane 0 first,
// then 1) may wait for it (out of memory, or its partial render
// released), so while either vertex lane has a memory state the interrupt
// thread looks at the vertex lanes again.
void Firmware::WakeVertexAfterRender() {
  bool shared = false;
  for (uint32_t l = 0; l < 2 && !shared; ++l) {
    // The buffer row at 0x14438 is read for the lane selected in 0x100E8, so the select has to
    // come first. The loop ends at the first match, and the lane tried last stays selected.
    port_->Write32(0x100E8, l);
    shared = (port_->Read32(0x14438) & 0xff) == (port_->Read32(0x14440) & 0xff);
  }
  const uint8_t* vdm = DmRecord(0);
  if (shared && vdm != nullptr && (Ld32(vdm, 0xCC4) != 0 || Ld32(vdm, 0xCC4 + 24) != 0))
    port_->Post(Thread::kInterrupt, 0x1);
}

uint32_t Firmware::FinishFragmentQuick(Turn& t) {
  HardwareQueue& h = hwq_[t.q];
  const uint8_t* c = t.c;
  uint8_t* lane = LaneRecord(t, Ld64(c, 4), 32);
  if (lane == nullptr) return kFlowBadLanes;
  uint8_t* ctx = StreamPtr(Ld64(c, 0x1c), kFragmentContextSize);
  if (ctx == nullptr) return kFlowBadAddress;
  const uint32_t event = Ld32(c, 0x24);
  const uint64_t work = Ld64(c, 0xc);
  if (TraceOn(0)) PostTrace(5, 0, event, t.lane, 0, 0);
  if (TraceOn(0)) PostTrace(0x17, 0, event, 0, t.lane, work);
  // Not finished and to be stored: the job was stopped.
  const bool stopped = (port_->Read32(0x16058) & 1) == 0 && Ld32(c, 0x18) == 0;
  // Unlike FinishFragment, this form does not wait for an event: a job that did not finish is
  // saved at once and abandoned below, after the lane record has been cleared.
  if (stopped) StoreFragmentContext(ctx, event, work);
  SyncVmContext(1);
  St64(lane, 0x18, 0);
  St32(lane, 0x14, 0);
  if (stopped) return Abandon(t, static_cast<int32_t>(Ld32(c, 0x3c)));
  h.stamp_address = Ld64(c, 0x2c);
  h.stamp_value = Ld32(c, 0x34);
  port_->Post(Thread::kBackground, 0x2);
  return kFlowNext;
}

// Starts a compute job through one of two registers. With a resume word that is present and
// nonzero it uses 0x10188 and waits, with a time limit, for the bit to clear; otherwise it writes
// 0x10180. A resume address of zero is allowed and means a fresh start, but a nonzero one has to
// be mapped.
uint32_t Firmware::StartCompute(Turn& t) {
  const uint8_t* c = t.c;
  uint8_t* lane = LaneRecord(t, Ld64(c, 0x14), 24);
  if (lane == nullptr) return kFlowBadLanes;
  const uint64_t resume_va = Ld64(c, 0x34);
  const uint8_t* resume = resume_va != 0 ? StreamPtr(resume_va, 4) : nullptr;
  if (StreamPtr(Ld64(c, 0xc), 24) == nullptr || (resume_va != 0 && resume == nullptr)) return kFlowBadAddress;
  const uint32_t event = Ld32(c, 0x40);
  const uint64_t work = Ld64(c, 0x1c);
  port_->Write32(0x10200, JobWord(c, 0x24, 0x28));
  WriteList64(Ld64(c, 0xc), kComputeU64, 3);
  const uint32_t trace = t.lane << 4 | Ld32(c, 0x30) << 8;
  if (resume == nullptr || Ld32(resume, 0) == 0) {
    if (TraceOn(0)) PostTrace(7, 0, event, 0, trace, work);
    port_->Write32(0x10180, 1);
  } else {
    if (TraceOn(0)) PostTrace(0x16, 0, event, 1, 0, work);
    if (TraceOn(0)) PostTrace(7, 0, event, 0, trace, work);
    port_->Write32(0x10188, 1);
    TimedHandshake(0x10188, 1, false, 48);
  }
  St64(lane, 0xc, work);
  St32(lane, 0, 0);
  St32(lane, 8, 1);
  return kFlowNext;
}

uint32_t Firmware::FinishCompute(Turn& t) {
  HardwareQueue& h = hwq_[t.q];
  const uint8_t* c = t.c;
  uint8_t* lane = LaneRecord(t, Ld64(c, 4), 24);
  if (lane == nullptr) return kFlowBadLanes;
  const uint32_t event = Ld32(c, 0x28);
  const uint64_t work = Ld64(c, 0xc);
  if (TraceOn(0)) PostTrace(8, 0, event, 0, t.lane, work);
  // Clears the bit that PreemptCompute sets, so that the request does not carry over to the next
  // job.
  port_->Write32(0x11F00, port_->Read32(0x11F00) & ~0x20u);
  // The job counts as done when bit 1 of 0x14040 is clear, or when PreemptCompute has marked the
  // lane record. Only the remaining case is treated as stopped: its context word is set and the
  // slot goes on at the skip target with no stamp.
  const bool ran = (port_->Read32(0x14040) & 2) == 0 || Ld32(lane, 4) == 1;
  if (!ran) {
    uint8_t* ctx = StreamPtr(Ld64(c, 0x1c), 4);
    if (ctx == nullptr) return kFlowBadAddress;
    if (TraceOn(0)) PostTrace(0x16, 0, event, 0, 0, work);
    St32(ctx, 0, 1);
  }
  St64(lane, 0xc, 0);
  St32(lane, 8, 0);
  St32(lane, 4, 0);
  if (!ran) return Abandon(t, static_cast<int32_t>(Ld32(c, 0x3c)));
  h.stamp_address = Ld64(c, 0x2c);
  h.stamp_value = Ld32(c, 0x34);
  port_->Post(Thread::kBackground, 0x4);
  return kFlowNext;
}

// Acts on the compute lane named in the command, not on the lane it runs on. It does nothing
// unless the lane's state word is 1 and the work matches; a work value of zero matches any job.
uint32_t Firmware::PreemptCompute(Turn& t) {
  const uint8_t* c = t.c;
  if (Bits(t.w, 27, 24) != 2) return kFlowNext;
  const uint32_t lane = t.w >> 28;
  if (lane > 2) return kFlowBadField;
  uint8_t* rec = StreamPtr(Ld64(c, 4), 24);
  if (rec == nullptr) return kFlowBadLanes;
  const uint64_t work = Ld64(c, 0xc);
  if (work != 0 && work != Ld64(rec, 0xc)) return kFlowNext;
  uint8_t* cdm = DmRecord(2);
  if (cdm == nullptr || Ld32(cdm, 0xcc0 + 24 * lane) != 1) return kFlowNext;
  // The stop register is written once per job: the flag set here is cleared by StartCompute, and
  // StopLanes uses the same word for its own requests.
  if (Ld32(rec, 0) == 0) {
    if (TraceOn(0)) PostTrace(0x15, 0, lane, 0, 0, 0);
    port_->Write32(0x14038, 1);
    St32(rec, 0, 1);
  }
  port_->Write32(0x11F00, port_->Read32(0x11F00) | 0x20);
  St32(rec, 4, 1);
  if (TraceOn(0)) PostTrace(0x18, 0, lane, 0, 0, Ld64(rec, 0xc));
  return kFlowNext;
}

// Stops the chosen lanes of one data master, in two ways. Work that can still be withdrawn is
// taken back and its slot rewound to the start; the rest is collected in a mask and asked to stop
// in a second pass. Records of all three lanes must be mapped, even if fewer are named.
uint32_t Firmware::StopLanes(Turn& t) {
  const uint8_t* c = t.c;
  const uint32_t dm = Bits(t.w, 27, 24);
  if (dm > 2) return kFlowNext;
  const uint32_t q = QueueOf(dm);
  HardwareQueue& h = hwq_[q];
  const uint64_t size = dm == 1 ? 32 : 24;
  const uint64_t records = Ld64(c, 4);
  if (StreamPtr(records, 3 * size) == nullptr) return kFlowBadLanes;
  const uint64_t work = Ld64(c, 0xc);
  // Oldest first into `order`; handled from the last taken to the first.
  uint32_t remaining = (t.w >> 28) & h.bound_lanes & 7, order[3], n = 0;
  while (remaining != 0) {
    const uint32_t best = OldestLane(h, remaining);
    if (best == kNoSlot) break;
    order[n++] = best;
    remaining &= ~(1u << best);
  }
  uint32_t stops = 0;
  // Ages 3, 5 and 4 on lanes 0, 1 and 2, with none preferred, give the order 0, 2, 1, so lane 1,
  // bound last, is handled first. A lane already asked to stop, or running other work than the
  // command names, is passed over.
  for (uint32_t i = n; i-- > 0;) {
    const uint32_t l = order[i];
    uint8_t* rec = StreamPtr(records + l * size, size);
    if (Ld32(rec, 0) != 0) continue;
    if (work != 0 && Ld64(rec, dm == 1 ? 0x18 : 0xc) != work) continue;
    if (dm == 2) {
      stops |= 1u << l;
    } else if (dm == 0) {
      port_->Write32(0x100E8, l);
      port_->Write32(0x10100, 2);
      // If any of bits 16 to 18 reads set after the withdrawal was requested, the work is not
      // taken back and has to be stopped instead.
      if ((port_->Read32(0x10100) & 0x70000) != 0) {
        stops |= 1u << l;
        continue;
      }
      port_->Write32(0x14438, port_->Read32(0x14438) & 0xff);
      Spin(0x14438, 1u << 16, 1u << 16, false);
      if (TraceOn(0)) PostTrace(0x25, 0, l, work, 0, 0);
      // The busy time is closed before the lane is released, and the record is cleared last so
      // that it no longer names the withdrawn work.
      BusyTimeBoundary(0, l, 0);
      RewindQueueLane(1, l);
      St64(rec, 0xc, 0);
      St32(rec, 4, 0);
    } else {
      port_->Write32(0x100E0, l);
      // Such a lane is never offered for withdrawal: its start was replaced by a raised event, or
      // it began by loading a partial result.
      if (Ld32(rec, 0x10) != 0 || Ld32(rec, 0x14) == 3) {
        stops |= 1u << l;
        continue;
      }
      port_->Write32(0x10040, 2);
      Spin(0x10040, 1u << 16, 0, false);
      if ((port_->Read32(0x10040) & 0x60000) != 0) {
        stops |= 1u << l;
        continue;
      }
      if ((port_->Read32(0x10038) & 2) == 0) {
        port_->Write32(0x14440, port_->Read32(0x14440) & 0xff);
        Spin(0x14440, 1u << 16, 1u << 16, false);
      }
      if (TraceOn(0)) PostTrace(0x26, 0, l, work, 0, 0);
      BusyTimeBoundary(1, l, 0);
      RewindQueueLane(0, l);
      St64(rec, 0x18, 0);
      St32(rec, 0x14, 0);
    }
  }
  // The stop requests, in the order the lanes were handled.
  for (uint32_t i = n; i-- > 0;) {
    const uint32_t l = order[i];
    if ((stops >> l & 1) == 0) continue;
    uint8_t* rec = StreamPtr(records + l * size, size);
    static constexpr uint32_t kCodes[3] = {0x11, 0x13, 0x15};
    if (TraceOn(0)) PostTrace(kCodes[dm], 0, l, work, 0, 0);
    if (dm == 0) {
      port_->Write32(0x100E8, l);
      port_->Write32(0x14C50, 1);
    } else if (dm == 1) {
      port_->Write32(0x100E0, l);
      port_->Write32(0x16020, 1);
    } else {
      port_->Write32(0x14038, 1);
    }
    St32(rec, 0, 1);
    // The mark keeps the listed slots from being bound while the stop is under way. ReleaseLane
    // removes it when the lane is given up, and the flag in the record prevents a second request
    // for the same job.
    h.lane_mask_words[3] |= 1u << l;
    h.stop_exclude[l] = Ld32(c, 0x14);
  }
  return kFlowNext;
}

}  // namespace gfx
