/*
 * Models a DMA engine that moves data between memory and ISP registers. Writing the command
 * register with the start bit runs the whole operation at once: packets that write registers,
 * packets that read them back, or a plain memory copy. The result is queued as a completion, which
 * is delivered immediately, after a delay, or by Release while completions are held. Delivery
 * updates the counter, the interrupt status and the line. Accesses that cannot be resolved are
 * recorded as violations and end the operation, leaving what was already written in place.
 */
#include "isp/pio_dma.h"
#include "isp/model_time.h"

#include <cstring>

#include "simcore/core.h"

namespace isp {

namespace {

constexpr uint32_t kStart = 1u << 0, kInterrupt = 1u << 4;
constexpr uint32_t kDone = 1u << 0, kViolated = 1u << 1;
constexpr uint64_t kAliasBit = uint64_t{1} << 32;
constexpr uint64_t kMask36 = (uint64_t{1} << 36) - 1;

}  // namespace

PioDma::PioDma(std::string name, uint64_t base, unsigned line, Line out)
    : RegisterBlock(std::move(name), base, 0x2000), line_(line), out_(std::move(out)) {
  // Starts in state 2; Start ignores commands while the low six bits are zero.
  SetReg<uint32_t>(kStatus, 2);
  OnWrite(kIntStatus, [this](soc::Access& a) {
    SetReg<uint32_t>(kIntStatus, RegisterBlock::Reg<uint32_t>(kIntStatus) & ~static_cast<uint32_t>(a.Value()));
    UpdateLine();
  });
  OnWrite(kIntEnable, [this](soc::Access& a) {
    Store(a);
    UpdateLine();
  });
  // The state is the engine's own; the count is the hardware's.
  OnWrite(kStatus, [](soc::Access&) {});
  OnWrite(kCommand, [this](soc::Access& a) {
    Store(a);
    uint32_t const command = static_cast<uint32_t>(a.Value());
    if (command & kStart) Start(command);
  });
}

PioDma::~PioDma() = default;

void PioDma::SetMemory(Memory memory) {
  std::lock_guard lock(mutex());
  memory_ = std::move(memory);
}

void PioDma::SetRegisterPort(RegisterPort port) {
  std::lock_guard lock(mutex());
  port_ = std::move(port);
}

void PioDma::Connect(simcore::Core* core) {
  std::lock_guard lock(mutex());
  core_ = core;
}

// Replaces the six state bits and leaves the completion count in the upper half untouched.
void PioDma::SetState(uint32_t state) {
  std::lock_guard lock(mutex());
  SetReg<uint32_t>(kStatus, (RegisterBlock::Reg<uint32_t>(kStatus) & ~0x3Fu) | (state & 0x3F));
}

// Delays only the completion, since data moves during the command write. With zero, completion
// also happens within that write.
void PioDma::SetDelay(uint64_t ticks) {
  std::lock_guard lock(mutex());
  delay_ = ticks;
}

// Ending a hold delivers nothing by itself: queued completions stay until Release or a later
// scheduled delivery takes them.
void PioDma::Hold(bool held) {
  std::lock_guard lock(mutex());
  held_ = held;
}

// Delivers up to count completions, oldest first, and returns how many there were. It works
// whether or not completions are held.
size_t PioDma::Release(size_t count) {
  std::lock_guard lock(mutex());
  size_t done = 0;
  while (done < count && !pending_.empty()) {
    Completion const c = pending_.front();
    pending_.pop_front();
    Complete(c);
    ++done;
  }
  return done;
}

size_t PioDma::Pending() const {
  std::lock_guard lock(mutex());
  return pending_.size();
}

uint32_t PioDma::Count() const {
  std::lock_guard lock(mutex());
  return count_;
}

std::vector<PioTrace> PioDma::Trace() const {
  std::lock_guard lock(mutex());
  return std::vector<PioTrace>(trace_.begin(), trace_.end());
}

// Keeps the newest kTraceLimit entries by dropping the oldest.
void PioDma::Record(PioTrace const& t) {
  trace_.push_back(t);
  if (trace_.size() > kTraceLimit) trace_.pop_front();
}

std::vector<PioViolation> PioDma::Violations() const {
  std::lock_guard lock(mutex());
  return violations_;
}

void PioDma::ClearTrace() {
  std::lock_guard lock(mutex());
  trace_.clear();
  violations_.clear();
}

// Window registers hold the address divided by 16, so 32 bits cover a 36-bit base: 0x1000 stands
// for 0x10000.
uint64_t PioDma::Window(unsigned k) const { return uint64_t{RegisterBlock::Reg<uint32_t>(kWindows + 4 * k)} << 4; }

// Turns an engine address into a host pointer. An address with bit 32 set, a zero length, an
// absent memory callback or a null result from it are all recorded as violations and give null, so
// callers only need to test the pointer.
uint8_t* PioDma::Resolve(uint64_t address, uint64_t length, char const* what) {
  uint8_t* host = nullptr;
  // The engine reaches memory only through its non-cached alias.
  if (!(address & kAliasBit) && length && memory_) host = memory_(address, length);
  if (!host) violations_.push_back({address, length, what});
  return host;
}

// Moves one 32-bit word through the register port. A refused access and an absent port are both
// recorded as violations.
bool PioDma::Register(uint64_t address, uint32_t* value, bool write) {
  if (port_ && port_(address, value, write)) return true;
  violations_.push_back({address, 4, write ? "register write outside the ISP" : "register read outside the ISP"});
  return false;
}

void PioDma::Start(uint32_t command) {
  uint32_t const op = (command >> 1) & 7;
  uint64_t const source = RegisterBlock::Reg<uint32_t>(kSrcLow) | uint64_t{RegisterBlock::Reg<uint32_t>(kSrcHigh)} << 32;
  uint64_t const destination =
      RegisterBlock::Reg<uint32_t>(kDstLow) | uint64_t{RegisterBlock::Reg<uint32_t>(kDstHigh)} << 32;
  // State 0 takes no command.
  if ((RegisterBlock::Reg<uint32_t>(kStatus) & 0x3F) == 0) return;
  Record({PioTrace::kCommand, command, source, destination, 0});
  bool ok = false;
  {
    ModelTime const spent(ModelTime::kPioDma);
    switch (op) {
      case 0:
        // The length is a 22-bit count of words from bit 8; the copy below has a 20-bit count from
        // bit 10.
        ok = RunPackets(source, (command >> 8) & 0x3FFFFF, false, 0);
        break;
      case 1:
        ok = RunPackets(source, (command >> 8) & 0x3FFFFF, true, destination);
        break;
      case 2:
        ok = Copy(source, destination, (command >> 10) & 0xFFFFF);
        break;
      default:
        violations_.push_back({source, 0, "unknown operation"});
        break;
    }
  }
  Completion const c{(command & kInterrupt) != 0, !ok};
  // Queued even when delivery is immediate, so that the held, delayed and immediate cases share
  // one path up to here.
  pending_.push_back(c);
  if (held_) return;
  if (core_ && delay_) {
    core_->ScheduleAt(core_->Now() + delay_, [this] {
      std::lock_guard lock(mutex());
      // The completion may have been released, or a hold begun, since this event was scheduled.
      // Taking the front keeps delivery in command order.
      if (held_ || pending_.empty()) return;
      Completion const next = pending_.front();
      pending_.pop_front();
      Complete(next);
    });
    return;
  }
  // Takes back the entry just pushed; older ones stay queued.
  pending_.pop_back();
  Complete(c);
}

// Walks a stream of classic and generic packets and stops at the first failure. An empty stream
// fails, because Resolve refuses a zero length.
bool PioDma::RunPackets(uint64_t source, uint64_t words, bool readback, uint64_t destination) {
  uint8_t const* stream = Resolve(source, words * 4, "packet stream");
  if (!stream) return false;
  std::vector<uint32_t> packets(words);
  // Works on a copy, so packets that write to memory cannot alter the stream being read.
  std::memcpy(packets.data(), stream, words * 4);
  uint64_t k = 0;
  while (k < words) {
    uint32_t const header = packets[k];
    if ((header & 7) == 7) {
      if (k + 4 > words) {
        violations_.push_back({source + 4 * k, 16, "generic packet past the stream"});
        return false;
      }
      uint64_t const w0 = packets[k] | uint64_t{packets[k + 1]} << 32;
      uint64_t const w1 = packets[k + 2] | uint64_t{packets[k + 3]} << 32;
      if (!Generic(w0, w1, readback)) return false;
      k += 4;
      continue;
    }
    // A classic header holds the advance flag in bit 0, the offset in bits 2 to 17, the word count
    // less one in bits 18 to 29 and the window in the top two bits. Header 0x00040101 therefore
    // covers two words at offsets 0x100 and 0x104 of window 0.
    uint32_t const count = ((header >> 18) & 0xFFF) + 1;
    bool const advance = header & 1;
    uint64_t address = Window(header >> 30) + (header & 0x3FFFC);
    // Recorded before the length check, so the trace also shows a packet that runs past the
    // stream.
    Record({PioTrace::kClassic, header, address, count, 0});
    if (k + 1 + count > words) {
      violations_.push_back({source + 4 * k, 4ull * (count + 1), "classic packet past the stream"});
      return false;
    }
    uint8_t* out = nullptr;
    if (readback) {
      out = Resolve(destination, 4ull * count, "read-back destination");
      if (!out) return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t value = packets[k + 1 + i];
      if (!Register(address, &value, !readback)) return false;
      if (readback) std::memcpy(out + 4 * i, &value, 4);
      if (advance) address += 4;
    }
    // Read-back data of successive classic packets is packed without gaps.
    if (readback) destination += 4ull * count;
    // In a read-back the payload words are still present in the stream and are skipped.
    k += 1 + count;
  }
  return true;
}

// Runs one four-word packet, in which each side is a register or memory and advances or stays. The
// byte count is rounded down to whole words, and a packet of no words succeeds without touching
// either side.
bool PioDma::Generic(uint64_t w0, uint64_t w1, bool readback) {
  bool const srcAdvance = w0 >> 14 & 1, dstAdvance = w0 >> 15 & 1;
  bool const srcRegister = w0 >> 16 & 1, dstRegister = w0 >> 17 & 1;
  uint64_t src = (w0 >> 24) & kMask36;
  // The 36-bit destination straddles both halves: top nibble 8 in w0 and 0x1234 in the low half of
  // w1 give 0x12348.
  uint64_t dst = (w0 >> 60) | (w1 & 0xFFFFFFFF) << 4;
  uint32_t const bytes = static_cast<uint32_t>(w1 >> 32);
  // The trace marks the second register window by adding kBankStep to the packet's own offset; the
  // programmed window bases are added only afterwards.
  Record({PioTrace::kGeneric, w0, src + (srcRegister && (w0 >> 18 & 1) ? kBankStep : 0),
                    dst + (dstRegister && (w0 >> 21 & 1) ? kBankStep : 0), bytes});
  if (srcRegister) src += Window(w0 >> 18 & 1);
  if (dstRegister) dst += Window(w0 >> 21 & 1);
  uint64_t const words = bytes / 4;
  if (!words) return true;
  // A read-back reads the register side and writes the memory side.
  bool const fromRegister = readback ? dstRegister : srcRegister;
  bool const toRegister = readback ? srcRegister : dstRegister;
  uint64_t from = readback ? dst : src, to = readback ? src : dst;
  bool const fromAdvance = readback ? dstAdvance : srcAdvance, toAdvance = readback ? srcAdvance : dstAdvance;
  uint8_t* fromMemory = nullptr;
  uint8_t* toMemory = nullptr;
  if (!fromRegister) {
    // A side that does not advance uses the same word throughout, so four bytes are enough.
    fromMemory = Resolve(from, fromAdvance ? 4 * words : 4, "generic packet source");
    if (!fromMemory) return false;
  }
  if (!toRegister) {
    toMemory = Resolve(to, toAdvance ? 4 * words : 4, "generic packet destination");
    if (!toMemory) return false;
  }
  for (uint64_t i = 0; i < words; ++i) {
    uint32_t value = 0;
    if (fromRegister) {
      if (!Register(from, &value, false)) return false;
    } else {
      std::memcpy(&value, fromMemory + (fromAdvance ? 4 * i : 0), 4);
    }
    if (toRegister) {
      if (!Register(to, &value, true)) return false;
    } else {
      std::memcpy(toMemory + (toAdvance ? 4 * i : 0), &value, 4);
    }
    // Only register addresses move here; the memory pointers are indexed by i above.
    if (fromRegister && fromAdvance) from += 4;
    if (toRegister && toAdvance) to += 4;
  }
  return true;
}

bool PioDma::Copy(uint64_t source, uint64_t destination, uint64_t words) {
  if (!words) return true;
  uint8_t const* from = Resolve(source, 4 * words, "copy source");
  if (!from) return false;
  uint8_t* to = Resolve(destination, 4 * words, "copy destination");
  if (!to) return false;
  // Source and destination may overlap, which memcpy would not allow.
  std::memmove(to, from, 4 * words);
  return true;
}

// Only completions that ask for an interrupt advance the counter, which wraps from 63 to 0 and is
// shown in status bits 16 to 21. A violation sets its bit either way. The line is updated last,
// when its listener can already read the new status.
void PioDma::Complete(Completion c) {
  uint32_t status = RegisterBlock::Reg<uint32_t>(kIntStatus);
  if (c.violated) status |= kViolated;
  if (c.interrupt) {
    count_ = (count_ + 1) & 0x3F;
    uint32_t const s = RegisterBlock::Reg<uint32_t>(kStatus);
    SetReg<uint32_t>(kStatus, (s & ~(0x3Fu << 16)) | count_ << 16);
    status |= kDone;
  }
  SetReg<uint32_t>(kIntStatus, status);
  UpdateLine();
}

// Calls out only when the masked status changes between zero and nonzero.
void PioDma::UpdateLine() {
  bool const level = (RegisterBlock::Reg<uint32_t>(kIntStatus) & RegisterBlock::Reg<uint32_t>(kIntEnable)) != 0;
  if (level == level_) return;
  level_ = level;
  if (out_) out_(line_, level);
}

}  // namespace isp
