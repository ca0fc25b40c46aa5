// The firmware-to-host rings: the six log rings, the trace ring with its
// bounded wait and drop report, the event ring that never drops, the
// statistics ring; and the endpoint 7 messages.
#include "access.h"
#include "gfx/firmware.h"
#include "nimbra/format.h"

namespace gfx {

namespace {
constexpr uint64_t kTraceWaitTicks = 264000;
constexpr uint64_t kWaitStep = 2400;  // 100 µs between looks at a full ring
}  // namespace

uint64_t Firmware::FwNow() const { return port_->Now() + time_offset_; }

void Firmware::VLog(const char* format, va_list args) {
  if (root_ == nullptr) return;
  const uint32_t c = port_->Context() % 6;
  uint8_t* controls = HostPtr(Ld64(root_, root::kLogRings), 6 * kRingControlSize);
  uint8_t* slots = HostPtr(Ld64(root_, root::kLogSlots), 6 * 256 * kLogSlotSize);
  uint8_t* records = HostPtr(Ld64(root_, root::kLogRecords), 6 * 256 * kLogRecordSize);
  if (controls == nullptr || slots == nullptr || records == nullptr) return;
  uint8_t* control = controls + c * kRingControlSize;
  const uint32_t read = LoadIndex(control, kRingRead) & 0xff;
  const uint32_t write = LoadIndex(control, kRingWrite) & 0xff;
  const uint64_t number_at = root::kLogNumbers + 4 * c;
  const uint32_t number = Ld32(root_, number_at);
  St32(root_, number_at, number + 1);
  if (((write + 1) & 0xff) == read) return;  // full: the line is dropped, its number counted
  const uint64_t counter_at = root::kLogCounters + 4 * c;
  const uint32_t index = Ld32(root_, counter_at) & 0xff;
  St32(root_, counter_at, Ld32(root_, counter_at) + 1);
  uint8_t* slot = slots + (c * 256 + write) * kLogSlotSize;
  St32(slot, 0, 2);
  St32(slot, 4, 0);
  St32(slot, 8, index);
  uint8_t* record = records + (c * 256 + index) * kLogRecordSize;
  St32(record, 0, 3);
  St32(record, 4, number);
  St64(record, 8, FwNow());
  char* text = reinterpret_cast<char*>(record + 16);
  text[0] = 0;
  _nbrk_vformat(text, kLogText, format, args);
  port_->Barrier();
  StoreIndex(control, kRingWrite, (write + 1) & 0xff);
  port_->Barrier();
  port_->Doorbell();
}

// The fatal stop "<where>: !!! Fatal Error: <what>".
void Firmware::Fatal(const char* where, const char* what) {
  char text[200];
  _nbrk_format(text, sizeof text, "%s: !!! Fatal Error: %s", where, what);
  stopped_ = true;
  port_->Stop(text);
}

void Firmware::Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  VLog(format, args);
  va_end(args);
}

void Firmware::PostTrace(uint32_t code, uint32_t a0, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4) {
  if (root_ == nullptr) return;
  uint8_t* control = HostPtr(Ld64(root_, root::kTraceRing), kRingControlSize);
  uint8_t* records = HostPtr(Ld64(root_, root::kTraceRecords), 256 * kRingRecordSize);
  if (control == nullptr || records == nullptr) return;
  const bool masked = port_->InterruptsMasked();
  if (port_->Take(Lock::kEventRing, masked) != 0) return;
  const uint32_t c = port_->Context() % 6;
  uint32_t w = LoadIndex(control, kRingWrite) & 0xff;
  const uint64_t t0 = port_->Now();
  const uint32_t room = dropped_ != 0 ? 2 : 1;
  for (bool first = true;; first = false) {
    const uint32_t r = LoadIndex(control, kRingRead) & 0xff;
    if (((r - (w + 1)) & 0xff) >= room) break;
    if (masked) {
      ReleaseEventRing(masked);
      return;
    }
    if (first) {
      port_->Barrier();
      port_->Doorbell();
    }
    if (dropped_ != 0) {
      ++dropped_;
      ReleaseEventRing(masked);
      return;
    }
    if (port_->Now() - t0 < kTraceWaitTicks) {
      port_->Wait(kWaitStep);
      continue;
    }
    dropped_ = 1;
    drop_since_ = FwNow();
    ReleaseEventRing(masked);
    return;
  }
  auto write_record = [&](uint32_t at, uint32_t rcode, uint32_t r0, uint64_t r1, uint64_t r2, uint64_t r3,
                          uint64_t r4) {
    uint8_t* rec = records + at * kRingRecordSize;
    St32(rec, 0, 5);
    St64(rec, 4, FwNow());
    St64(rec, 0xc, r1);
    St64(rec, 0x14, r2);
    St64(rec, 0x1c, r3);
    St64(rec, 0x24, r4);
    St32(rec, 0x2c, (rcode & 0xffffff) | c << 24);
    St32(rec, 0x30, r0);
    port_->Barrier();
  };
  write_record(w, code, a0, a1, a2, a3, a4);
  w = (w + 1) & 0xff;
  StoreIndex(control, kRingWrite, w);
  if (dropped_ != 0) {
    write_record(w, 0x11C, 0, dropped_, FwNow() - drop_since_, 0, 0);
    w = (w + 1) & 0xff;
    StoreIndex(control, kRingWrite, w);
    dropped_ = 0;
    drop_since_ = 0;
  }
  const uint32_t r = LoadIndex(control, kRingRead) & 0xff;
  const bool forced = (code == 0x200 || code == 0x201) && a1 == 0;
  if (!forced && ((r - w) & 0xC0) != 0) {
    trace_last_doorbell_ = 0x100;
  } else if (r != trace_last_doorbell_) {
    trace_last_doorbell_ = r;
    port_->Barrier();
    port_->Doorbell();
  }
  ReleaseEventRing(masked);
}

bool Firmware::EarlyExit() {
  if (recovery_flag_) return true;
  if (fault_block_ != nullptr && Ld32(fault_block_, 4) != 0) return true;
  const uint32_t faults = variant_ != 0 ? 0xC0000000u : 0x40000000u;
  return regions_[3].va != 0 && (port_->Read32(reg::kEventStatus) & faults) != 0;
}

// Writes one record at the event ring's write index once there is room.
// The ring full: wait for the host without a limit (the host runs on
// another processor, so a writer with interrupts masked only spins),
// except that a host recovery request or a recovery in progress ends the
// wait. Called with the event-ring lock held.
bool Firmware::WriteEvent(uint8_t* control, uint8_t* records, const uint8_t* record, bool masked) {
  const uint32_t w = LoadIndex(control, kRingWrite) & 0xff;
  const uint32_t next = (w + 1) & 0xff;
  while (next == (LoadIndex(control, kRingRead) & 0xff)) {
    if (recovery_flag_ || (fault_block_ != nullptr && Ld32(fault_block_, 4) != 0)) return false;
    if (!masked) port_->Wait(kWaitStep);
  }
  __builtin_memcpy(records + w * kRingRecordSize, record, kRingRecordSize);
  port_->Barrier();
  StoreIndex(control, kRingWrite, next);
  port_->Barrier();
  port_->Doorbell();
  return true;
}

// Records a writer with interrupts masked could not post because a thread
// held the lock go out first, in order, with the next record posted.
// The count is shared with writers that add records without the lock, so
// it changes only atomically.
void Firmware::FlushDeferred(uint8_t* control, uint8_t* records, bool masked) {
  while (__atomic_load_n(&deferred_count_, __ATOMIC_ACQUIRE) != 0) {
    if (!WriteEvent(control, records, deferred_[deferred_first_], masked)) return;
    deferred_first_ = (deferred_first_ + 1) % kDeferred;
    __atomic_sub_fetch(&deferred_count_, 1, __ATOMIC_ACQ_REL);
  }
}

// Every thread that gives up the lock first posts the records left for it,
// so they do not wait for the next event record (there may be none, and
// the host would wait for them for ever).
void Firmware::ReleaseEventRing(bool masked) {
  if (!masked && __atomic_load_n(&deferred_count_, __ATOMIC_ACQUIRE) != 0) {
    uint8_t* control = HostPtr(Ld64(root_, root::kEventRing), kRingControlSize);
    uint8_t* records = HostPtr(Ld64(root_, root::kEventRecords), 256 * kRingRecordSize);
    if (control != nullptr && records != nullptr) FlushDeferred(control, records, masked);
  }
  port_->Give(Lock::kEventRing);
}

bool Firmware::PostMessage(const uint8_t* record) {
  if (root_ == nullptr) return false;
  uint8_t* control = HostPtr(Ld64(root_, root::kEventRing), kRingControlSize);
  uint8_t* records = HostPtr(Ld64(root_, root::kEventRecords), 256 * kRingRecordSize);
  if (control == nullptr || records == nullptr) return false;
  const bool masked = port_->InterruptsMasked();
  // A writer with interrupts masked cannot wait for the thread that holds
  // the lock (it could not run): the record waits in the firmware for that
  // thread's release of the lock, so it is not lost and the ring is
  // written only under the lock.
  if (port_->Take(Lock::kEventRing, masked) != 0) {
    const uint32_t count = __atomic_load_n(&deferred_count_, __ATOMIC_ACQUIRE);
    if (count == kDeferred) return false;
    __builtin_memcpy(deferred_[(deferred_first_ + count) % kDeferred], record, kRingRecordSize);
    __atomic_add_fetch(&deferred_count_, 1, __ATOMIC_ACQ_REL);
    return true;
  }
  FlushDeferred(control, records, masked);
  const bool posted = __atomic_load_n(&deferred_count_, __ATOMIC_ACQUIRE) == 0 && WriteEvent(control, records, record, masked);
  ReleaseEventRing(masked);
  if (!posted) Log("Event ring full: record type %u given up for the recovery", Ld32(record, 0));
  return posted;
}

void Firmware::StatisticsWrite(uint32_t type, uint32_t count, const uint64_t* a) {
  if (root_ == nullptr) return;
  uint8_t* control = HostPtr(Ld64(root_, root::kStatsRing), kRingControlSize);
  uint8_t* records = HostPtr(Ld64(root_, root::kStatsRecords), 256 * kStatsRecordSize);
  if (control == nullptr || records == nullptr) return;
  // A writer with interrupts masked that finds the lock owned drops the
  // record: it may neither write without the lock nor wait for it.
  const bool masked = port_->InterruptsMasked();
  if (port_->Take(Lock::kEventRing, masked) != 0) return;
  auto arg = [&](uint32_t i) -> uint64_t { return i < count ? a[i] : 0; };
  const uint32_t w0 = LoadIndex(control, kRingWrite) & 0xff;
  const uint32_t w = (w0 + 1) & 0xff;
  uint32_t r = LoadIndex(control, kRingRead) & 0xff;
  if (w == r) {
    for (int i = 0; i < 6 && w == r; ++i) {
      if (i == 0) {
        port_->Barrier();
        port_->Doorbell();
        if (!stats_warned_) {
          stats_warned_ = true;
          Log("WARNING: Waiting for space to add statistics! Consider resizing buffer or adjust interrupt heuristics");
        }
      }
      r = LoadIndex(control, kRingRead) & 0xff;
    }
    if (w == r) {
      ReleaseEventRing(masked);
      return;
    }
  }
  uint8_t* rec = records + w0 * kStatsRecordSize;
  __builtin_memset(rec, 0, kStatsRecordSize);
  St32(rec, 0, type);
  switch (type) {
    case 0: St64(rec, 0x1c, arg(0)); break;
    case 1: case 4: case 11:
      St32(rec, 0xc, static_cast<uint32_t>(arg(0)));
      St32(rec, 0x10, static_cast<uint32_t>(arg(1)));
      St32(rec, 0x14, static_cast<uint32_t>(arg(2)));
      St32(rec, 0x18, static_cast<uint32_t>(arg(3)));
      St64(rec, 0x4, arg(4));
      break;
    case 2: case 3: St64(rec, 0x4, arg(0)); break;
    case 5: St32(rec, 0x18, static_cast<uint32_t>(arg(0))); break;
    case 6: case 7: case 8:
      St32(rec, 0x14, static_cast<uint32_t>(arg(0)));
      St32(rec, 0x18, static_cast<uint32_t>(arg(1)));
      break;
    case 9:
      for (uint32_t i = 0; i < 6; ++i) St32(rec, 0x4 + 4 * i, static_cast<uint32_t>(arg(i)));
      break;
    case 10: case 13:
      for (uint32_t i = 0; i < 4; ++i) St32(rec, 0xc + 4 * i, static_cast<uint32_t>(arg(i)));
      break;
    case 12:
      St32(rec, 0xc, static_cast<uint32_t>(arg(0)));
      St64(rec, 0x4, arg(1));
      break;
    default: break;
  }
  port_->Barrier();
  StoreIndex(control, kRingWrite, w);
  r = LoadIndex(control, kRingRead) & 0xff;
  const bool due = ((r - w) & 0xc0) == 0 || (type == 1 && Ld32(rec, 0x18) == 0);
  if (!due) {
    stats_last_doorbell_ = 0x100;
  } else if (r != stats_last_doorbell_) {
    stats_last_doorbell_ = r;
    port_->Barrier();
    port_->Doorbell();
  }
  ReleaseEventRing(masked);
}

uint32_t Firmware::HandleIntsMessage(uint64_t message) {
  const uint32_t type = (message >> 48) & 0x3f;
  switch (type) {
    case 3:
      if ((message & 3) != 3) port_->Post(Thread::kBackground, 1u << (message & 3));
      break;
    case 5:
      if (map_queue_ == nullptr || fault_block_ == nullptr) break;
      if ((message & 0xFFFFFFFFFFFull) != (Ld64(map_queue_, mq::kStamp) & 0xFFFFFFFFFFFull)) break;
      St32(fault_block_, 4, 1);
      port_->Post(Thread::kRecovery, 0x2);
      break;
    case 4:
      port_->Post(Thread::kBackground, 0x80000000u);
      break;
    default:
      stopped_ = true;
      port_->Stop("Unknown msg type!");
      break;
  }
  return 1;
}

void Firmware::TimerEventPost(uint32_t code) {
  if (code == 0x40000000u) {
    port_->Post(Thread::kBackground, code);
  } else if (code == 0x40 || code == 0x80 || code == 0x100 || code == 0x200) {
    port_->Post(Thread::kPower, code);
  }
}

void Firmware::BootServices(const char* build_date) {
  time_offset_ = Ld64(config_, cfg::kTimeOffset);
  if (Ld32(hc_, hc::kBanner) == 0) {
    St32(hc_, hc::kBanner, 1);
    Log("GFX %sFW %s! (%s)", "Drelby/Pelvar ", "cold booted", build_date);
  }
  Log("Pexim Firmware initializing");
  PublishFirmwareInfo();
  // Statistics and the data-master job blocks.
  if (utilisation_ != nullptr && Ld32(utilisation_, 0) != 0) {
    __builtin_memcpy(idle_, utilisation_ + 4, 3 * sizeof(IdleRecord));
    __builtin_memcpy(&idle_[3], utilisation_ + 0x64, sizeof(IdleRecord));
  } else {
    const uint64_t now = FwNow();
    for (IdleRecord& r : idle_) r = {0, now, now, 1, 0};
    if (utilisation_ != nullptr) St32(utilisation_, 0, 1);
  }
  SchedulerReset();
  power_state_ = 4;
  int_power_state_ = 4;
}

void Firmware::SetReady() {
  St32(hc_, hc::kReady, 1);
  info_.ready = 1;
  port_->CleanInvalidate(Va(&info_.ready), sizeof info_.ready);
  port_->Barrier();
}

// The firmware information block for an outside reader (cleaned to
// memory): the configuration's identification word, the hang check's
// shader-pipe count and select register, and the block of the register
// list with pointers to its own first words.
void Firmware::PublishFirmwareInfo() {
  info_ = FirmwareInfo{};
  info_.identification = Ld64(config_, 0x3d4);
  info_.hang.pipes = Ld32(config_, 0x3dc);
  info_.hang.select = 0x11000;
  info_.hang_config = &info_.hang;
  FirmwareInfo::Block& b = info_.block;
  b.count = 0;  // no register list is configured (count at most 64)
  b.pipes = info_.hang.pipes;
  b.select = 0x11000;
  for (uint32_t i = 0; i < 3; ++i) b.self[i] = &b.zero[0] + i;
  port_->CleanInvalidate(Va(&info_), sizeof info_);
}

}  // namespace gfx
