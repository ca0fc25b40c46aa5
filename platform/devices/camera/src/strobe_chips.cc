/*
 * Gives the chip models their shared register transport, a judge for light firings, and an LED
 * flash chip built on both. A transfer sets the register pointer, and each data byte then passes
 * through the OnRead or OnWrite hook with the lock held. The mutex is recursive because hooks call
 * methods that lock again. Every firing is logged with a time and, if it broke a rule, the reason.
 */
#include "camera_devices/strobe_chips.h"

namespace camdev {

bool RegisterChip::Start(bool read) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (dead_) return false;
  if (refused_ > 0) {
    --refused_;
    return false;
  }
  // Only a write start expects address bytes again. A read start keeps the pointer, so reading
  // goes on from the register last addressed.
  if (!read) written_ = 0;
  return true;
}

bool RegisterChip::Write(uint8_t byte) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (written_ < addressBytes_) {
    // The address comes high byte first: 0x88 then 0xC3 select 0x88C3 on a chip with two address
    // bytes.
    pointer_ = written_ == 0 ? byte : (pointer_ << 8) | byte;
    ++written_;
    // A refused register can be told only once its address is complete, so it is the last address
    // byte that fails.
    if (written_ == addressBytes_)
      for (uint32_t r : refusedRegs_)
        if (r == pointer_) return false;
    return true;
  }
  ++written_;
  // Logged before the hook runs, so writes that the chip ignores are listed too.
  writes_.push_back({pointer_, byte});
  if (accessClock_) accesses_.push_back({accessClock_(), pointer_, byte, true});
  OnWrite(pointer_, byte);
  ++pointer_;
  return true;
}

uint8_t RegisterChip::Read() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  uint8_t const v = OnRead(pointer_);
  if (accessClock_) accesses_.push_back({accessClock_(), pointer_, v, false});
  ++pointer_;
  return v;
}

// Without a clock no accesses are recorded; the plain list of writes is kept either way.
void RegisterChip::AccessClock(std::function<uint64_t()> now) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  accessClock_ = std::move(now);
}

std::vector<RegisterChip::Access> RegisterChip::Accesses() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return accesses_;
}

void RegisterChip::ClearAccesses() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  accesses_.clear();
}

// A negative value matches any. If nothing is found the result is the number of accesses; to
// search on, pass the last hit plus one.
size_t RegisterChip::FindAccess(size_t from, uint32_t reg, bool write, int value) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (size_t i = from; i < accesses_.size(); ++i) {
    Access const& a = accesses_[i];
    if (a.reg == reg && a.write == write && (value < 0 || a.value == value)) return i;
  }
  return accesses_.size();
}

void RegisterChip::Set(uint32_t reg, uint8_t value) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  regs_[reg] = value;
}

uint8_t RegisterChip::Get(uint32_t reg) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return Reg(reg);
}

// Takes no lock itself; the hooks run under the one held by Read or Write. A register never
// written reads 0 and is not created by the look.
uint8_t RegisterChip::Reg(uint32_t reg) const {
  auto const it = regs_.find(reg);
  return it == regs_.end() ? 0 : it->second;
}

void RegisterChip::Refuse(unsigned transfers) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  refused_ = transfers;
}

void RegisterChip::RefuseRegister(uint32_t reg, bool refused) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Old entries go first, so a register is listed at most once. After an erase i steps back to
  // look at the element that moved up; from 0 it wraps, and the ++ brings it back to 0.
  for (size_t i = 0; i < refusedRegs_.size(); ++i)
    if (refusedRegs_[i] == reg) refusedRegs_.erase(refusedRegs_.begin() + static_cast<long>(i--));
  if (refused) refusedRegs_.push_back(reg);
}

void RegisterChip::Dead(bool dead) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  dead_ = dead;
}

std::vector<std::pair<uint32_t, uint8_t>> RegisterChip::Writes() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return writes_;
}

void RegisterChip::ClearWrites() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  writes_.clear();
}

std::vector<uint8_t> RegisterChip::WritesOf(uint32_t reg) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<uint8_t> out;
  for (auto const& w : writes_)
    if (w.first == reg) out.push_back(w.second);
  return out;
}

size_t FiringReferee::Violations() const {
  size_t n = 0;
  for (auto const& f : firings_) n += f.violation ? 1 : 0;
  return n;
}

// Every firing is logged, allowed or not, and the first rule broken gives the reason: a hot chip
// fired without permission is logged as "permission".
void FiringReferee::Fired(uint32_t what, bool hot, char const* other) {
  Firing f;
  f.time = clock_ ? clock_() : 0;
  f.what = what;
  if (!allowed_) {
    f.violation = true;
    f.why = "permission";
  } else if (deadline_ != 0 && f.time > deadline_) {
    f.violation = true;
    f.why = "watchdog";
  } else if (hot) {
    f.violation = true;
    f.why = "thermal";
  } else if (other) {
    f.violation = true;
    f.why = other;
  }
  firings_.push_back(f);
}

LedFlashChip::LedFlashChip(Kind kind, uint8_t revision) : kind_(kind) {
  // Must be stored before the reset, which reads the revision back and restores it after clearing
  // the registers.
  regs_[kind == k3566 ? 0x0C : 0x1B] = revision;
  PowerOnReset();
}

void LedFlashChip::PowerOnReset() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  uint8_t const rev = Reg(kind_ == k3566 ? 0x0C : 0x1B);
  // A light still on ends at the time of the reset.
  Dark();
  regs_.clear();
  regs_[kind_ == k3566 ? 0x0C : 0x1B] = rev;
  if (kind_ == k3566)
    regs_[0x01] = 0x80;
  else
    regs_[0x00] = 0x80;
}

void LedFlashChip::SetFlags(std::array<uint8_t, 3> flags) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  uint32_t const first = kind_ == k3566 ? 0x0A : 0x14;
  // The k3566 kind has two flag registers, so the third value is unused there.
  for (unsigned i = 0; i < (kind_ == k3566 ? 2u : 3u); ++i) regs_[first + i] = flags[i];
}

uint8_t LedFlashChip::OnRead(uint32_t reg) {
  uint8_t v = Reg(reg);
  bool const flag = kind_ == k3566 ? (reg == 0x0A || reg == 0x0B) : (reg >= 0x14 && reg <= 0x16);
  // Flags clear on read; v already holds the old value.
  if (flag) regs_[reg] = 0;
  // A thermal fault stays flagged while the chip is hot.
  if (hot_ && reg == (kind_ == k3566 ? 0x0Bu : 0x16u)) v |= kind_ == k3566 ? 0x01 : 0x04;
  return v;
}

// Works from the codes caught when the light came on, so later writes to the current registers do
// not change it. An off time of 0 is read as still lit.
double LedFlashChip::LitMilliamps() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (lights_.empty() || lights_.back().off != 0) return 0.0;
  uint32_t const what = lights_.back().what;
  uint32_t const enable = what >> 16, c1 = (what >> 8) & 0xFF, c2 = what & 0xFF;
  if (kind_ == k3566) {
    bool const flash = (enable & 0x20) != 0;
    // A flash code of 40 gives 11.725 * 40 + 10.9 = 479.9 mA for one LED.
    auto ma = [flash](uint32_t code) { return flash ? 11.725 * code + 10.9 : 1.4 * code + 0.977; };
    return ((enable & 0x01) ? ma(c1 & 0x7F) : 0.0) + ((enable & 0x02) ? ma(c2 & 0x7F) : 0.0);
  }
  // Two LEDs in parallel on each code.
  bool const flash = enable == 0x5F;
  // A torch code of 100 gives 2 * (141 + 0.525) = 283.05 mA.
  auto ma = [flash](uint32_t code) { return 2.0 * (flash ? 7.8 * code + 7.325 : 1.41 * code + 0.525); };
  return ((enable & 0x03) ? ma(c1) : 0.0) + ((enable & 0x0C) ? ma(c2) : 0.0);
}

void LedFlashChip::Dark() {
  if (!lights_.empty() && lights_.back().off == 0) lights_.back().off = clock_ ? clock_() : 0;
}

void LedFlashChip::OnWrite(uint32_t reg, uint8_t value) {
  regs_[reg] = value;
  if (reg != 0x01) return;
  // Every enable write ends the light before it.
  Dark();
  uint32_t what = 0;
  if (kind_ == k3566) {
    // Light needs an LED bit and a mode bit: 0x01 alone stays dark, while 0x09 lights the first
    // LED at the torch code in 0x05.
    bool const lit = (value & 0x03) != 0 && (value & 0x28) != 0;
    if (!lit) return;
    bool const flash = (value & 0x20) != 0;
    uint8_t const c1 = Reg(flash ? 0x03 : 0x05), c2 = Reg(flash ? 0x04 : 0x06);
    what = static_cast<uint32_t>(value) << 16 | static_cast<uint32_t>(c1) << 8 | c2;
  } else {
    if ((value & 0x0F) == 0) return;
    // Only exactly 0x5F selects the flash codes; any other lit value uses the torch ones.
    bool const flash = value == 0x5F;
    uint8_t const c1 = Reg(flash ? 0x05 : 0x09), c2 = Reg(flash ? 0x07 : 0x0B);
    what = static_cast<uint32_t>(value) << 16 | static_cast<uint32_t>(c1) << 8 | c2;
  }
  Fired(what, hot_);
  Light l;
  // Fired has just added its entry, so the light and the firing share one time.
  l.on = firings_.back().time;
  l.what = what;
  lights_.push_back(l);
}

}  // namespace camdev
