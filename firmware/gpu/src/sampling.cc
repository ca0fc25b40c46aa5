// Counter sampling: the host's sampling commands (ring, mode, start, stop,
// counter descriptors, counter sets and their selections), the counter
// selection programmed from the descriptors, the GPU's hardware sampler
// started and stopped, the event sampler that writes a record of counter
// values into the host's sample ring (ring policies: mode 2 the ring may
// be overwritten, 3 no record crosses the ring's end, 4 the host's read
// offset is kept to), the sampler thread's periodic records, and the
// command streams' sampled regions.
//
// The ring, the descriptors and the previous-value array are host
// memory: a ring must be mapped, 8-byte aligned and hold at least one
// record header; the write offset must lie inside it; output slots past
// the record's counter words and registers outside the GPU's window are
// refused (logged, the record or command dropped).
#include "access.h"
#include "gfx/firmware.h"

namespace gfx {

namespace {
constexpr uint64_t kRing = 0x840, kRingSize = 0x848, kActive = 0x84c, kMode = 0x84d, kFlags = 0x84e;
constexpr uint64_t kOptions = 0x84f, kInterval = 0x850, kDescriptors = 0x858, kCount = 0x1838, kProducing = 0x183c;
constexpr uint64_t kPrevious = 0x1840, kPreviousSize = 0x1848;
constexpr uint64_t kWriteOffset = 0x6e, kReadOffset = 0x6a;  // HostControl, bytes
constexpr uint64_t kStopFactor = 0x38, kSelections = 0x105a;  // HostControl
constexpr uint32_t kMaxCounters = 127;
// GPU registers of the counter blocks and the hardware sampler.
constexpr uint64_t kSamplerEnable = 0x1fa00, kSamplerBusy = 0x1fa08, kSamplerContext = 0x1fa20;
constexpr uint64_t kSamplerReport1 = 0x1fa28, kSamplerReport2 = 0x1fa30, kSamplerPosition1 = 0x1fa38;
constexpr uint64_t kSamplerStart = 0x1fa40, kSamplerEnd = 0x1fa48, kSamplerPosition2 = 0x1fa50;
constexpr uint64_t kSamplerPosition2Saved = 0x1fa58, kSamplerSelections = 0x1f000;
constexpr uint64_t kCounterBlocks = 0x10a80, kCounterBusy = 0x10ac0, kCounterSnapshot = 0x10ac8;
constexpr uint64_t kCounterLatch = 0x10ae0, kSamplerPeriod = 0x10ad8, kSamplerMarker = 0x108a8;
constexpr uint64_t kUscControl = 0x11300, kUscSelect = 0x112f8, kUscValue = 0x11308;
constexpr uint64_t kSamplerDrain = 0x10d00;
constexpr uint64_t kCounterBusyMask = 0xFF00FF0001FFFFull;
constexpr uint64_t kAddressBits = 0xFFFFFFFFF0ull;  // bits 4-39
constexpr uint64_t kMarker[3] = {0x108b8, 0x108b0, 0x108c0};
constexpr uint32_t kMaxUscSlots = 64;

// The work kind's size register and where its width and height lie in
// the kind's record.
struct KindSize {
  uint64_t at, reg;
};
constexpr KindSize kKindSize[4] = {{0x53c, 0x10278}, {0x824, 0x15600}, {0x824, 0x15600}, {0x264, 0x14048}};

uint32_t Clamp3fff(uint32_t v) { return v < 0x3fff ? v : 0x3fff; }
// The USC records' header word for `values` words of slot values.
uint64_t UscHeader(uint32_t values) { return 0xFEEDFFFFFFFFC043ull | uint64_t{values & 0x7f} << 7; }
}  // namespace

void Firmware::StopSamplerThread() {
  sampler_run_ = false;
  sampler_period_ = 0;
  if (sampler_boost_) port_->RaisePriority(Thread::kSampler);
}

void Firmware::SamplingCommand(const uint8_t* c) {
  const uint32_t type = Ld32(c, 0);
  // The hardware sampler's VM context brought up to date first: the
  // translation invalidate takes the interrupt lock, which is taken
  // before the sampling lock.
  if (type == 6 && (Ld8(root_, kOptions) & 4) == 0) SyncContext(sets_[0].context);
  port_->Take(Lock::kSampling, false);
  St8(root_, kActive, 0);
  StopSamplerThread();
  switch (type) {
    case 4: {
      const uint64_t ring = Ld64(c, 4);
      const uint32_t size = Ld32(c, 12);
      if (ring != 0 && (size < 32 || size % 8 != 0 || (ring & 7) != 0 || HostPtr(ring, size) == nullptr)) {
        Log("Sampling ring VA_%llX refused: size %u", static_cast<unsigned long long>(ring), size);
        break;
      }
      if (Ld64(c, 20) == 0 && Ld64(root_, kPrevious) != 0 &&
          HostPtr(Ld64(root_, kPrevious), Ld32(root_, kPreviousSize)) != nullptr)
        port_->CleanInvalidate(Ld64(root_, kPrevious), Ld32(root_, kPreviousSize));
      St64(root_, kRing, ring);
      St32(root_, kRingSize, size);
      St64(root_, kPrevious, Ld64(c, 20));
      St32(root_, kPreviousSize, Ld32(c, 28));
      St32(hc_, kWriteOffset, 0);
      St32(hc_, kReadOffset, 0);
      St8(root_, kMode, 0);
      St8(root_, kFlags, 0);
      St8(root_, kOptions, 0);
      St32(root_, kInterval, 0);
      if (TraceOn(6)) PostTrace(0x602, 0, ring, size, Ld64(c, 20), Ld32(c, 28));
      break;
    }
    case 5:
      St32(hc_, kWriteOffset, 0);
      St32(hc_, kReadOffset, 0);
      St8(root_, kMode, Ld8(c, 8));
      St8(root_, kFlags, Ld8(c, 9));
      St8(root_, kOptions, Ld8(c, 10));
      St32(root_, kInterval, Ld32(c, 4) * 24);
      if (TraceOn(6)) PostTrace(0x603, 0, Ld8(c, 8), Ld8(c, 9), Ld8(c, 10), Ld32(c, 4));
      break;
    case 6: {
      const bool software = (Ld8(root_, kOptions) & 4) != 0;
      if (Ld64(root_, kRing) == 0 || (!software && sets_[0].start == 0)) {
        Log("Sampling not started: %s", Ld64(root_, kRing) == 0 ? "no ring" : "counter set 0 has no buffer");
        break;
      }
      SampleConfigure();
      if (software) {
        if ((Ld8(root_, kFlags) & 9) != 0) sampler_boost_ = true;
      } else {
        HardwareSamplerStart();
      }
      if (TraceOn(6)) PostTrace(0x604, 0, software ? 0 : 1, 0, 0, 0);
      St8(root_, kActive, 1);
      break;
    }
    case 7:
      StopRunningSampler();
      if (TraceOn(6)) PostTrace(0x605, 0, 0, 0, 0, 0);
      break;
    case 8: {
      const uint32_t count = Ld32(hc_, 0x1052) < kMaxCounters ? Ld32(hc_, 0x1052) : kMaxCounters;
      __builtin_memcpy(root_ + kDescriptors, hc_ + 0x72, 32 * count);
      St32(root_, kCount, count);
      if (TraceOn(6)) PostTrace(0x606, 0, count, 0, 0, 0);
      break;
    }
    case 9:
      CounterSets(c);
      break;
    case 10:
      HardwareSamplerStop();
      sets_[0].running = false;
      for (uint32_t i = 0; i < kCounterSets; ++i) {
        const uint8_t* list = hc_ + kSelections + 1028 * i;
        const uint32_t n = Ld32(list, 1024) < 256 ? Ld32(list, 1024) : 256;
        sets_[i].count = n;
        if (n != 0) __builtin_memcpy(sets_[i].selections, list, 4 * n);
        if (TraceOn(6)) PostTrace(0x60b, 0, i, n, 0, 0);
      }
      break;
    default:
      break;
  }
  port_->Give(Lock::kSampling);
}

// Command 9: the counter sets' buffers from the host's array of 64-byte
// set descriptors (at most 18 sets).
void Firmware::CounterSets(const uint8_t* c) {
  const uint64_t device = Ld64(c, 4), array = Ld64(c, 12);
  const uint32_t number = Ld8(c, 20);
  if (device == 0) StopRunningSampler();
  HardwareSamplerStop();
  sets_[0].running = false;
  const uint32_t n = number < kCounterSets ? number : kCounterSets;
  const uint8_t* descriptors = n != 0 ? HostPtr(array, 64 * n) : nullptr;
  if (n != 0 && descriptors == nullptr)
    Log("Counter sets VA_%llX (%u) not mapped: sets cleared", static_cast<unsigned long long>(array), n);
  for (uint32_t i = 0; i < kCounterSets; ++i) {
    CounterSet& s = sets_[i];
    const uint8_t* d = descriptors != nullptr && i < n ? descriptors + 64 * i : nullptr;
    if (d != nullptr && Ld64(d, 8) != 0) {
      s.stream = Ld8(c, 21);
      s.context = Ld16(c, 22);
      s.size = Ld32(d, 0x14);
      s.start = Ld64(d, 8);
      s.position[0] = Ld64(d, 0x20);
      s.position[1] = Ld64(d, 0x30);
      s.report[0] = device + 64 * i + 0x20;
      s.report[1] = device + 64 * i + 0x30;
    } else {
      s.stream = 0;
      s.context = 0;
      s.size = 0;
      s.start = 0;
      s.position[0] = s.position[1] = 0;
      s.report[0] = s.report[1] = 0;
    }
    if (TraceOn(6)) {
      PostTrace(0x609, 0, i, s.start, s.size, s.stream | uint32_t{s.context} << 16);
      PostTrace(0x60a, 0, s.report[0], s.position[0], s.report[1], s.position[1]);
    }
  }
  set_count_ = n;
}

// The host's stop of a started hardware sampler: the USC sampling ended
// in mode 1, the period cleared, the sampler stopped and both write
// positions kept in counter set 0 for the next start.
void Firmware::StopRunningSampler() {
  if (!sets_[0].running) return;
  if (Ld8(root_, kMode) == 1) port_->Write64(kUscControl, port_->Read64(kUscControl) & ~uint64_t{1});
  port_->Write64(kSamplerPeriod, 0);
  HardwareSamplerStop();
  sets_[0].position[0] = port_->Read64(kSamplerPosition1);
  sets_[0].position[1] = port_->Read64(kSamplerPosition2Saved);
  sets_[0].running = false;
}

void Firmware::HardwareSamplerStart() {
  CounterSet& s = sets_[0];
  const uint32_t context = s.context % kContexts;
  port_->Write64(kSamplerContext, uint64_t{context} << 8 | s.stream);
  port_->Write64(kSamplerStart, s.start & kAddressBits);
  port_->Write64(kSamplerEnd, (s.start + s.size - 16) & kAddressBits);
  port_->Write64(kSamplerPosition1, s.position[0] & kAddressBits);
  port_->Write64(kSamplerPosition2, s.position[1] & kAddressBits);
  port_->Write64(kSamplerPosition2Saved, s.position[1] & kAddressBits);
  port_->Write64(kSamplerReport1, (s.report[0] & 0x7FFFFFFFFFFFFFF0ull) | 1ull << 63);
  port_->Write64(kSamplerReport2, (s.report[1] & 0x7FFFFFFFFFFFFFF0ull) | 1ull << 63);
  port_->Write64(kSamplerMarker, 0xFEED000000000000ull);
  const uint32_t n = s.count < 256 ? s.count : 256;
  for (uint32_t i = 0; i < n; ++i) port_->Write32(kSamplerSelections + 4 * i, s.selections[i]);
  if (Ld8(root_, kMode) == 1) port_->Write64(kUscControl, (port_->Read64(kUscControl) & ~uint64_t{4}) | 1);
  if (n != 0) {
    const uint8_t flags = Ld8(root_, kFlags);
    const uint64_t old = port_->Read64(kSamplerPeriod);
    // The period in its low 33 bits only with flags bit 0 (0 otherwise).
    uint64_t v = (flags & 1) != 0 ? uint64_t{(Ld32(root_, kInterval) / 24) * 1000} | uint64_t{1} << 32 : 0;
    if ((flags & 2) != 0)
      v |= old & ~((uint64_t{1} << 45) - 1);
    else
      v |= (old & ~((uint64_t{1} << 33) - 1)) | (((uint64_t{1} << 12) - 1) << 33);
    port_->Write64(kSamplerPeriod, v);
  }
  s.running = true;
}

void Firmware::HardwareSamplerStop() {
  if (port_->Read32(kSamplerEnable) == 0) return;
  if ((Ld8(root_, kFlags) & 4) != 0 && regions_[0].va != 0) {
    port_->Write32(kSamplerDrain, 1);
    port_->WriteDevice32(regions_[0].va + 0x4328, 0);
    const uint32_t factor = Ld32(hc_, kStopFactor);
    uint64_t limit = 8125;
    if (factor != 0) {
      const uint64_t t = uint64_t{factor} * 65;
      limit = t < 1000 ? 1000 : t > 4259775 ? 4259775 : t;
    }
    uint64_t waited = 0;
    while ((port_->Read32(kSamplerDrain) & 1) != 0 && waited < limit) {
      port_->Wait(24);
      ++waited;
    }
    if ((port_->Read32(kSamplerDrain) & 1) != 0) Log("ERROR: CPMS poll timeout.");
    port_->WriteDevice32(regions_[0].va + 0x4328, 0);
    port_->WriteDevice32(regions_[0].va + 0x4324, 0);
  }
  for (uint64_t r = kCounterBlocks; r <= kCounterBlocks + 0x38; r += 8) port_->Write64(r, 0);
  Spin(kCounterBusy, kCounterBusyMask, 0, true);
  Spin(kSamplerBusy, 0x7f, 0, false);
  port_->Write32(kSamplerEnable, 0);
  sets_[0].position[1] = port_->Read64(kSamplerPosition2Saved);
}

// At a power-up: active sampling goes on, the hardware sampler programmed
// and started again (software sampling only takes the boost again).
void Firmware::RestartSampling() {
  if (root_ == nullptr || Ld8(root_, kActive) == 0) return;
  const bool software = (Ld8(root_, kOptions) & 4) != 0;
  if (!software) SyncContext(sets_[0].context);
  port_->Take(Lock::kSampling, false);
  if (software) {
    if ((Ld8(root_, kFlags) & 9) != 0) sampler_boost_ = true;
  } else if (sets_[0].start != 0) {
    SampleConfigure();
    HardwareSamplerStart();
  }
  port_->Give(Lock::kSampling);
}

void Firmware::SampleConfigure() {
  port_->Write64(kSamplerPeriod, 0);
  for (const KindSize& k : kKindSize) port_->Write32(k.reg, 0x3fff0000);
  const uint8_t options = Ld8(root_, kOptions);
  if ((options & 1) != 0) port_->Write64(kUscControl, (port_->Read64(kUscControl) & ~uint64_t{4}) | 1);
  sample_time_ = 0;
  sample_cycles_ = ReadCycles();
  port_->Write32(0x12200, 256);
  port_->Write32(0x12208, 1);
  const uint32_t count = Ld32(root_, kCount) < kMaxCounters ? Ld32(root_, kCount) : kMaxCounters;
  uint32_t counted = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* d = root_ + kDescriptors + 32 * i;
    const uint64_t control = Ld64(d, 0);
    const uint32_t kind = control & 0x3f;
    if (kind == 0) continue;
    ++counted;
    if (kind == 1) continue;
    const uint64_t selection = (control >> 24) & 0xfffff, config = 4 * ((control >> 6) & 0x3ffff);
    const uint32_t selector = Ld32(d, 20), width = Ld8(d, 25);
    if (!RegisterOk(selection, 4) || !RegisterOk(config, 4) || (selector != 0 && !RegisterOk(selector, 4)) ||
        (width >= 1 && width <= 4 && !RegisterOk(selection + 8 * (width - 1), 4))) {
      Log("Sample descriptor %u refused: register", i);
      continue;
    }
    if (selector != 0) port_->Write32(selector, 256);
    if (width >= 1 && width <= 4) {
      for (uint32_t k = width - 1; k >= 1; --k) port_->Write32(selection + 8 * k, 4);
      port_->Write32(selection, Ld32(d, 16));
    }
    port_->Write32(config, (port_->Read32(config) & ~Ld32(d, 12)) | Ld32(d, 8));
  }
  St32(root_, kProducing, (options & 4) != 0 ? count : count - counted);
  if (uint8_t* previous = HostPtr(Ld64(root_, kPrevious), Ld32(root_, kPreviousSize)))
    __builtin_memset(previous, 0, Ld32(root_, kPreviousSize));
  if (TraceOn(6)) PostTrace(0x607, 0, count, counted, 0, 0);
}

uint64_t Firmware::ReadCycles() {
  uint32_t high = port_->Read32(0x1090c), low;
  for (uint32_t i = 0; i < 8; ++i) {
    low = port_->Read32(0x10908);
    const uint32_t again = port_->Read32(0x1090c);
    if (again == high) break;
    high = again;
  }
  return uint64_t{high} << 32 | low;
}

// One sample record: header, time, cycle delta | context value, flags,
// then the producing descriptors' values.
void Firmware::SampleEvent(uint32_t kind, uint32_t cls, uint32_t flags, uint32_t context, uint32_t tag) {
  if (root_ == nullptr || Ld8(root_, kActive) == 0) return;
  const bool software = (Ld8(root_, kOptions) & 4) != 0;
  if (!software) {
    if (cls < 3) port_->Write64(kMarker[cls], uint64_t{context} << 32 | tag);
    if (kind != 2) {
      if (TraceOn(6)) PostTrace(0x608, 0, context, tag, cls | kind << 8, Ld32(hc_, kWriteOffset));
      return;
    }
  }
  const uint32_t ring_bytes = Ld32(root_, kRingSize);
  uint8_t* ring = HostPtr(Ld64(root_, kRing), ring_bytes);
  const uint32_t count = Ld32(root_, kProducing) < kMaxCounters ? Ld32(root_, kProducing) : kMaxCounters;
  const uint32_t l = ring_bytes / 8, w = Ld32(hc_, kWriteOffset) / 8, r = Ld32(hc_, kReadOffset) / 8;
  // A periodic record with the USC option carries the USC block first.
  const bool usc = cls == 3 && (Ld8(root_, kOptions) & 5) == 5;
  const uint32_t slots = Ld32(config_, 0x3dc) < kMaxUscSlots ? Ld32(config_, 0x3dc) : kMaxUscSlots;
  const uint32_t n = count + 4 + (usc ? 4 * (slots + 1) : 0);
  if (ring == nullptr || w >= l || r >= l) {
    Log("Sample dropped: ring or offsets outside the ring");
    return;
  }
  bool room;
  switch (Ld8(root_, kMode)) {
    case 2: room = l >= n; break;
    case 3: room = l - w - 1 >= n; break;
    case 4: room = (r + l - w - 1) % l >= n; break;
    default: room = false; break;
  }
  if (!room) {
    if (TraceOn(6)) PostTrace(0x608, 0, context, tag, 0xffffffffu, w * 8);
    return;
  }
  const uint64_t now = FwNow();
  if (cls == 3 && sample_time_ != 0 && now - sample_time_ < Ld32(root_, kInterval)) return;
  // The cycle counter: with a register counter last, the counter blocks'
  // snapshot once it has moved; else the GPU's cycle counter.
  uint64_t cycles;
  const uint8_t* last = count != 0 ? root_ + kDescriptors + 32 * (count - 1) : nullptr;
  if (last != nullptr && (Ld64(last, 0) & 0x3f) >= 2) {
    const uint64_t first = port_->Read64(kCounterSnapshot);
    port_->Write32(kCounterLatch, 1);
    cycles = first;
    for (uint32_t reads = 1; reads < 32 && cycles == first; ++reads) cycles = port_->Read64(kCounterSnapshot);
    if (cycles == first) return;
  } else {
    cycles = ReadCycles();
  }
  uint64_t words[4 + kMaxCounters] = {};
  words[0] = (kind & 0xf) | 0x40 | uint64_t{count & 0x7f} << 7 | uint64_t{cls & 3} << 14 | uint64_t{tag} << 16 |
             uint64_t{0xFEED} << 48;
  words[1] = now;
  words[2] = ((cycles - sample_cycles_) & 0xffffffffu) | uint64_t{context} << 32;
  words[3] = flags & 3;
  uint8_t* previous = HostPtr(Ld64(root_, kPrevious), Ld32(root_, kPreviousSize));
  const uint32_t previous_count = previous != nullptr ? Ld32(root_, kPreviousSize) / 8 : 0;
  uint32_t next_previous = 0;
  auto difference = [&](uint64_t v) {
    if (next_previous >= previous_count) return v;
    const uint64_t old = Ld64(previous, 8 * next_previous);
    St64(previous, 8 * next_previous++, v);
    return v - old;
  };
  bool forced = false, nonzero = false, usage_read = false;
  uint32_t i = 0;
  // Value descriptors, then program steps, then register counters.
  for (; i < count && (Ld64(root_ + kDescriptors + 32 * i, 0) & 0x3f) == 0; ++i) {
    const uint8_t* d = root_ + kDescriptors + 32 * i;
    const uint32_t slot = Ld8(d, 26), type = Ld32(d, 16);
    if (slot >= count) {
      Log("Sample descriptor %u refused: output slot %u", i, slot);
      continue;
    }
    if (type >= 2 && type <= 4) {
      // The usage counters read once a record, the arbitration left.
      if (!usage_read) SampleUsage(true);
      usage_read = true;
      words[4 + slot] = difference(usage_[type - 2][0] + usage_[type - 2][1] + usage_[type - 2][2]);
    }
    else if (type >= 5 && type <= 8)
      forced = true;
  }
  for (; i < count && (Ld64(root_ + kDescriptors + 32 * i, 0) & 0x3f) == 1; ++i) {
    const uint8_t* d = root_ + kDescriptors + 32 * i;
    const uint32_t slot = Ld8(d, 16);
    const uint64_t step = Ld64(d, 8);
    const uint64_t read = step & 0xfffff, selector = (step >> 24) & 0xfffff;
    const uint32_t opcode = step >> 60;
    if (slot >= count) {
      Log("Sample descriptor %u refused: output slot %u", i, slot);
      continue;
    }
    if (opcode >= 4) continue;
    if (!RegisterOk(read, opcode == 2 ? 4 : 8) || ((opcode == 1 || opcode == 3) && !RegisterOk(selector, 4))) {
      Log("Sample descriptor %u refused: register 0x%llx", i, static_cast<unsigned long long>(read));
      continue;
    }
    uint64_t v = 0;
    switch (opcode) {
      case 0: v = difference(port_->Read64(read)); break;
      case 1:
        port_->Write32(selector, 257);
        v = port_->Read64(read);
        break;
      case 2: {
        const uint32_t run = ((step >> 24) & 0xff) != 0 ? (step >> 24) & 0xff : 256;
        const uint64_t stride = 4 * ((step >> 32) & 0xff);
        for (uint32_t k = 0; k < run && RegisterOk(read + stride * k, 4); ++k)
          v += difference(port_->Read32(read + stride * k));
        break;
      }
      default: {
        const uint32_t saved = port_->Read32(selector);
        port_->Write32(selector, (step >> 44) & 0xf);
        v = difference(port_->Read64(read));
        port_->Write32(selector, saved);
        break;
      }
    }
    words[4 + slot] = v;
    nonzero |= (v & 0xffffffffu) != 0;
  }
  for (; i < count; ++i) {
    const uint8_t* d = root_ + kDescriptors + 32 * i;
    const uint32_t slot = Ld8(d, 26), width = Ld8(d, 25), selector = Ld32(d, 20);
    const uint64_t read = Ld64(d, 0) >> 44;
    if (slot >= count) {
      Log("Sample descriptor %u refused: output slot %u", i, slot);
      continue;
    }
    if (!RegisterOk(read, 8) || (selector != 0 && !RegisterOk(selector, 4))) {
      Log("Sample descriptor %u refused: register 0x%llx", i, static_cast<unsigned long long>(read));
      continue;
    }
    if (selector != 0) port_->Write32(selector, 257);
    const uint64_t raw = port_->Read64(read);
    const uint64_t v = width >= 4 ? raw : width == 0 ? 0 : raw & ((uint64_t{1} << (16 * width)) - 1);
    words[4 + slot] = v;
    nonzero |= (v & 0xffffffffu) != 0;
  }
  if (cls != 3 || forced || nonzero) {
    const uint32_t at = usc ? (w + UscBlock(ring, l, w, now, cycles)) % l : w;
    const uint32_t record = count + 4;
    for (uint32_t k = 0; k < record; ++k) St64(ring, 8 * ((at + k) % l), words[k]);
    St32(hc_, kWriteOffset, ((at + record) % l) * 8);
    port_->Barrier();
    if (cls != 3 && TraceOn(6)) PostTrace(0x608, 0, context, tag, cls | kind << 8 | count << 16, w * 8);
  }
  sample_time_ = now;
  sample_cycles_ = cycles;
}

// One USC slot's eight values (0x11308, then seven registers from 0x11310
// in steps of 8) as four u64 words; false when the slot is not active.
bool Firmware::ReadUscSlot(uint32_t slot, uint64_t* words) {
  port_->Write32(kUscSelect, slot);
  uint32_t v[8] = {port_->Read32(kUscValue)};
  if (v[0] == 0) return false;
  for (uint32_t k = 1; k < 8; ++k) v[k] = port_->Read32(0x11310 + 8 * (k - 1));
  for (uint32_t k = 0; k < 4; ++k) words[k] = v[2 * k] | uint64_t{v[2 * k + 1]} << 32;
  return true;
}

// The USC block of a periodic record at word `at` of the ring (L words):
// its header, time and cycle delta, then the active slots' values; the
// words written.
uint32_t Firmware::UscBlock(uint8_t* ring, uint32_t l, uint32_t at, uint64_t now, uint64_t cycles) {
  const uint32_t slots = Ld32(config_, 0x3dc) < kMaxUscSlots ? Ld32(config_, 0x3dc) : kMaxUscSlots;
  uint32_t values = 0;
  for (uint32_t s = 0; s < slots; ++s) {
    uint64_t words[4];
    if (!ReadUscSlot(s, words)) continue;
    for (uint32_t k = 0; k < 4; ++k) St64(ring, 8 * ((at + 4 + values + k) % l), words[k]);
    values += 4;
  }
  St64(ring, 8 * (at % l), UscHeader(values));
  St64(ring, 8 * ((at + 1) % l), now);
  St64(ring, 8 * ((at + 2) % l), ((cycles - sample_cycles_) & 0xffffffffu) | 0xffffffff00000000ull);
  St64(ring, 8 * ((at + 3) % l), 0);
  return 4 + values;
}

// The sampler thread's run: periodic records (class 3) while sampling is
// active, one period apart (the period a sampled region armed, else the
// sampling interval, else 3000 ticks); in mode 1 the USC slots' records.
// The ticks to wait before the next run (0: stop).
uint64_t Firmware::SamplerStep() {
  if (root_ == nullptr || Ld64(root_, kRing) == 0 || Ld8(root_, kActive) == 0) return 0;
  port_->Take(Lock::kSampling, false);
  if (Ld8(root_, kMode) != 1) {
    SampleEvent(0, 3, 0, 0xffffffffu, 0xffffffffu);
  } else {
    UscRecord();
  }
  port_->Give(Lock::kSampling);
  if (sampler_period_ != 0) return sampler_period_;
  return Ld32(root_, kInterval) != 0 ? Ld32(root_, kInterval) : 3000;
}

// Mode 1: a record of the active USC slots' values, when one is active
// and the ring holds it.
void Firmware::UscRecord() {
  const uint32_t ring_bytes = Ld32(root_, kRingSize);
  uint8_t* ring = HostPtr(Ld64(root_, kRing), ring_bytes);
  const uint32_t l = ring_bytes / 8, w = Ld32(hc_, kWriteOffset) / 8;
  if (ring == nullptr || w >= l) {
    Log("Sample dropped: ring or offsets outside the ring");
    return;
  }
  const uint32_t slots = Ld32(config_, 0x3dc) < kMaxUscSlots ? Ld32(config_, 0x3dc) : kMaxUscSlots;
  if (l < 4 + 4 * slots) {
    Log("Sample dropped: ring or offsets outside the ring");
    return;
  }
  port_->Write64(kUscControl, (port_->Read64(kUscControl) & ~uint64_t{4}) | 1);
  const uint64_t now = FwNow(), cycles = ReadCycles();
  const uint32_t written = UscBlock(ring, l, w, now, cycles);
  if (written > 4) {
    St32(hc_, kWriteOffset, ((w + written) % l) * 8);
    port_->Barrier();
  }
  sample_time_ = now;
  sample_cycles_ = cycles;
  port_->Write64(kUscControl, port_->Read64(kUscControl) & ~uint64_t{1});
}

// A sampled region's begin or end (command type 32, word `w` at `c`): at
// the begin the work kind's size register, the counter blocks configured
// once for the hardware sampler, the sampler's period armed; the sample
// hook at both ends; the region's marker. False when the kind's record is
// not in mapped memory.
bool Firmware::SampleRegion(const uint8_t* c, uint32_t w) {
  const bool begin = (w >> 31) != 0;
  const uint32_t selection = (w >> 27) & 0xf;
  const uint64_t address = Ld64(c, 12);
  const bool active = root_ != nullptr && Ld8(root_, kActive) != 0;
  const uint8_t flags = root_ != nullptr ? Ld8(root_, kFlags) : 0, options = root_ != nullptr ? Ld8(root_, kOptions) : 0;
  if (!begin) {
    if (active && (flags & 2) != 0) SampleEvent(2, selection & 3, 2, Ld32(c, 4), Ld32(c, 8));
    if ((flags & 9) != 0 && TraceOn(6))
      PostTrace(0x601, 0, selection | (region_open_ ? 1u : 0u) << 4, Ld32(c, 4), Ld32(c, 8), address);
    region_open_ = false;
    return true;
  }
  if (!active) return true;
  const uint8_t* record = StreamPtr(address, 4);
  if (record == nullptr) return false;
  const uint32_t kind = Ld32(record, 0);
  if (kind >= 4) {
    Log("Invalid command type (%u)", kind);
  } else {
    record = StreamPtr(address, kKindSize[kind].at + 8);
    if (record == nullptr) return false;
    port_->Write32(kKindSize[kind].reg,
                   Clamp3fff(Ld32(record, kKindSize[kind].at)) | Clamp3fff(Ld32(record, kKindSize[kind].at + 4)) << 16);
  }
  if ((options & 4) == 0 && port_->Read32(kSamplerEnable) == 0) {
    if (const uint32_t count = Ld32(root_, kCount); count != 0) {
      for (uint64_t r = kCounterBlocks; r <= kCounterBlocks + 0x38; r += 8) port_->Write64(r, 0);
      Spin(kCounterBusy, kCounterBusyMask, 0, true);
      const uint64_t n = (count - 1) & 0xff;
      for (uint64_t r = 0x1fa10; r <= 0x1fa18; r += 8) {
        uint64_t v = port_->Read64(r);
        for (uint32_t b = 1; b < 8; b += 2) v = (v & ~(uint64_t{0xff} << 8 * b)) | n << 8 * b;
        port_->Write64(r, v);
      }
      if ((flags & 2) != 0) {
        static constexpr uint64_t kBlocks[][2] = {{0x10a88, 0x28},  {0x10a90, 0x14},   {0x10a98, 0xa80},
                                                  {0x10aa0, 0x540}, {0x10aa8, 0x2000}, {0x10ab0, 0x1000}};
        for (const auto& b : kBlocks) port_->Write64(b[0], b[1]);
      }
      if ((flags & 1) != 0) port_->Write64(0x10ab8, 2);
      if ((flags & 4) != 0) port_->Write64(0x10a80, 0x8000);
    }
    port_->Write32(kSamplerEnable, 1);
    if ((flags & 4) != 0) {
      // The sampler's period: the interval in µs × 24, at most 0xFFFF ticks.
      const uint64_t interval = Ld32(root_, kInterval) / 24;
      uint64_t period = interval == 0 ? 3000 : 24 * interval < 0xffff ? 24 * interval : 0xffff;
      if (period == 0) period = 1;
      sampler_period_ = period;
      sampler_run_ = true;
    }
  }
  if ((flags & 2) != 0) SampleEvent(2, selection & 3, 1, Ld32(c, 4), Ld32(c, 8));
  if ((flags & 9) != 0) {
    region_open_ = true;
    if (TraceOn(6)) PostTrace(0x600, 0, selection | 0x10, Ld32(c, 4), Ld32(c, 8), address);
    if ((options & 4) == 0)
      port_->Write64(kSamplerMarker, 0xFEED000000000000ull | Ld32(c, 4));
    else
      port_->Post(Thread::kSampler, 1);
  }
  return true;
}

}  // namespace gfx
