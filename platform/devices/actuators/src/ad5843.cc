/*
 * Simulates a chip on three consecutive addresses: registers at the base, drive frames and a
 * nine-byte sensor block on the next, and a spare one that ignores messages and reads 0. Writes
 * move the first-order plants for focus and the two stage axes; the first byte of a block read
 * samples them all at one time. Bus callbacks run under the lock that ChipPort takes.
 */
#include "actuator_devices/ad5843.h"

#include <cmath>

namespace actdev {

Ad5843::Ad5843(Clock clock, uint8_t base, uint16_t revision) : Chip(std::move(clock)), base_(base) {
  regs_.Bind(this, base);
  block_.Bind(this, static_cast<uint8_t>(base + 1));
  spare_.Bind(this, static_cast<uint8_t>(base + 2));
  ports_ = {&regs_, &block_, &spare_};
  file_.Set(0x00, 0x0004);
  file_.Set(0x01, revision);
  focus_ = Plant(4000000.0, kNeutralUm);
}

void Ad5843::Attach(isp::I2cBus& bus) {
  for (ChipPort* p : ports_) bus.Attach(p->Address(), p);
}

uint16_t Ad5843::Register(uint8_t reg) const {
  std::lock_guard lock(mutex_);
  return file_.Get(reg);
}

void Ad5843::SetRegister(uint8_t reg, uint16_t value) {
  std::lock_guard lock(mutex_);
  file_.Set(reg, value);
}

unsigned Ad5843::StatusReads() const {
  std::lock_guard lock(mutex_);
  return statusReads_;
}

// Changes just bit 0x40 of register 0x28 and keeps its other bits; the plants go on moving as
// before.
void Ad5843::SetThermalShutdown(bool on) {
  std::lock_guard lock(mutex_);
  uint16_t const v = file_.Get(0x28);
  file_.Set(0x28, on ? (v | 0x40) : (v & ~0x40));
}

void Ad5843::SetTemperature(double celsius) {
  std::lock_guard lock(mutex_);
  temperature_ = celsius;
}

void Ad5843::SetHallOffset(int x, int y) {
  std::lock_guard lock(mutex_);
  hallX_ = x;
  hallY_ = y;
}

int Ad5843::FocusCode() const {
  std::lock_guard lock(mutex_);
  return focusCode_;
}

std::vector<std::pair<int, int>> Ad5843::Drives() const {
  std::lock_guard lock(mutex_);
  return drives_;
}

void Ad5843::Register16(uint8_t reg, uint16_t value) {
  writes_.emplace_back(reg, value);
  if (reg == 0x06) {
    focusCode_ = Signed11(value);
    focus_.Move(kNeutralUm + kUmPerCode * focusCode_, Now());
  }
}

void Ad5843::OnMessage(uint8_t address, std::vector<uint8_t> const& bytes) {
  if (address == base_) {
    std::vector<std::pair<uint8_t, uint16_t>> written;
    file_.Write(bytes, &written);
    // Handled after the whole message is stored. A burst that runs on past 0x06 still moves the
    // focus, since each completed register passes through here.
    for (auto const& [reg, value] : written) Register16(reg, value);
  } else if (address == base_ + 1 && bytes.size() == 3) {
    auto const [x, y] = DriveFrameCodes(bytes);
    drives_.emplace_back(x, y);
    x_.Move(kOisUmPerCode * x, Now());
    y_.Move(kOisUmPerCode * y, Now());
  }
}

// Bytes 0 to 2 hold x and y, 3 to 5 the two focus sensors, 6 is zero, and 7 and 8 carry the
// temperature, high byte first. The Hall offsets are added before Field12 clamps, so a large
// offset saturates the reading.
void Ad5843::BuildBlock() {
  uint64_t const now = Now();
  uint16_t const x = Field12(x_.Height(now) * kCountsPerUm + hallX_);
  uint16_t const y = Field12(y_.Height(now) * kCountsPerUm + hallY_);
  // The focus sensors: A rises with the height, B falls as much.
  double const h = focus_.Height(now) - kNeutralUm;
  uint16_t const a = Field12(h * kCountsPerUm);
  uint16_t const b = Field12(-h * kCountsPerUm);
  // At 25 degrees: 1579 + 142.8 rounds to 1722 = 0x6BA, sent as 0x06 then 0xBA.
  uint16_t const t = static_cast<uint16_t>(std::lround(0x62B + temperature_ * 5.713)) & 0xFFF;
  PackFields12(x, y, block_bytes_);
  PackFields12(a, b, block_bytes_ + 3);
  block_bytes_[6] = 0;
  block_bytes_[7] = static_cast<uint8_t>(t >> 8);
  block_bytes_[8] = static_cast<uint8_t>(t);
}

uint8_t Ad5843::OnRead(uint8_t address, unsigned index) {
  if (address == base_) {
    // Counted on the first byte only, before ReadNext can move the pointer.
    if (index == 0 && file_.Pointer() == 0x28) ++statusReads_;
    return file_.ReadNext();
  }
  if (address == base_ + 1) {
    if (index == 0) BuildBlock();
    return index < sizeof block_bytes_ ? block_bytes_[index] : 0;
  }
  return 0;
}

}  // namespace actdev
