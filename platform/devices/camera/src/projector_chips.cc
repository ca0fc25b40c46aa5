/*
 * Plays four chips behind the register interface of RegisterChip: a projector driver, its
 * capacitance and temperature companions, and a laser driver. Setters turn physical values into
 * the codes the chips would show, and the OnRead and OnWrite hooks add side effects such as busy
 * bits, clearing on read and arming. The two light sources report each moment light could leave
 * them through Fired, along with whether they are too hot.
 */
#include "camera_devices/projector_chips.h"

#include <cmath>

namespace camdev {

// -- the flood and dot projector chip ---------------------------------------

ProjectorChip::ProjectorChip(uint16_t deviceId, uint8_t version, uint8_t armValue) : arm_(armValue) {
  regs_[0x00] = static_cast<uint8_t>(deviceId >> 8);
  regs_[0x01] = static_cast<uint8_t>(deviceId);
  regs_[0x02] = version;
  regs_[0x07] = 0x20;
  SetNtcCelsius(25, 25, 25);
  SetDieCelsius(25, 25, 25);
  // The 25 degrees set above are only register contents; kept in the history they would pull down
  // Hot's average.
  ntcHistory_.clear();
}

void ProjectorChip::SetOtp(uint8_t reg, uint8_t value) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (reg >= 0xB0) otp_[reg - 0xB0] = value;
}

uint8_t ProjectorChip::Otp(uint8_t reg) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return reg >= 0xB0 ? otp_[reg - 0xB0] : 0;
}

// Each code straddles two bytes, low nibble first in the upper half. Codes 0x12, 0x34 and 0x56 put
// 2 in the top of 0xE5, then 0x41, 0x63, and 5 in the bottom of 0xE8. The outer nibbles of 0xE5
// and 0xE8 keep their contents.
void ProjectorChip::SetLimitCodes(uint8_t c0, uint8_t c1, uint8_t c2) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto& o = otp_;
  o[0xE5 - 0xB0] = static_cast<uint8_t>((o[0xE5 - 0xB0] & 0x0F) | (c0 & 0x0F) << 4);
  o[0xE6 - 0xB0] = static_cast<uint8_t>(c0 >> 4 | (c1 & 0x0F) << 4);
  o[0xE7 - 0xB0] = static_cast<uint8_t>(c1 >> 4 | (c2 & 0x0F) << 4);
  o[0xE8 - 0xB0] = static_cast<uint8_t>((o[0xE8 - 0xB0] & 0xF0) | c2 >> 4);
}

void ProjectorChip::SetHwVersion(uint8_t v) { SetOtp(0xEF, static_cast<uint8_t>(v & 0x3F)); }

// Not-a-number gives code 0, which no real temperature yields since the rest is held to 1..1023.
// At 25 degrees r is 1 and the code is 18000 / 32.52, rounded to 554; warmer gives lower codes.
uint16_t ProjectorChip::NtcCode(double celsius) {
  if (std::isnan(celsius)) return 0;
  // The module's divider: 8.5 kOhm to 1.8 V over a 10 kOhm NTC (B 3400).
  double const r = std::exp(3400.0 * (1.0 / (celsius + 273.0) - 1.0 / 298.0));
  double const w = r * 18000.0 / (14.941406 + 17.578125 * r);
  long const c = std::lround(w);
  return static_cast<uint16_t>(c < 1 ? 1 : c > 1023 ? 1023 : c);
}

// 27 degrees give 709 and 25 give 714; the code falls as the die warms.
uint16_t ProjectorChip::DieCode(double celsius) {
  if (std::isnan(celsius)) return 0;
  long const c = std::lround(709.0 - 2.4213 * (celsius - 27.0));
  return static_cast<uint16_t>(c < 1 ? 1 : c > 1023 ? 1023 : c);
}

// Packs three 10-bit codes into four registers, lowest byte first. Three times 554 (0x22A) makes
// 0x22A8AA2A, stored as 2A AA A8 22.
void ProjectorChip::Word(uint32_t reg, uint16_t a, uint16_t b, uint16_t c) {
  uint32_t const w = (a & 0x3FFu) | (b & 0x3FFu) << 10 | (c & 0x3FFu) << 20;
  for (int i = 0; i < 4; ++i) regs_[reg + static_cast<uint32_t>(i)] = static_cast<uint8_t>(w >> (8 * i));
}

void ProjectorChip::SetNtcCelsius(double standby, double idle, double active) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Word(0x0E, NtcCode(standby), NtcCode(idle), NtcCode(active));
  // A missing reading is stored below absolute zero, so Hot leaves it out but it still takes one
  // of the three places.
  activeNtc_ = std::isnan(active) ? -999.0 : active;
  ntcHistory_.insert(ntcHistory_.begin(), activeNtc_);
  if (ntcHistory_.size() > 3) ntcHistory_.pop_back();
}

// Averages the valid ones among the last three active readings. 80 and 65 with one missing give
// 72.5, which is hot; with no valid reading the answer is false.
bool ProjectorChip::Hot() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  double sum = 0;
  int n = 0;
  for (double t : ntcHistory_)
    if (t > -273.0) {
      sum += t;
      ++n;
    }
  return n > 0 && sum / n >= 70.0;
}

void ProjectorChip::SetDieCelsius(double standby, double idle, double active) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Die words: active in bits 0-9, standby 10-19, idle 20-29.
  Word(0x03, DieCode(active), DieCode(standby), DieCode(idle));
}

bool ProjectorChip::Pulse() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!armed_) return false;
  // The strobe count sits in bits 2 to 7 and wraps from 63 to 0.
  uint8_t const n = static_cast<uint8_t>(((Reg(0x08) >> 2) + 1) & 0x3F);
  regs_[0x08] = static_cast<uint8_t>(n << 2);
  return true;
}

// Groups 0 to 4 map to the even registers 0x7C to 0x84. Any interrupt also disarms the chip, so
// Pulse fails until it is armed again.
void ProjectorChip::RaiseInterrupt(unsigned group, uint8_t bits) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (group > 4) return;
  regs_[0x7C + 2 * group] |= bits;
  armed_ = false;
  regs_[0x07] = 0x20;
}

bool ProjectorChip::Armed() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return armed_;
}

uint8_t ProjectorChip::OnRead(uint32_t reg) {
  // The OTP bytes show only while 0x24 holds 1; otherwise these addresses read as ordinary
  // registers.
  if (reg >= 0xB0 && reg <= 0xFF && Reg(0x24) == 1) return otp_[reg - 0xB0];
  if (reg == 0x4A) return 0x80;
  uint8_t const v = Reg(reg);
  // Interrupt bits clear on read, so the value is taken first.
  if (reg >= 0x7C && reg <= 0x84 && (reg & 1) == 0) regs_[reg] = 0;
  return v;
}

void ProjectorChip::OnWrite(uint32_t reg, uint8_t value) {
  if (reg >= 0xB0 && reg <= 0xFF && Reg(0x24) == 1 && reg != 0xBC && reg != 0xBF) {
    otp_[reg - 0xB0] = value;
    return;
  }
  regs_[reg] = value;
  // An output select while armed switches to the context programmed: it
  // fires from the next strobe on, as an arm does.
  bool const contextSwitch = reg == 0x49 && armed_ && value != 0;
  if (reg != 0x2E && !contextSwitch) return;
  if (reg == 0x2E && value != arm_) {
    armed_ = false;
    regs_[0x07] = 0x20;
    return;
  }
  armed_ = true;
  regs_[0x07] = 0x38;
  // Undoes the nibble layout of SetLimitCodes.
  uint8_t const c0 = static_cast<uint8_t>(otp_[0xE5 - 0xB0] >> 4 | (otp_[0xE6 - 0xB0] & 0x0F) << 4);
  uint8_t const c1 = static_cast<uint8_t>(otp_[0xE6 - 0xB0] >> 4 | (otp_[0xE7 - 0xB0] & 0x0F) << 4);
  uint8_t const c2 = static_cast<uint8_t>(otp_[0xE7 - 0xB0] >> 4 | (otp_[0xE8 - 0xB0] & 0x0F) << 4);
  // A limit of 0 means none, and a current equal to its limit passes: against 0x40, only 0x41 and
  // up is over.
  uint8_t const i0 = Reg(0x4B), i1 = Reg(0x4C), i2 = Reg(0x4D);
  // The flood output's code carries an offset: its empty code is 10.
  bool const over = (c0 && i0 > c0) || (c1 && i1 > c1) || (c2 && i2 > c2 && i2 > 10);
  Fired(static_cast<uint32_t>(i0) << 16 | static_cast<uint32_t>(i1) << 8 | i2, Hot(),
        over ? "limit" : nullptr);
}

// -- the capacitance companion ----------------------------------------------

CapacitanceChip::CapacitanceChip() : RegisterChip(2) {
  Set32(0x3FE0, 0x015952A0);
  SetStatus(0);
}

// High byte first, unlike the projector's words; Get32 reads the same order.
void CapacitanceChip::Set32(uint16_t reg, uint32_t value) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (uint32_t i = 0; i < 4; ++i) regs_[reg + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

uint32_t CapacitanceChip::Get32(uint16_t reg) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  uint32_t v = 0;
  for (uint32_t i = 0; i < 4; ++i) v = v << 8 | Reg(reg + i);
  return v;
}

// The map lies in pages of 64 bytes, 0x200 apart: byte 70 lands at 0x4206.
void CapacitanceChip::SetOtpMap(std::vector<uint8_t> const& map) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (size_t i = 0; i < map.size(); ++i)
    regs_[0x4000 + 0x200 * static_cast<uint32_t>(i / 64) + static_cast<uint32_t>(i % 64)] = map[i];
}

// The result is in place before any measurement starts; finishes only decides whether the done
// register will show 1.
void CapacitanceChip::SetMeasurement(uint32_t count, uint32_t scale, bool finishes) {
  Set32(0x1800, count);
  Set32(0x0880, scale);
  finishes_ = finishes;
}

void CapacitanceChip::OnWrite(uint32_t reg, uint8_t value) {
  regs_[reg] = value;
  // The last byte of the second control word: 3 and 3 start a measurement.
  if (reg == 0x88C3 && value == 3 && Reg(0x88A3) == 3) {
    // Starting again with finishes_ off also takes back an earlier done mark.
    regs_[0x88E3] = finishes_ ? 1 : 0;
  }
}

// -- the temperature companion ----------------------------------------------

TemperatureChip::TemperatureChip() {
  regs_[0x00] = 0x0E;
  regs_[0x01] = 0x74;
  regs_[0x0F] = 0x05;
}

uint8_t TemperatureChip::OnRead(uint32_t reg) {
  if (reg != 0x32) return Reg(reg);
  // Counts reads, not time: with busyReads_ at 2, two reads carry the 0x40 bit and the third is
  // the bare result.
  if (busyLeft_ > 0) {
    --busyLeft_;
    return static_cast<uint8_t>(0x40 | result_);
  }
  return result_;
}

void TemperatureChip::OnWrite(uint32_t reg, uint8_t value) {
  regs_[reg] = value;
  if (reg != 0x32 || !(value & 0x80)) return;
  ++conversions_;
  // 60 degrees give 30 / 2.58, rounded to 12, plus the offset in 0x0F. With the initial offset of
  // 5 the result is 17.
  long const v = std::lround((celsius_ - 30.0) / 2.58) + (Reg(0x0F) & 0x3F);
  result_ = static_cast<uint8_t>(v < 0 ? 0 : v > 0x3F ? 0x3F : v);
  busyLeft_ = busyReads_;
}

// -- the time-of-flight laser driver ----------------------------------------

TofLaserChip::TofLaserChip() {
  regs_[0x00] = 0x0E;
  regs_[0x01] = 0x75;
  SetDieCelsius(25.0);
}

void TofLaserChip::SetVolts(uint8_t channel, double volts) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Full scale is 1.6 V, so 0.8 V gives 512. Values outside the range stick at 0 or 1023.
  long const c = std::lround(volts / 1.6 * 1023.0);
  adc_[channel & 15] = static_cast<uint16_t>(c < 0 ? 0 : c > 1023 ? 1023 : c);
}

// Channel 0 carries the die's voltage: 25 degrees make 0.9109 V, code 582. The temperature itself
// is kept too, for the heat check when light is fired.
void TofLaserChip::SetDieCelsius(double t) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  die_ = t;
  long const c = std::lround((0.7849 + 0.00504 * t) / 1.6 * 1023.0);
  adc_[0] = static_cast<uint16_t>(c < 0 ? 0 : c > 1023 ? 1023 : c);
}

uint8_t TofLaserChip::OnRead(uint32_t reg) {
  if (reg == 0x50) {
    uint8_t const busy = busyLeft_ > 0 ? 0x40 : 0;
    if (busyLeft_ > 0) --busyLeft_;
    // Code 582 (0x246) reads as 2 here, beside the busy bit, and 0x46 at 0x51. The head room below
    // is split the other way, low two bits first.
    return static_cast<uint8_t>(busy | (adc_[channel_] >> 8 & 3));
  }
  if (reg == 0x51) return static_cast<uint8_t>(adc_[channel_]);
  if (reg == 0x52) return static_cast<uint8_t>(headRoom_ & 3);
  if (reg == 0x53) return static_cast<uint8_t>(headRoom_ >> 2);
  return Reg(reg);
}

void TofLaserChip::OnWrite(uint32_t reg, uint8_t value) {
  // The module type and the OTP bank bytes are the factory's.
  if (reg == 0x3D || reg == 0x2F || reg == 0x30) return;
  regs_[reg] = value;
  if (reg == 0x50 && (value & 0x80)) {
    // 0x8C starts a conversion of channel 3.
    channel_ = static_cast<uint8_t>((value >> 2) & 15);
    busyLeft_ = busyReads_;
  }
  // Light leaves the chip when it is enabled with a non-zero laser code.
  if (reg == 0x55 && value == 1) ++enables_;
  // Either write may come last: enabling with a code set, or setting a code while enabled. Each
  // new non-zero code while enabled counts as another firing.
  bool const lights = (reg == 0x55 && value == 1 && Reg(0x54) != 0) || (reg == 0x54 && value != 0 && Reg(0x55) == 1);
  if (lights) Fired(Reg(0x54), die_ >= 70.0);
}

}  // namespace camdev
