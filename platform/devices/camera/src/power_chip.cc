/*
 * Plays a power chip whose register writes trigger its actions: entering a test mode by code,
 * converting an ADC channel, or shorting a channel. Tests preset the readings and faults, and
 * OnWrite turns them into result registers.
 */
#include "camera_devices/power_chip.h"

namespace camdev {

PowerChip::PowerChip(Code testModeCode) : isp::I2cRegisterSlave(2), code_(testModeCode) {
  Set(kIdentity, 'B');
  Set(kIdentity + 1, 0x01);
  OnRegisterWrite([this](uint32_t reg, uint8_t value) { OnWrite(reg, value); });
}

PowerChip::~PowerChip() = default;

void PowerChip::SetAdc(uint8_t channel, uint16_t code) {
  std::lock_guard lock(mutex_);
  adc_[channel] = code & 0xFFF;
}

void PowerChip::SetAdcFlags(uint8_t channel, uint8_t flags) {
  std::lock_guard lock(mutex_);
  adcFlags_[channel] = flags & 0xC0;
}

void PowerChip::HoldConversion(bool held) {
  std::lock_guard lock(mutex_);
  held_ = held;
}

void PowerChip::SetStrap(bool shared) { Set(kStrap, shared ? 0x08 : 0x00); }

void PowerChip::Short(uint8_t channel, uint16_t enable) {
  std::lock_guard lock(mutex_);
  shorts_[enable] = channel;
}

void PowerChip::Observe(std::function<void(uint16_t, uint8_t)> fn) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(fn);
}

void PowerChip::OnWrite(uint32_t reg, uint8_t value) {
  uint16_t code = 0;
  uint8_t flags = 0;
  bool done = true;
  std::function<void(uint16_t, uint8_t)> observer;
  {
    std::lock_guard lock(mutex_);
    observer = observer_;
  }
  // Called without the lock and before the chip acts, so the observer may call the setters and
  // affect this very write.
  if (observer) observer(static_cast<uint16_t>(reg), value);
  {
    std::lock_guard lock(mutex_);
    if (reg >= kTestMode + 1 && reg <= kTestMode + 4) {
      entered_[reg - kTestMode - 1] = value;
      // The four code bytes are kept as they come; only the write of the last one compares them.
      if (reg != kTestMode + 4) return;
    } else if (reg == kAdcChannel) {
      auto it = adc_.find(value);
      code = shorted_[value] ? 0 : it == adc_.end() ? 0 : it->second;
      auto f = adcFlags_.find(value);
      flags = f == adcFlags_.end() ? 0 : f->second;
      done = !held_;
    } else {
      auto it = shorts_.find(static_cast<uint16_t>(reg));
      // The short shows from the next conversion on, as a code of 0.
      if (it != shorts_.end() && value == 0x01) shorted_[it->second] = true;
      return;
    }
  }
  if (reg == kTestMode + 4) {
    Set(kTestMode, entered_ == code_ ? 1 : 0);
    return;
  }
  Set(kAdcStatus, done ? 1 : 0);
  // Code 0xABC is split into 0x0C, joined by the flags in the top two bits, and 0xAB in the next
  // register.
  Set(kAdcResult, static_cast<uint8_t>((code & 0x0F) | flags));
  Set(kAdcResult + 1, static_cast<uint8_t>(code >> 4));
}

}  // namespace camdev
