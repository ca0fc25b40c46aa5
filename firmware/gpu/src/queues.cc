// The host queues and the queue-group runner: control commands, new work
// items taken into their channels, and the dispatch loop over the start
// and retire passes.
#include "access.h"
#include "gfx/firmware.h"

namespace gfx {

namespace {
constexpr uint32_t kLimits[3] = {10, 10, 2};  // vertex, pixel, compute entries per pass
constexpr uint32_t kDispatchRounds = 64;      // rounds of one dispatch loop before it yields
}  // namespace

bool Firmware::WaitRegisterClear(uint64_t offset, uint32_t bits) {
  for (;;) {
    if ((port_->Read32(offset) & bits) == 0) return true;
    if (EarlyExit()) return false;
    port_->Wait(24);
  }
}

bool Firmware::WaitRegisterSet(uint64_t offset, uint32_t bits) {
  for (;;) {
    if ((port_->Read32(offset) & bits) == bits) return true;
    if (EarlyExit()) return false;
    port_->Wait(24);
  }
}

// The level-1 table PAs of the GPU contexts: HostControl +0x59e8 points to
// an array of 256 u64.
static uint64_t L1TablePa(const Firmware& fw, const uint8_t* hc, uint32_t context, bool* ok) {
  const uint8_t* tables = fw.HostPtr(Ld64(hc, hc::kL1Tables), kContexts * 8);
  *ok = tables != nullptr;
  return tables != nullptr ? Ld64(tables, 8 * context) : 0;
}

void Firmware::SyncContext(uint32_t context) {
  if (host_generations_ == nullptr || context >= kContexts) return;
  const uint32_t h = Ld32(host_generations_, 4 * context);
  const uint32_t f = fw_generations_[context];
  if (h == f) return;
  const uint32_t x = h ^ f;
  const uint32_t level = (x & 0xFFC00000u) != 0 ? 1 : (x & 0x003FF000u) != 0 ? 2 : 3;
  static constexpr uint32_t kCodes[4] = {0, 4, 2, 1};
  port_->Take(Lock::kInterrupt, false);
  if (TraceOn(0)) PostTrace(0x1d, 0, context, 0, level, 0);
  port_->Write32(reg::kMmuInvalidate, kCodes[level] | context << 3);
  WaitRegisterClear(reg::kMmuInvalidate, kCodes[level]);
  fw_generations_[context] = h;
  port_->Give(Lock::kInterrupt);
}

void Firmware::RunControlCommand(const uint8_t* c) {
  const uint32_t type = Ld32(c, 0);
  switch (type) {
    case 3: {
      const uint32_t context = Ld32(c, 4);
      bool ok = false;
      const uint64_t pa = context < kContexts ? L1TablePa(*this, hc_, context, &ok) : 0;
      if (!ok) {
        Log("Control command 3 refused: context %u", context);
        return;
      }
      port_->Take(Lock::kInterrupt, false);
      port_->Write32(reg::kMmuContext, context);
      port_->Write64(reg::kMmuTable, pa >> 12);
      if (host_generations_ != nullptr) fw_generations_[context] = Ld32(host_generations_, 4 * context);
      if (TraceOn(0)) PostTrace(29, 0, context, 0, 1, 0);
      port_->Write32(reg::kMmuInvalidate, context * 8 + 4);
      WaitRegisterClear(reg::kMmuInvalidate, context * 8 + 4);
      port_->Give(Lock::kInterrupt);
      return;
    }
    case 11: {
      // The host's answer to a memory request of vertex lane group
      // `group` (the slot index): memory added to the buffer the group
      // asked for (status 2) or refused (status 3).
      const uint32_t request = Ld32(c, 4);
      const uint32_t context = Ld32(c, 12);
      const uint32_t group = Ld32(c, 20);
      uint8_t* vdm = DmRecord(0);
      if (context >= kContexts || group >= 8 || vdm == nullptr) {
        Log("Control command 11 refused: context %u slot %u", context, group);
        return;
      }
      uint32_t added = 0;
      if (request != 0) {
        SyncContext(context);
        uint8_t* d = HostPtr(Ld64(vdm, 0xe44 + 24 * group), kPbDescriptorSize);
        const uint32_t number = d != nullptr ? Ld32(d, 8) : 127;
        if (d != nullptr && number < 127 && PbDescriptor(number) == d) {
          port_->Take(Lock::kInterrupt, false);
          added = PbAddChunks(d, context);
          port_->Give(Lock::kInterrupt);
        } else {
          Log("Control command 11: slot %u names no parameter buffer", group);
        }
      }
      St32(vdm, 0xe3c + 24 * group, request != 0 ? 2 : 3);
      if (TraceOn(0)) PostTrace(32, 0, request, Ld32(c, 16), added, 0);
      port_->Post(Thread::kInterrupt, 0x1);
      return;
    }
    case 12: {
      const uint32_t group = Ld32(c, 4);
      uint8_t* object = HostPtr(Ld64(c, 12), 132);
      if (object == nullptr || Ld32(object, 128) == 0) {
        Log("Control command 12 refused: object VA_%lX", static_cast<unsigned long>(Ld64(c, 12)));
        return;
      }
      const uint32_t count = Ld32(object, 128) - 1;
      St32(object, 128, count);
      if (outstanding_ != 0) --outstanding_;
      if (TraceOn(0)) PostTrace(26, 0, 0, Ld64(c, 12), count, Ld32(c, 20));
      if (count == 0) port_->Post(Thread::kBackground, group == 1 ? 0x2 : group == 2 ? 0x4 : 0x1);
      return;
    }
    case 13:
      idle_power_down_ = Ld32(c, 4);
      if (idle_power_down_ == 0) GpuPowerUp();
      return;
    case 14: port_->Post(Thread::kPower, 0x1000); return;
    case 15: port_->Post(Thread::kPower, 0x2000); return;
    case 17:
      address_pair_ = Ld64(c, 4);
      address_pair_size_ = Ld32(c, 12);
      return;
    case 4: case 5: case 6: case 7: case 8: case 9: case 10:
      SamplingCommand(c);
      return;
    case 20:
      port_->CleanInvalidateAll();
      port_->Barrier();
      return;
    default:
      return;  // unknown types are consumed
  }
}

// A channel the host names, with every block it leads to checked: the
// ring-information block, a ring of 1 to kMaxRingSize slots, the stamp
// entries and the completion-group list head; indices inside the ring and
// a priority 0 to 3. Null (logged) when any is wrong.
uint8_t* Firmware::ChannelChecked(uint64_t va) {
  uint8_t* ch = HostPtr(va, kChannelSize);
  const char* why = nullptr;
  if (ch == nullptr) {
    why = "channel not mapped";
  } else {
    const uint8_t* info = HostPtr(Ld64(ch, 0), kRingInfoSize);
    const uint32_t n = info != nullptr ? Ld32(info, 0x50) : 0;
    if (info == nullptr) why = "ring information not mapped";
    else if (n == 0 || n > kMaxRingSize) why = "ring size";
    else if (HostPtr(Ld64(ch, 8), uint64_t{n} * 8) == nullptr) why = "ring not mapped";
    else if (HostPtr(Ld64(ch, 0x18), 128 * kStampEntrySize) == nullptr) why = "stamp entries not mapped";
    else if (HostPtr(Ld64(ch, 0x10), kListHeadSize) == nullptr) why = "group list not mapped";
    else if (Ld32(ch, 0x20) >= n || Ld32(ch, 0x24) >= n) why = "ring index";
    else if (Ld32(ch, 0x28) > 3) why = "priority";
  }
  if (why == nullptr) return ch;
  Log("Channel VA_%lX refused: %s", static_cast<unsigned long>(va), why);
  return nullptr;
}

bool Firmware::RingOf(uint8_t* ch, ChannelRing* out) {
  out->info = HostPtr(Ld64(ch, 0), kRingInfoSize);
  out->slots = out->info != nullptr ? Ld32(out->info, 0x50) : 0;
  out->ring = out->slots != 0 && out->slots <= kMaxRingSize ? HostPtr(Ld64(ch, 8), uint64_t{out->slots} * 8) : nullptr;
  return out->ring != nullptr;
}

void Firmware::TakeWorkItems(uint32_t dm, uint32_t limit, uint32_t snapshot, bool* stopped_early) {
  uint8_t* control = HostPtr(Ld64(root_, root::kQueues + 16 * dm), kRingControlSize);
  uint8_t* entries = HostPtr(Ld64(root_, root::kQueues + 16 * dm + 8), 256 * kQueueEntrySize);
  if (control == nullptr || entries == nullptr) return;
  uint32_t read = LoadIndex(control, kRingRead) & 0xff;
  for (uint32_t taken = 0; read != snapshot; ++taken) {
    if (taken == limit) {
      *stopped_early = true;
      break;
    }
    const uint8_t* e = entries + read * kQueueEntrySize;
    read = (read + 1) & 0xff;
    StoreIndex(control, kRingRead, read);
    if (Ld32(e, 0) != dm) continue;
    const uint64_t va = Ld64(e, 4);
    const uint32_t sequence = Ld32(e, 0xc);
    const uint32_t row = Ld32(e, 0x10) & 0xff;
    if (Ld32(e, 0x14) != 0 && HostPtr(va, kChannelSize) != nullptr) port_->CleanInvalidate(va, kChannelSize);
    uint8_t* ch = ChannelChecked(va);
    if (ch == nullptr) continue;
    ChannelRing ring;
    RingOf(ch, &ring);
    if (sequence >= ring.slots || row >= 128) {
      Log("Work item VA_%lX refused: write index %u row %u", static_cast<unsigned long>(va), sequence, row);
      continue;
    }
    if (TraceOn(1)) PostTrace(0x111, 0, dm, va, sequence, 0);
    OrderingInsert(OrderingTable(dm), ch);
    St32(ch, 0x24, sequence);
    St32(ring.info, 0x30, sequence);
    St32(ch, 0x78, 1);
    ++taken_;
    IntakeChannel(ch, row, dm);
    if (stopped_) return;
  }
}

void Firmware::DispatchLoop() {
  static constexpr uint32_t kOrder[3] = {1, 0, 2};
  for (uint32_t round = 0;; ++round) {
    if (!ReadyForWork()) break;
    if (round == kDispatchRounds) {
      port_->Post(Thread::kBackground, 0x7);  // yield: the next pass goes on
      break;
    }
    bool pending = false;
    for (uint32_t g = 0; g < 8; ++g) pending |= (restart_[g] & 0x4000) != 0;
    if (pending) LaunchRestarts();
    bool again = false;
    for (uint32_t j = 0; j < 4 && !again; ++j) {
      for (uint32_t d : kOrder) {
        if (StartReadyEntries(j, d)) again = true;
        if (stopped_) return;
        if (RetireEndedEntries(j, d)) again = true;
        if (stopped_) return;
      }
    }
    if (!again || outstanding_ != 0) break;
  }
}

// Fragment entries whose partial render was released: each is let start
// once ahead of its dependency (its count taken down, its restart bit and
// lane group set) and its row marked ready.
void Firmware::LaunchRestarts() {
  for (uint32_t g = 0; g < 8; ++g) {
    const uint16_t w = restart_[g];
    if ((w & 0x4000) == 0) continue;
    const uint32_t row = (w >> 7) & 0x7f;
    uint8_t* e = EntryOf(row, w & 0x7f);
    if (e == nullptr) {
      if ((w & 0x8000) == 0) {
        restart_[g] |= 0x8000;
        ++waiting_restarts_;
      }
      continue;
    }
    if ((w & 0x8000) != 0) --waiting_restarts_;
    restart_[g + 16] = restart_[g + 8];
    port_->Take(Lock::kEntry, false);
    if (Ld32(e, 0) != 0) St32(e, 0, Ld32(e, 0) - 1);
    St32(e, 0xc, (Ld32(e, 0xc) & 0x80000000u) | g << 1 | 1);
    port_->Give(Lock::kEntry);
    port_->Take(Lock::kReady, false);
    ready_rows_.Set((Ld32(e, 8) >> 14) & 0x7f);
    port_->Give(Lock::kReady);
    restart_[g] &= static_cast<uint16_t>(~0xC000u);
  }
}

// One pass of the background thread over the bits it took: the host's
// map requests first, then the rows in table order (bit 31 only wakes
// the thread), and the idle power-down check at the end.
void Firmware::BackgroundPass(uint32_t bits) {
  ProcessMapRequests();
  bits &= ~0x80000000u;
  // A full reset's force-off drops the rest of the pass.
  if (bits & 0x10) {
    PowerForceOff();
    return;
  }
  if (bits & 0x20000000u) PowerTransition(0x20000000u);
  if (bits & 0x10000000u) PowerTransition(0x10000000u);
  if (bits & 0x40000000u) ProgressCheck();
  if (bits & 0x2) RunQueueGroup(1);
  if (bits & 0x1) RunQueueGroup(0);
  if (bits & 0x4) RunQueueGroup(2);
  IdlePowerCheck();
}

void Firmware::RunQueueGroup(uint32_t g) {
  if (root_ == nullptr) return;
  if (TraceOn(1)) PostTrace(0x100, 0, g, 0, 0, 0);
  if ((power_state_ & 4) != 0) port_->Post(Thread::kPower, 0x20);
  bool may = (power_state_ & 0x18) == 0 && ReadyForWork();
  if (!may && (g == 1 || g == 2)) may = VertexLaneRunning() && ReadyForWork();
  if (!may) {
    if (TraceOn(2))
      PostTrace(0x207, 0, g, Ld32(power_record_, 0xc), Ld32(power_record_, 0x10), Ld32(fault_block_, 0));
  } else {
    if ((power_state_ & 4) != 0) GpuPowerUp();
    uint32_t snapshot[4] = {};
    uint64_t pairs[4] = {};
    for (uint32_t q = 0; q < 4; ++q) {
      const uint8_t* control = HostPtr(Ld64(root_, root::kQueues + 16 * q), kRingControlSize);
      if (control == nullptr) continue;
      snapshot[q] = LoadIndex(control, kRingWrite) & 0xff;
      pairs[q] = uint64_t{LoadIndex(control, kRingRead) & 0xff} << 16 | snapshot[q];
    }
    St32(hc_, hc::kBusy, 1);
    port_->Barrier();
    if (TraceOn(1)) PostTrace(0x112, 0, pairs[0], pairs[1], pairs[2], pairs[3]);
    ProcessMapRequests();
    if (stopped_) return;
    uint8_t* control = HostPtr(Ld64(root_, root::kQueues + 0x30), kRingControlSize);
    uint8_t* commands = HostPtr(Ld64(root_, root::kQueues + 0x38), 256 * kQueueEntrySize);
    if (control != nullptr && commands != nullptr) {
      for (uint32_t read = LoadIndex(control, kRingRead) & 0xff; read != snapshot[3];) {
        const uint8_t* c = commands + read * kQueueEntrySize;
        read = (read + 1) & 0xff;
        RunControlCommand(c);
        if (stopped_) return;
        StoreIndex(control, kRingRead, read);
      }
    }
    bool stopped_early = false;
    const uint32_t progress = progress_;
    for (uint32_t dm = 0; dm < 3; ++dm) {
      TakeWorkItems(dm, kLimits[dm], snapshot[dm], &stopped_early);
      if (stopped_) return;
    }
    // A boosted sampler that is not running gets its priority back.
    if (sampler_boost_ && !sampler_run_) port_->RaisePriority(Thread::kSampler);
    UpdateBackgroundState(0, 0);
    DispatchLoop();
    if (stopped_) return;
    // A soft barrier is checked again by another pass only while passes
    // make progress (new work, a start, a retire); a pass that found
    // nothing but the same unsatisfied barrier waits for the next wake
    // (a kick, the end of a job) instead of spinning on the host's word.
    const bool progressed = progress_ != progress || taken_ != 0;
    if ((retry_ && progressed) || stopped_early) port_->Post(Thread::kBackground, 0x7);
    retry_ = false;
    taken_ = 0;
    UpdateBackgroundState(0, 0);
    St32(hc_, hc::kBusy, 0);
    port_->Barrier();
  }
  if (TraceOn(1)) PostTrace(0x101, 0, g, 0, 0, 0);
}

bool Firmware::HostQueuesEmpty() const {
  if (root_ == nullptr) return true;
  for (uint32_t q = 0; q < 4; ++q) {
    const uint8_t* control = HostPtr(Ld64(root_, root::kQueues + 16 * q), kRingControlSize);
    if (control != nullptr && ((LoadIndex(control, kRingRead) ^ LoadIndex(control, kRingWrite)) & 0xff) != 0)
      return false;
  }
  return true;
}

// Work remains while a host queue holds entries, an ordering table holds
// a channel (a position not free) or jobs in flight, or a job slot stays
// occupied once the finished ones are reclaimed.
bool Firmware::GpuHasWork() {
  if (root_ == nullptr) return false;
  if (!HostQueuesEmpty()) return true;
  for (uint32_t d = 0; d < 3; ++d) {
    const uint8_t* table = OrderingTable(d);
    if (Ld32(table, 0x1b0) != 0xffffffffu || Ld32(table, 0x1c4) != 0 || Ld32(table, 0x1c8) != 0) return true;
  }
  for (uint32_t d = 0; d < 3; ++d) {
    ReclaimSlots(d);
    if (Ld32(JobBlock(d), 0x5e0) != 0) return true;
  }
  return false;
}

}  // namespace gfx
