// Counter sampling in software: the host's sampling commands (ring,
// mode, start, stop, counter descriptors), and the event sampler that
// writes a record of counter values into the host's sample ring at the
// boundaries of a sampled region, by the ring policy of the mode (2 the
// ring may be overwritten, 3 no record crosses the ring's end, 4 the
// host's read offset is respected).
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
constexpr uint32_t kMaxCounters = 127;
}  // namespace

void Firmware::SamplingCommand(const uint8_t* c) {
  const uint32_t type = Ld32(c, 0);
  port_->Take(Lock::kSampling, false);
  St8(root_, kActive, 0);
  switch (type) {
    case 4: {
      const uint64_t ring = Ld64(c, 4);
      const uint32_t size = Ld32(c, 12);
      if (ring != 0 && (size < 32 || size % 8 != 0 || (ring & 7) != 0 || HostPtr(ring, size) == nullptr)) {
        Log("Sampling ring VA_%llX refused: size %u", static_cast<unsigned long long>(ring), size);
        break;
      }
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
    case 6:
      if (Ld64(root_, kRing) == 0) break;
      if ((Ld8(root_, kOptions) & 4) == 0) {
        Log("Sampling: the hardware sampler is not available, software sampling (option bit 2) only");
        break;
      }
      SampleConfigure();
      if (TraceOn(6)) PostTrace(0x604, 0, 0, 0, 0, 0);
      St8(root_, kActive, 1);
      break;
    case 7:
      if (TraceOn(6)) PostTrace(0x605, 0, 0, 0, 0, 0);
      break;
    case 8: {
      const uint32_t count = Ld32(hc_, 0x1052) < kMaxCounters ? Ld32(hc_, 0x1052) : kMaxCounters;
      __builtin_memcpy(root_ + kDescriptors, hc_ + 0x72, 32 * count);
      St32(root_, kCount, count);
      if (TraceOn(6)) PostTrace(0x606, 0, count, 0, 0, 0);
      break;
    }
    default:
      break;  // counter sets and selections drive the hardware sampler
  }
  port_->Give(Lock::kSampling);
}

void Firmware::SampleConfigure() {
  sample_time_ = 0;
  sample_cycles_ = ReadCycles();
  St32(root_, kProducing, Ld32(root_, kCount));
  if (uint8_t* previous = HostPtr(Ld64(root_, kPrevious), Ld32(root_, kPreviousSize)))
    __builtin_memset(previous, 0, Ld32(root_, kPreviousSize));
  if (TraceOn(6)) PostTrace(0x607, 0, Ld32(root_, kCount), 0, 0, 0);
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
  const uint32_t ring_bytes = Ld32(root_, kRingSize);
  uint8_t* ring = HostPtr(Ld64(root_, kRing), ring_bytes);
  const uint32_t count = Ld32(root_, kProducing) < kMaxCounters ? Ld32(root_, kProducing) : kMaxCounters;
  const uint32_t l = ring_bytes / 8, w = Ld32(hc_, kWriteOffset) / 8, r = Ld32(hc_, kReadOffset) / 8;
  const uint32_t n = count + 4;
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
  const uint64_t cycles = ReadCycles();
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
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* d = root_ + kDescriptors + 32 * i;
    const uint32_t k = Ld32(d, 0) & 0x3f;
    const uint32_t slot = k == 1 ? Ld8(d, 16) : Ld8(d, 26);
    if (slot >= count) {
      Log("Sample descriptor %u refused: output slot %u", i, slot);
      continue;
    }
    uint64_t v = 0;
    if (k == 0) {
      const uint32_t type = Ld32(d, 16);
      if (type >= 2 && type <= 4) v = difference(usage_[type - 2][0] + usage_[type - 2][1] + usage_[type - 2][2]);
    } else {
      const uint64_t at = k == 1 ? Ld64(d, 8) & 0xfffff : Ld64(d, 0) >> 44;
      if (!RegisterOk(at, 8)) {
        Log("Sample descriptor %u refused: register 0x%llx", i, static_cast<unsigned long long>(at));
        continue;
      }
      v = k == 1 ? difference(port_->Read64(at)) : port_->Read64(at);
    }
    words[4 + slot] = v;
  }
  for (uint32_t i = 0; i < n; ++i) St64(ring, 8 * ((w + i) % l), words[i]);
  St32(hc_, kWriteOffset, ((w + n) % l) * 8);
  port_->Barrier();
  if (TraceOn(6)) PostTrace(0x608, 0, context, tag, cls | kind << 8 | count << 16, w * 8);
  sample_time_ = now;
  sample_cycles_ = cycles;
}

}  // namespace gfx
