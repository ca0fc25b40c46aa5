/*
 * Models a lens actuator on I2C with two ports: writes to the register port move a simulated lens,
 * and reads of the sensor port report its current height as two opposed counts.
 */
#include "actuator_devices/rohm64305.h"

#include <cmath>

namespace actdev {

Rohm64305::Rohm64305(Clock clock, uint16_t version, uint16_t revision) : Chip(std::move(clock)) {
  regs_.Bind(this, kRegs);
  sensor_.Bind(this, kSensor);
  ports_ = {&regs_, &sensor_};
  file_.Set(0x00, version & 0xFF);
  file_.Set(0x01, revision);
  focus_ = Plant(4000000.0, kRestUm);
}

void Rohm64305::Attach(isp::I2cBus& bus) {
  for (ChipPort* p : ports_) bus.Attach(p->Address(), p);
}

uint16_t Rohm64305::Register(uint8_t reg) const {
  std::lock_guard lock(mutex_);
  return file_.Get(reg);
}

void Rohm64305::SetRegister(uint8_t reg, uint16_t value) {
  std::lock_guard lock(mutex_);
  file_.Set(reg, value);
}

unsigned Rohm64305::CoilReads() const {
  std::lock_guard lock(mutex_);
  return coilReads_;
}

int Rohm64305::FocusCode() const {
  std::lock_guard lock(mutex_);
  return code_;
}

void Rohm64305::OnMessage(uint8_t address, std::vector<uint8_t> const& bytes) {
  if (address != kRegs) return;
  std::vector<std::pair<uint8_t, uint16_t>> written;
  file_.Write(bytes, &written);
  for (auto const& [reg, value] : written) {
    writes_.emplace_back(reg, value);
    if (reg == 0x03) {
      // Only the low eleven bits count and 1024 means rest: 0x0C00 masks to 0x400, so the lens
      // goes to kRestUm.
      code_ = value & 0x7FF;
      focus_.Move(kRestUm + kUmPerCode * (code_ - 1024), Now());
    }
  }
}

uint8_t Rohm64305::OnRead(uint8_t address, unsigned index) {
  if (address == kRegs) {
    // Counted on the first byte only, so a longer read of 0x0A counts once.
    if (index == 0 && file_.Pointer() == 0x0A) ++coilReads_;
    return file_.ReadNext();
  }
  // Sampling on the first byte alone keeps all four bytes of a read from one instant; at rest both
  // counts are 2000, sent as 07 D0 07 D0.
  if (index == 0) {
    double const h = focus_.Height(Now()) - kRestUm;
    auto const a = static_cast<uint16_t>(std::lround(2000.0 + h * kCountsPerUm));
    auto const b = static_cast<uint16_t>(std::lround(2000.0 - h * kCountsPerUm));
    block_[0] = static_cast<uint8_t>(a >> 8);
    block_[1] = static_cast<uint8_t>(a);
    block_[2] = static_cast<uint8_t>(b >> 8);
    block_[3] = static_cast<uint8_t>(b);
  }
  return index < sizeof block_ ? block_[index] : 0;
}

}  // namespace actdev
