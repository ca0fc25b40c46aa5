/*
 * Turns register accesses into changes of the simulated core's lines, and the core's next pending
 * line into an interrupt number. The constructor installs the handlers; a device level or a
 * software trigger makes a line pending, an event read reports it, and a mask-clear write opens it
 * again. The mask-set registers hold the mask state, and WriteMaskWord and WriteGroupMask change
 * them together with the core's line enables. Without a core only the registers change, and
 * Connect later copies them to the core it is given.
 */
#include "nimbra_port/wrapper_icu_model.h"

namespace nimbra_port {

namespace {

constexpr uint64_t kEvent = 0x81C;
constexpr uint64_t kTrigger = 0x900;
constexpr uint64_t kAck = 0x980;
constexpr uint64_t kMaskSet = 0xA00;
constexpr uint64_t kMaskClear = 0xA80;
constexpr uint64_t kGroupMaskSet = 0xC10;
constexpr uint64_t kGroupMaskClear = 0xC18;
// This one bit of a group's register masks or unmasks all eight of its lines.
constexpr uint32_t kGroupBit = 1u << 1;
constexpr unsigned kHardwareLines = 128;
constexpr unsigned kWrapperLines = 12;
constexpr unsigned kGroupLines = 16;

// Calls each(b) for every bit b set in `bits`, lowest first: the registers'
// handlers visit only the lines a write names, not all 32 of the word.
template <typename Each>
void ForEachBit(uint32_t bits, const Each& each) {
  // Clearing the lowest set bit each round ends the loop at zero, before the bit scan could see a
  // zero word, for which its result is undefined. For 0b1010 it calls each(1), then each(3).
  for (; bits != 0; bits &= bits - 1) each(static_cast<unsigned>(__builtin_ctz(bits)));
}

}  // namespace

WrapperIcuModel::WrapperIcuModel(simcore::Core* core) : soc::Device("wrapper", kWindowSize), core_(core) {
  // Out of reset every maskable line is masked.
  for (unsigned w = 0; w < 4; ++w) WriteMaskWord(w, 0xFFFFFFFFu, true);
  for (unsigned g = 0; g < 2; ++g) WriteGroupMask(g, kGroupBit, true);

  OnRead(kEvent, [this](soc::Access& a) {
    const int line = core_ != nullptr ? core_->NextPendingLine() : -1;
    uint32_t number = 0;
    if (line >= 0 && static_cast<unsigned>(line) < kGroupLineBase + kGroupLines) {
      number = InterruptOf(static_cast<unsigned>(line));
      if (CoreLineOf(number) >= 0 && static_cast<unsigned>(line) >= kGroupLineBase) {
        WriteGroupMask((static_cast<unsigned>(line) - kGroupLineBase) / 8, kGroupBit, true);
      } else if (static_cast<unsigned>(line) < kHardwareLines) {
        WriteMaskWord(static_cast<unsigned>(line) / 32, 1u << (line % 32), true);
      }
    }
    a.SetValue(number);
  });
  for (unsigned w = 0; w < 4; ++w) {
    OnWrite(kMaskSet + 4 * w, [this, w](soc::Access& a) { WriteMaskWord(w, static_cast<uint32_t>(a.Value()), true); });
    OnWrite(kMaskClear + 4 * w, [this, w](soc::Access& a) { WriteMaskWord(w, static_cast<uint32_t>(a.Value()), false); });
    OnRead(kMaskClear + 4 * w, [this, w](soc::Access& a) { a.SetValue(Reg<uint32_t>(kMaskSet + 4 * w)); });
    OnWrite(kTrigger + 4 * w, [this, w](soc::Access& a) {
      const uint32_t bits = static_cast<uint32_t>(a.Value());
      triggered_[w] |= bits;
      if (core_ != nullptr) ForEachBit(bits, [&](unsigned b) { core_->RaiseLine(w * 32 + b); });
    });
    OnWrite(kAck + 4 * w, [this, w](soc::Access& a) {
      // Only latched bits are lowered, so acknowledging a line that a device raised and no trigger
      // latched leaves it pending.
      const uint32_t bits = static_cast<uint32_t>(a.Value()) & triggered_[w];
      triggered_[w] &= ~bits;
      if (core_ != nullptr) ForEachBit(bits, [&](unsigned b) { core_->LowerLine(w * 32 + b); });
    });
  }
  for (unsigned g = 0; g < 2; ++g) {
    OnWrite(kGroupMaskSet + 4 * g, [this, g](soc::Access& a) { WriteGroupMask(g, static_cast<uint32_t>(a.Value()), true); });
    OnWrite(kGroupMaskClear + 4 * g,
            [this, g](soc::Access& a) { WriteGroupMask(g, static_cast<uint32_t>(a.Value()), false); });
  }
}

void WrapperIcuModel::Connect(simcore::Core& core) {
  std::lock_guard lock(mutex());
  core_ = &core;
  for (unsigned line = 0; line < kHardwareLines; ++line) {
    core.SetLineEnabled(line, ((Reg<uint32_t>(kMaskSet + 4 * (line / 32)) >> (line % 32)) & 1) == 0);
  }
  // Wrapper sources are not copied, as they have no mask register here.
  for (unsigned line = kGroupLineBase; line < kGroupLineBase + kGroupLines; ++line) {
    core.SetLineEnabled(line, (Reg<uint32_t>(kGroupMaskSet + 4 * ((line - kGroupLineBase) / 8)) & kGroupBit) == 0);
  }
}

void WrapperIcuModel::SetInterruptLevel(unsigned line, bool asserted) {
  std::lock_guard lock(mutex());
  if (core_ != nullptr) core_->SetLineLevel(line, asserted);
}

int WrapperIcuModel::CoreLineOf(uint32_t interrupt) {
  const uint32_t kind = (interrupt >> 16) & 7;
  const uint32_t line = interrupt & 0x3FF;
  if (kind == 1 && line < kHardwareLines) return static_cast<int>(line);
  if (kind == 4 && line < kWrapperLines) return static_cast<int>(kWrapperLineBase + line);
  if (kind == 7 && line < kGroupLines) return static_cast<int>(kGroupLineBase + line);
  return -1;
}

uint32_t WrapperIcuModel::InterruptOf(unsigned core_line) {
  if (core_line < kHardwareLines) return (1u << 16) | core_line;
  if (core_line >= kWrapperLineBase && core_line < kWrapperLineBase + kWrapperLines) {
    return (4u << 16) | (core_line - kWrapperLineBase);
  }
  if (core_line >= kGroupLineBase && core_line < kGroupLineBase + kGroupLines) {
    return (7u << 16) | (core_line - kGroupLineBase);
  }
  return 0;
}

bool WrapperIcuModel::masked(unsigned core_line) const {
  std::lock_guard lock(mutex());
  if (core_line < kHardwareLines) return (Reg<uint32_t>(kMaskSet + 4 * (core_line / 32)) >> (core_line % 32)) & 1;
  if (core_line >= kGroupLineBase && core_line < kGroupLineBase + kGroupLines) {
    return (Reg<uint32_t>(kGroupMaskSet + 4 * ((core_line - kGroupLineBase) / 8)) & kGroupBit) != 0;
  }
  return false;
}

void WrapperIcuModel::WriteMaskWord(unsigned word, uint32_t bits, bool mask) {
  uint32_t value = Reg<uint32_t>(kMaskSet + 4 * word);
  value = mask ? (value | bits) : (value & ~bits);
  SetReg<uint32_t>(kMaskSet + 4 * word, value);
  // Only the lines named in the write are touched; the core's other enables already match the
  // register.
  if (core_ != nullptr) ForEachBit(bits, [&](unsigned b) { core_->SetLineEnabled(word * 32 + b, !mask); });
}

void WrapperIcuModel::WriteGroupMask(unsigned group, uint32_t value, bool mask) {
  // A write without the group bit changes nothing, whatever else it holds.
  if ((value & kGroupBit) == 0) return;
  uint32_t reg = Reg<uint32_t>(kGroupMaskSet + 4 * group);
  reg = mask ? (reg | kGroupBit) : (reg & ~kGroupBit);
  SetReg<uint32_t>(kGroupMaskSet + 4 * group, reg);
  if (core_ == nullptr) return;
  for (unsigned l = 0; l < 8; ++l) core_->SetLineEnabled(kGroupLineBase + group * 8 + l, !mask);
}

}  // namespace nimbra_port
